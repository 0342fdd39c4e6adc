/*
 * Keeps a table of declared foreign procedures, loads the libraries they live in on first use and
 * forwards calls from the interpreter's stack to them. Declarations arrive through AddFunction or
 * a stored section, and each procedure is known by a one-based id that is its position in
 * functions_. CallFunction binds a procedure's address when it has none yet, then hands it to
 * CallForeign. Libraries exist twice: libraries_ holds the declared names, which functions refer
 * to by index, while loaded_ owns the open libraries and their fault marks. Clearing or reloading
 * declarations leaves loaded_ alone; only UnloadLibraries empties it.
 */
#include "engine/language/external/external_calls.h"

#include <algorithm>
#include <array>

#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/text/char_case.h"
#include "engine/language/external/foreign_call.h"
#include "engine/language/symbols/section_stream.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// A name's position here is its TCvdNativeType value, since NativeTypeFromName casts the index.
// The order must therefore follow the enumeration, with the empty entry standing for tntNone.
constexpr std::array<std::string_view, 13> kNativeTypeNames = {
    "", "I1", "I2", "I4", "I8", "R4", "R8", "U1", "U2", "U4", "U8", "LPStr", "LPWStr"};

bool HasDelimiter(std::string_view name) { return name.find_first_of("\\/") != std::string_view::npos; }

}  // namespace

// Case does not matter: "lpwstr" and "LPWStr" both give index 12. The search starts at 1, so an
// empty name falls through to tntNone just like an unknown one.
TCvdNativeType NativeTypeFromName(std::string_view name) {
  const std::string upper = UpperCased(name);
  for (size_t i = 1; i < kNativeTypeNames.size(); ++i) {
    if (upper == UpperCased(kNativeTypeNames[i])) return static_cast<TCvdNativeType>(i);
  }
  return tntNone;
}

// The integer case compares ranges, so it relies on the signed kinds lying together from tntI1 to
// tntI8 and the unsigned ones from tntU1 to tntU8. Any language type other than the three listed
// has no permitted kind.
bool NativeTypeAllowed(TMelloType type, uint8_t kind) {
  switch (type) {
    case mtInteger:
      return (kind >= tntI1 && kind <= tntI8) || (kind >= tntU1 && kind <= tntU8);
    case mtFloat: return kind == tntR4 || kind == tntR8;
    case mtString: return kind == tntLPStr || kind == tntLPWStr;
    default: return false;
  }
}

// AddFunction uses this for each signature entry whose declaration names no kind.
TCvdNativeType DefaultNativeType(TMelloType type) {
  switch (type) {
    case mtInteger: return tntI4;
    case mtFloat: return tntR8;
    case mtString: return tntLPWStr;
    default: return tntNone;
  }
}

