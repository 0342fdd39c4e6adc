// The symbol store's tables leaving and coming back: whole tables moved
// aside around a load or a nested compile, and the module, variable and
// procedure sections of compiled program files.
//
// Sections (little-endian; string = u32 length, then 8-bit characters):
//
//   module section      u16 count M (<= 500), then per module:
//                         string name (first 255 kept), string path (same),
//                         u8 kind, 48-byte report block, 36-byte block B,
//                         540-byte block C, declaration list
//   declaration list    per declaration: string name (non-empty), u16 type,
//                         u16 kind, u8 flags, 32-byte definition, and for
//                         kind 2 the 52-byte array header; ends with an
//                         empty name (u32 0)
//   variable section    u16 count N (<= 8192), then per variable 1..N:
//                         u16 kind (1 scalar, 2 array, 3 statistic function,
//                         4 defined), u8 flags, string name, u16 type,
//                         u8 module, 32-byte definition (kinds 1, 3, 4) or
//                         52-byte array header (kind 2); with flag 16 the
//                         value: 8 bytes for types 1, 2, 4, 6, 4 bytes for
//                         5, a string for 3 and for the code of a defined
//                         variable, nothing for other types
//   procedure section   u16 count P (<= 5000), then per procedure: string
//                         name, u16 flags, u8 module, u32 code position,
//                         u16 parameter count, u16 result type, declaration
//                         list
//
// Loading checks every count against its limit and against the bytes left
// (each entry has a least size) before it allocates, builds the new table
// aside, and puts it in place only when the whole section read cleanly.
#include <algorithm>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/language/symbols/section_stream.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd {

namespace {

constexpr size_t kMaxShortString = 255;
// Least stored sizes of one entry: what the bytes left must cover before a
// count is believed.
constexpr size_t kLeastModuleBytes = 4 + 4 + 1 + kReportBlockSize + kBlockBSize + kBlockCSize + 4;
constexpr size_t kLeastVariableBytes = 2 + 1 + 4 + 2 + 1 + kDefinitionSize;
constexpr size_t kLeastProcedureBytes = 4 + 2 + 1 + 4 + 2 + 2 + 4;

// A section's entry count, refused (the reader failed) above Limit or when
// the bytes left cannot hold that many entries of at least LeastBytes.
uint16_t ReadCount(TCvdSectionReader& in, uint16_t limit, size_t leastBytes) {
  const uint16_t count = in.U16();
  if (count > limit || count > in.Left() / leastBytes) in.Fail();
  return count;
}

bool IsReferenceTag(TMelloType tag) noexcept {
  return tag == mtString || tag == mtOleObject || tag == mtList || tag == mtBlob;
}

void WriteDeclarations(TCvdSectionWriter& out, const TCvdDeclarationList& list) {
  for (const TCvdLocalVarDef& d : list) {
    out.String(d.Name);
    out.U16(d.Type);
    out.U16(d.Kind);
    out.U8(d.Flags);
    out.Bytes(d.Definition.data(), d.Definition.size());
    if (d.Kind == kDeclArray) WriteArrayHeader(out, d.ArrayHeader);
  }
  out.U32(0);
}

bool ReadDeclarations(TCvdSectionReader& in, TCvdDeclarationList& list) {
  for (;;) {
    std::string name = in.String();
    if (in.Failed()) return false;
    if (name.empty()) return true;
    const TMelloType type = in.U16();
    const uint16_t kind = in.U16();
    const uint8_t flags = in.U8();
    TCvdDefinition definition{};
    in.Bytes(definition.data(), definition.size());
    TCvdArrayHeader header;
    if (kind == kDeclArray && !ReadArrayHeader(in, header)) return false;
    if (in.Failed()) return false;
    AddDeclaration(list, name, header, definition, flags, kind, type);
  }
}

// The 24 bytes of a value in a saved block: by tag, never an address.
void EncodeBlockValue(const TCvdVariant& v, uint8_t* out) {
  std::fill(out, out + 24, uint8_t{0});
  const TMelloType tag = v.ValueType();
  ThvMemory::WriteSmallInt(out, 0, tag);
  if (IsReferenceTag(tag)) return;
  ThvMemory::WriteInteger(out, 4, v.Extra());
  ThvMemory::WriteInt64(out, 8, v.Data());
}

void DecodeBlockValue(const uint8_t* in, TCvdVariant& v) {
  const TMelloType tag = ThvMemory::ReadSmallInt(in, 0);
  const int32_t extra = ThvMemory::ReadInteger(in, 4);
  const int64_t data = ThvMemory::ReadInt64(in, 8);
  switch (tag) {
    case mtInteger: SetVariantInteger(v, false, data); break;
    case mtFloat: SetVariantFloat(v, false, mtFloat, ThvMemory::ReadDouble(in, 8)); break;
    case mtTime: SetVariantTime(v, data); break;
    case mtDate: SetVariantDate(v, data); break;
    case mtTimeStamp: SetVariantTimeStamp(v, {extra, static_cast<int32_t>(static_cast<uint32_t>(data))}); break;
    case mtNull: SetVariantNull(v); break;
    case mtList: SetVariantList(v); break;
    default:
      if (IsObjectType(tag)) {
        SetVariantObject(v, tag, extra, false);
      } else if (IsReferenceTag(tag)) {
        SetVariantDefault(v, tag);
      } else {
        ClearVariant(v);
      }
  }
}

}  // namespace