// The comparison is exact, case included, so "Calc" and "calc" become two library records. The
// result is an index into the vector, or -1.
int32_t FindLibrary(const std::vector<TCvdExternalLibrary>& libraries, std::string_view name) {
  for (size_t i = 0; i < libraries.size(); ++i) {
    if (libraries[i].Name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

TCvdExternalCalls::TCvdExternalCalls() = default;

TCvdExternalCalls::~TCvdExternalCalls() { UnloadLibraries(); }

// The trailing delimiter is stored so that LoadLibraryByName can append a file name directly. An
// empty directory switches the base path lookup off. Libraries already open are found by name
// first, so a change affects only later loads.
void TCvdExternalCalls::SetBasePath(std::string_view directory) {
  basePath_ = directory.empty() ? std::string()
                                : IncludeTrailingPathDelimiter(ExpandShortFileName(directory));
}

// ---- declarations --------------------------------------------------------------------

int16_t TCvdExternalCalls::AddFunction(const TMemberAttributes& attributes,
                                       std::string_view libraryName,
                                       const std::vector<uint8_t>& kinds) {
  // Names are unique without regard to case: a second declaration is ignored and returns 0, and
  // the first stays as it was. The key is upper-cased, while the spelling as declared is kept
  // beside it.
  std::string key = UpperCased(attributes.Name);
  if (names_.contains(key)) return 0;
  // Ids start at 1, so the first function gets 1 and sits at index 0. This holds only while
  // functions_ grows at the end and is never thinned out, since Function() turns an id back into
  // an index.
  const auto id = static_cast<int32_t>(functions_.size() + 1);
  names_.emplace(std::move(key), std::make_pair(attributes.Name, id));
  TCvdExternalFunction function;
  function.Attributes = attributes;
  // Entry 0 is the result, there even for a procedure without one.
  TMelloMemberSignature& signature = function.Attributes.Signature;
  if (signature.empty()) signature.emplace_back();
  // Kinds runs parallel to the signature, with the result at 0. Missing or tntNone kinds get the
  // default: for an integer result and two float parameters, kinds {tntNone, tntR4} become I4, R4,
  // R8.
  function.Kinds.resize(signature.size(), tntNone);
  for (size_t i = 0; i < signature.size(); ++i) {
    function.Kinds[i] = i < kinds.size() && kinds[i] != tntNone ? kinds[i]
                                                                 : uint8_t{DefaultNativeType(signature[i].Type)};
  }
  // Functions of the same library share one record. A new record has no handle yet; nothing is
  // loaded until a call needs it.
  if (!libraryName.empty()) {
    function.LibIndex = FindLibrary(libraries_, libraryName);
    if (function.LibIndex < 0) {
      function.LibIndex = static_cast<int32_t>(libraries_.size());
      libraries_.push_back({std::string(libraryName), nullptr});
    }
  }
  functions_.push_back(std::move(function));
  return 1;
}

bool TCvdExternalCalls::FindFunction(std::string_view name, int32_t& id,
                                     TMemberAttributes& attributes) const {
  const auto it = names_.find(UpperCased(name));
  if (it == names_.end()) return false;
  id = it->second.second;
  return GetFunctionAttributes(id, attributes);
}

// Returns null for an id outside 1 to FunctionCount(), which makes this the range check for the
// other lookups. The pointer goes into functions_, so it must not be kept across a new declaration
// or a load.
const TCvdExternalFunction* TCvdExternalCalls::Function(int32_t id) const {
  if (id < 1 || id > FunctionCount()) return nullptr;
  return &functions_[static_cast<size_t>(id - 1)];
}

bool TCvdExternalCalls::GetFunctionAttributes(int32_t id, TMemberAttributes& attributes) const {
  const TCvdExternalFunction* function = Function(id);
  if (function == nullptr) return false;
  attributes = function->Attributes;
  return true;
}

// Open libraries stay in loaded_, fault marks included. A library declared again under the same
// name is picked up from there instead of being opened a second time.
void TCvdExternalCalls::Clear() {
  names_.clear();
  functions_.clear();
  libraries_.clear();
}

// ---- libraries -----------------------------------------------------------------------

TCvdExternalCalls::TLoaded* TCvdExternalCalls::LoadedOf(const TCvdExternalLibrary& library) {
  for (TLoaded& loaded : loaded_) {
    if (loaded.Library.get() == library.Handle) return &loaded;
  }
  return nullptr;
}

// Returns the open library of that name or tries to open it, null when nothing fits. The result
// points into loaded_ and should be used before another library is added or removed.
TCvdExternalCalls::TLoaded* TCvdExternalCalls::LoadLibraryByName(const std::string& name) {
  for (TLoaded& loaded : loaded_) {
    if (loaded.Name == name) return &loaded;
  }
  if (name.empty()) return nullptr;
  // The name as given is tried first, then the usual shared object spellings: "calc" gives "calc",
  // "libcalc.so" and "calc.so". A name with a delimiter is taken literally.
  std::vector<std::string> forms = {name};
  if (!HasDelimiter(name)) {
    forms.push_back("lib" + name + ".so");
    forms.push_back(name + ".so");
  }
  std::unique_ptr<os::TDynamicLibrary> library;
  // An absolute path is tried alone. Other names go to the base path first, so a library found
  // there wins over one of the same name in the system search. With no base path set, a relative
  // name containing a delimiter cannot be loaded.
  if (IsAbsolutePath(name)) {
    library = os::TDynamicLibrary::Load(os::NativePath(name));
  } else {
    if (!basePath_.empty()) {
      for (size_t i = 0; i < forms.size() && !library; ++i) {
        library = os::TDynamicLibrary::Load(os::NativePath(basePath_ + forms[i]));
      }
    }
    // Only a plain file name may go to the loader's search: a relative path
    // would be taken from the working directory.
    if (!HasDelimiter(name)) {
      for (size_t i = 0; i < forms.size() && !library; ++i) {
        library = os::TDynamicLibrary::LoadFromSystemSearch(os::AnsiToUtf8(forms[i]));
      }
    }
  }
  if (!library) return nullptr;
  if (loadLog_) {
    try {
      loadLog_(library->Path());
    } catch (...) {
      // A log that cannot be written does not make the call fail.
    }
  }
  loaded_.push_back({name, std::move(library), false});
  return &loaded_.back();
}

// Opens the library if needed and fills in the addresses of its functions that have none. The
// index must be valid, as CallFunction has checked. True means the library is open, not that every
// entry was found, so the caller has to look at the function's address.
bool TCvdExternalCalls::BindLibrary(int32_t index) {
  TCvdExternalLibrary& record = libraries_[static_cast<size_t>(index)];
  TLoaded* loaded = record.Handle != nullptr ? LoadedOf(record) : nullptr;
  if (loaded == nullptr) loaded = LoadLibraryByName(record.Name);
  if (loaded == nullptr) return false;
  // Each declaration binds on its own: one misspelt entry name must not keep
  // the library's other procedures from being called.
  for (TCvdExternalFunction& function : functions_) {
    // Functions already bound are skipped, so binding again after further declarations resolves
    // only the new ones.
    if (function.LibIndex != index || function.Address != nullptr) continue;
    function.Address = loaded->Library->Symbol(function.Attributes.Name.c_str());
  }
  record.Handle = loaded->Library.get();
  return true;
}

// Addresses and handles are cleared before the libraries go, so nothing is left pointing into
// unloaded code. Libraries are released from the last loaded to the first. The declarations
// remain, and the next call loads and binds afresh, with no fault mark.
void TCvdExternalCalls::UnloadLibraries() {
  for (TCvdExternalFunction& function : functions_) function.Address = nullptr;
  for (TCvdExternalLibrary& library : libraries_) library.Handle = nullptr;
  while (!loaded_.empty()) loaded_.pop_back();
}

// ---- calls ---------------------------------------------------------------------------

int16_t TCvdExternalCalls::CallFunction(int32_t id, TUserStack& stack) {
  if (Function(id) == nullptr) return kCallNotFound;
  TCvdExternalFunction& function = functions_[static_cast<size_t>(id - 1)];
  // A function declared without a library, or whose library index is out of range, cannot be bound
  // and counts as not found.
  if (function.LibIndex < 0 || function.LibIndex >= static_cast<int32_t>(libraries_.size())) {
    return kCallNotFound;
  }
  // The result can be ignored because the address test that follows covers both a library that did
  // not open and an entry it does not have. An entry that was not found is looked up again at the
  // next call.
  if (function.Address == nullptr) (void)BindLibrary(function.LibIndex);
  if (function.Address == nullptr) return kCallNotFound;
  // A library whose code was left by a fault may hold any state: none of its
  // procedures runs again until the libraries are unloaded.
  TLoaded* loaded = LoadedOf(libraries_[static_cast<size_t>(function.LibIndex)]);
  if (loaded == nullptr) return kCallNotFound;
  if (loaded->Faulted) return kCallFaulted;
  bool faulted = false;
  const int16_t rc = CallForeign(function.Address, function, stack, faulted);
  // The mark belongs to the library, not the function, so a fault in one procedure blocks all
  // others from the same library with kCallFaulted.
  if (faulted) loaded->Faulted = true;
  return rc;
}

// The id has to fit the signed result, where -1 means not found. A function with id 32768 or above
// is therefore reported as unknown here, although FindFunction still finds it.
int16_t TCvdExternalCalls::FindExternalCall(std::string_view name) const {
  const auto it = names_.find(UpperCased(name));
  return it == names_.end() || it->second.second > INT16_MAX ? int16_t{-1}
                                                              : static_cast<int16_t>(it->second.second);
}

bool TCvdExternalCalls::ExternalCallName(uint16_t id, std::string& name) const {
  const TCvdExternalFunction* function = Function(id);
  if (function == nullptr) return false;
  name = function->Attributes.Name;
  return true;
}

bool TCvdExternalCalls::ExternalCallInfo(uint16_t id, TMemberAttributes& attributes) const {
  return GetFunctionAttributes(id, attributes);
}

bool TCvdExternalCalls::Info(uint16_t number, TMemberAttributes& attributes) {
  return GetFunctionAttributes(number, attributes);
}

int16_t TCvdExternalCalls::Call(uint16_t number, TUserStack& stack) {
  return CallFunction(number, stack);
}

// ---- the section ---------------------------------------------------------------------

namespace {

constexpr size_t kMaxString16 = 0xFFFF;
// Least stored sizes: what the bytes left must cover before a count is
// believed.
constexpr size_t kLeastNameBytes = 2 + 2;
// Name length, signature count, least argument count and library index, with an empty name and no
// signature entries counted.
constexpr size_t kLeastFunctionBytes = 2 + 2 + 2 + 4;
constexpr size_t kLeastLibraryBytes = 2 + 4;

// An overlong string sets the flag and writes nothing. The caller goes on and reports the failure
// at the end.
void WriteString16(TCvdSectionWriter& out, std::string_view s, bool& tooLong) {
  if (s.size() > kMaxString16) {
    tooLong = true;
    return;
  }
  out.U16(static_cast<uint16_t>(s.size()));
  out.Bytes(s.data(), s.size());
}

// The length is checked against the bytes left before the string is allocated; a length beyond
// them fails the reader and gives an empty string.
std::string ReadString16(TCvdSectionReader& in) {
  const uint16_t length = in.U16();
  if (length > in.Left()) {
    in.Fail();
    return {};
  }
  std::string s(length, '\0');
  in.Bytes(s.data(), length);
  return s;
}

// Guards the reserve calls of the loader: with 100 bytes left and names of at least 4 bytes, a
// count of 26 fails the reader. A failed reader gives 0, so the loops that follow do not run.
uint32_t ReadCount(TCvdSectionReader& in, size_t leastBytes) {
  const uint32_t count = in.U32();
  if (count > in.Left() / leastBytes) in.Fail();
  return in.Failed() ? 0 : count;
}

}  // namespace

// Writes names, functions and libraries in that order, each part preceded by a 32-bit count.
// LoadFromStream reads the same layout, so the two must change together. Size errors are collected
// and reported as -3 at the end, when part of the section is already in the file.
int16_t TCvdExternalCalls::SaveToStream(TCvdRamFile& file) const {
  TCvdSectionWriter out(file);
  bool tooLong = false;
  out.U32(static_cast<uint32_t>(names_.size()));
  for (const auto& [key, entry] : names_) {
    WriteString16(out, entry.first, tooLong);
    out.U16(static_cast<uint16_t>(entry.second));
  }
  out.U32(static_cast<uint32_t>(functions_.size()));
  for (const TCvdExternalFunction& function : functions_) {
    const TMemberAttributes& a = function.Attributes;
    WriteString16(out, a.Name, tooLong);
    if (a.Signature.size() > 0xFFFF) tooLong = true;
    out.U16(static_cast<uint16_t>(a.Signature.size()));
    for (const TMelloSignatureEntry& entry : a.Signature) {
      out.U8(entry.Mode);
      out.U16(entry.Type);
    }
    out.U16(static_cast<uint16_t>(a.MinArgs));
    // One kind is written for each signature entry, padded with tntNone if Kinds is shorter,
    // because the loader reads exactly as many kinds as entries.
    for (size_t i = 0; i < a.Signature.size(); ++i) {
      out.U8(i < function.Kinds.size() ? function.Kinds[i] : uint8_t{tntNone});
    }
    out.I32(function.LibIndex);
  }
  out.U32(static_cast<uint32_t>(libraries_.size()));
  for (const TCvdExternalLibrary& library : libraries_) {
    WriteString16(out, library.Name, tooLong);
    // The slot of the library handle is written as 0, since a handle means nothing outside the
    // running process.
    out.U32(0);
  }
  return out.Failed() || tooLong || functions_.size() > 0xFFFF ? int16_t{-3} : int16_t{0};
}

// Everything is read into local tables and checked before the members are replaced, so on
// -kErrReadFailed the current declarations are unchanged.
int16_t TCvdExternalCalls::LoadFromStream(TCvdRamFile& file) {
  TCvdSectionReader in(file);
  std::map<std::string, std::pair<std::string, int32_t>> names;
  std::vector<TCvdExternalFunction> functions;
  std::vector<TCvdExternalLibrary> libraries;

  const uint32_t nameCount = ReadCount(in, kLeastNameBytes);
  std::vector<std::pair<std::string, uint16_t>> declared;
  declared.reserve(nameCount);
  for (uint32_t i = 0; i < nameCount && !in.Failed(); ++i) {
    std::string name = ReadString16(in);
    const uint16_t id = in.U16();
    declared.emplace_back(std::move(name), id);
  }
  const uint32_t functionCount = ReadCount(in, kLeastFunctionBytes);
  if (functionCount > 0xFFFF) in.Fail();
  functions.reserve(functionCount);
  for (uint32_t i = 0; i < functionCount && !in.Failed(); ++i) {
    TCvdExternalFunction function;
    TMemberAttributes& a = function.Attributes;
    a.Name = ReadString16(in);
    const uint16_t entries = in.U16();
    // Each entry takes 4 bytes in all: 1 for the mode, 2 for the type and 1 for its kind further
    // on. At least one entry is required because entry 0 is the result.
    if (entries == 0 || entries > in.Left() / 4) {
      in.Fail();
      break;
    }
    a.Signature.resize(entries);
    for (TMelloSignatureEntry& entry : a.Signature) {
      entry.Mode = in.U8();
      entry.Type = in.U16();
    }
    a.MinArgs = in.U16();
    function.Kinds.resize(entries);
    in.Bytes(function.Kinds.data(), entries);
    function.LibIndex = in.I32();
    functions.push_back(std::move(function));
  }
  const uint32_t libraryCount = ReadCount(in, kLeastLibraryBytes);
  libraries.reserve(libraryCount);
  for (uint32_t i = 0; i < libraryCount && !in.Failed(); ++i) {
    std::string name = ReadString16(in);
    (void)in.U32();  // the handle of the process that wrote it
    libraries.push_back({std::move(name), nullptr});
  }
  if (in.Failed()) return -kErrReadFailed;
  // Every name once (without regard to case), every id and library index
  // pointing at something: anything else would not save to the same bytes.
  for (auto& [name, id] : declared) {
    if (id < 1 || id > functions.size()) return -kErrReadFailed;
    std::string key = UpperCased(name);
    if (!names.emplace(std::move(key), std::make_pair(std::move(name), int32_t{id})).second) return -kErrReadFailed;
  }
  // Functions come before libraries in the section, so their indexes can be checked only now. An
  // index of -1 marks a function without a library.
  for (const TCvdExternalFunction& function : functions) {
    if (function.LibIndex < -1 || function.LibIndex >= static_cast<int32_t>(libraries.size())) {
      return -kErrReadFailed;
    }
  }
  // The new library records carry no handles. The first call to one of their functions binds it,
  // reusing a library of that name that is still open.
  names_ = std::move(names);
  functions_ = std::move(functions);
  libraries_ = std::move(libraries);
  return 0;
}

// The section is built in memory first, so a failed save pushes nothing onto the stack.
int16_t TCvdExternalCalls::SaveToStack(TCvdStack& stack) const {
  TCvdRamFile file;
  if (const int16_t rc = SaveToStream(file); rc != 0) return rc;
  stack.Push(file.Buffer.data(), file.Buffer.size());
  return 0;
}

int16_t TCvdExternalCalls::LoadFromStack(TCvdStack& stack) {
  if (stack.BlockCount() == 0) return -kErrReadFailed;
  TCvdRamFile file;
  file.Buffer.resize(stack.TopSize());
  stack.Pop(file.Buffer.data(), file.Buffer.size());
  // Unlike a direct LoadFromStream, this drops the old declarations before parsing: if the block
  // turns out to be unreadable, the table is left empty. An empty stack returns earlier and
  // changes nothing.
  Clear();
  return LoadFromStream(file);
}

}  // namespace cvd