// ---- Report block ----------------------------------------------------------------------

void EncodeReportBlock(const TCvdReportBlock& block, std::span<uint8_t, kReportBlockSize> out) {
  std::copy(block.Head.begin(), block.Head.end(), out.begin());
  EncodeBlockValue(block.Value, out.data() + kReportHeadSize);
}

TCvdReportBlock DecodeReportBlock(std::span<const uint8_t, kReportBlockSize> in) {
  TCvdReportBlock block;
  std::copy(in.begin(), in.begin() + kReportHeadSize, block.Head.begin());
  DecodeBlockValue(in.data() + kReportHeadSize, block.Value);
  return block;
}

// ---- State stacking ------------------------------------------------------------------------

void TCvdLanguageVariables::PushVariableState() {
  savedVariables_.push_back(std::move(variables_));
  variables_.clear();
  aggregatesStale_ = true;
  PushU16(highestVariable_);
  PushU16(localBase_);
  PushU16(mark_);
  highestVariable_ = 0;
  localBase_ = kNoNumber;
  mark_ = kNoNumber;
  Changed();
}

void TCvdLanguageVariables::PopVariableState() {
  Precondition(!savedVariables_.empty(), "PopVariableState without a pushed state");
  localBase_ = kNoNumber;
  ReleaseLocalVariables();
  mark_ = PopU16();
  localBase_ = PopU16();
  highestVariable_ = PopU16();
  variables_ = std::move(savedVariables_.back());
  savedVariables_.pop_back();
  aggregatesStale_ = true;
  highestVariable_ = static_cast<uint16_t>(variables_.size());
  Changed();
}

void TCvdLanguageVariables::PushModuleState() {
  TSavedModules saved;
  saved.Procedures = std::move(procedures_);
  procedures_.clear();
  PushU16(static_cast<uint16_t>(saved.Procedures.size()));
  saved.Modules = std::move(modules_);
  modules_.clear();
  PushU16(static_cast<uint16_t>(saved.Modules.size()));
  // The visible modules name entries of the table that goes aside: they
  // come back with it.
  saved.Visible = visibleModules_;
  savedModules_.push_back(std::move(saved));
}

void TCvdLanguageVariables::PopModuleState() {
  Precondition(!savedModules_.empty(), "PopModuleState without a pushed state");
  visibleModules_.clear();
  modules_.clear();
  (void)PopU16();
  TSavedModules& saved = savedModules_.back();
  modules_ = std::move(saved.Modules);
  procedures_.clear();
  (void)PopU16();
  procedures_ = std::move(saved.Procedures);
  visibleModules_ = std::move(saved.Visible);
  savedModules_.pop_back();
}

void TCvdLanguageVariables::BeginNestedCompile() {
  PushModuleState();
  PushU16(localBase_);
  PushU16(mark_);
  PushU16(highestVariable_);
  localBase_ = kNoNumber;
  mark_ = kNoNumber;
  Changed();
}

void TCvdLanguageVariables::EndNestedCompile() {
  localBase_ = PopU16();
  ReleaseLocalVariables();
  mark_ = PopU16();
  localBase_ = PopU16();
  Changed();
  PopModuleState();
}

// ---- Saving ----------------------------------------------------------------------------------

int16_t TCvdLanguageVariables::SaveModules(TCvdRamFile& file) const {
  if (modules_.size() > kMaxStoredModule) return -kErrOutOfMemory;
  TCvdSectionWriter out(file);
  out.U16(static_cast<uint16_t>(modules_.size()));
  for (const auto& m : modules_) {
    out.String(m->Name);
    out.String(m->Path);
    out.U8(m->Kind);
    std::array<uint8_t, kReportBlockSize> report;
    EncodeReportBlock(m->Report, report);
    out.Bytes(report.data(), report.size());
    out.Bytes(m->BlockB.data(), m->BlockB.size());
    out.Bytes(m->BlockC.data(), m->BlockC.size());
    WriteDeclarations(out, m->Declarations);
  }
  return out.Failed() ? -kErrWriteFailed : 0;
}

int16_t TCvdLanguageVariables::SaveVariables(TCvdRamFile& file) const {
  for (const auto& v : variables_) {
    if (v && v->Module > kMaxStoredModule) return -kErrOutOfMemory;
  }
  TCvdSectionWriter out(file);
  out.U16(highestVariable_);
  for (const auto& v : variables_) {
    if (!v) {
      // A freed slot keeps its number: it goes out as a nameless Integer
      // scalar, which no lookup by name finds.
      out.U16(kDeclScalar);
      out.U8(0);
      TCvdSingleVariable("", 0, 0, mtInteger).WriteDefinition(out);
      continue;
    }
    out.U16(VariableKind(v.get()));
    out.U8(v->Flags);
    v->WriteDefinition(out);
    if (v->IsReadOnly()) v->WriteValue(out);
  }
  return out.Failed() ? -kErrWriteFailed : 0;
}

int16_t TCvdLanguageVariables::SaveProcedures(TCvdRamFile& file) const {
  for (const auto& p : procedures_) {
    if (p->Module > kMaxStoredModule) return -kErrOutOfMemory;
  }
  TCvdSectionWriter out(file);
  out.U16(static_cast<uint16_t>(procedures_.size()));
  for (const auto& p : procedures_) {
    out.String(p->Name);
    out.U16(p->Flags);
    out.U8(static_cast<uint8_t>(p->Module));
    out.U32(p->CodePosition);
    out.U16(p->ParameterCount);
    out.U16(p->ResultType);
    WriteDeclarations(out, p->Declarations);
  }
  return out.Failed() ? -kErrWriteFailed : 0;
}

// ---- Loading -----------------------------------------------------------------------------------

int16_t TCvdLanguageVariables::LoadModules(TCvdRamFile& file) {
  TCvdSectionReader in(file);
  const uint16_t count = ReadCount(in, kMaxModules, kLeastModuleBytes);
  if (in.Failed()) return -kErrReadFailed;
  TModuleTable loaded;
  loaded.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    auto m = std::make_unique<TCvdModuleRec>();
    m->Name = in.String(kMaxShortString);
    m->Path = in.String(kMaxShortString);
    m->Kind = in.U8();
    std::array<uint8_t, kReportBlockSize> report{};
    in.Bytes(report.data(), report.size());
    in.Bytes(m->BlockB.data(), m->BlockB.size());
    in.Bytes(m->BlockC.data(), m->BlockC.size());
    if (in.Failed() || !ReadDeclarations(in, m->Declarations)) return -kErrReadFailed;
    m->Report = DecodeReportBlock(report);
    m->State = kModuleCompiled;
    loaded.push_back(std::move(m));
  }
  modules_ = std::move(loaded);
  return 0;
}

int16_t TCvdLanguageVariables::LoadVariables(TCvdRamFile& file) {
  TCvdSectionReader in(file);
  const uint16_t count = ReadCount(in, kMaxVariables, kLeastVariableBytes);
  if (in.Failed()) return -kErrReadFailed;
  TVariableTable loaded;
  loaded.reserve(count);
  try {
    for (uint16_t i = 0; i < count; ++i) {
      const uint16_t kind = in.U16();
      const uint8_t flags = in.U8();
      if (in.Failed()) return -kErrReadFailed;
      std::unique_ptr<TCvdVariable> v;
      switch (kind) {
        case kDeclScalar: v = std::make_unique<TCvdSingleVariable>(in, flags); break;
        case kDeclArray: v = std::make_unique<TCvdArrayVariable>(in, flags); break;
        case kDeclStatistic: v = std::make_unique<TCvdStatisticFunction>(in, flags); break;
        case kDeclDefined: v = std::make_unique<TCvdDefVariable>(in, flags); break;
        default: in.Fail(); return -kErrReadFailed;
      }
      if (!in.Failed() && v->IsReadOnly()) v->ReadValue(in);
      if (in.Failed()) return -kErrReadFailed;
      loaded.push_back(std::move(v));
    }
  } catch (const ECvdEngine&) {
    // A stored type that no variable can have.
    in.Fail();
    return -kErrReadFailed;
  }
  for (auto& slot : variables_) DisposeVariable(slot);
  variables_ = std::move(loaded);
  highestVariable_ = count;
  aggregatesStale_ = true;
  Changed();
  return 0;
}

int16_t TCvdLanguageVariables::LoadProcedures(TCvdRamFile& file) {
  TCvdSectionReader in(file);
  const uint16_t count = ReadCount(in, kMaxProcedures, kLeastProcedureBytes);
  if (in.Failed()) return -kErrReadFailed;
  TProcedureTable loaded;
  loaded.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    auto p = std::make_unique<TCvdMelloProc>();
    p->Name = in.String();
    p->Flags = in.U16();
    p->Module = in.U8();
    p->CodePosition = in.U32();
    p->ParameterCount = in.U16();
    p->ResultType = in.U16();
    if (in.Failed() || !ReadDeclarations(in, p->Declarations)) return -kErrReadFailed;
    loaded.push_back(std::move(p));
  }
  procedures_ = std::move(loaded);
  return 0;
}

}  // namespace cvd
