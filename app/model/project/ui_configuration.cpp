/*
 * Keeps a list of window entries, writes it to a configuration file and reads it back. Loading
 * runs from file to bytes to list: the header is checked, then each entry's kind and design flag
 * pick a class, whose virtual LoadFromStream reads the rest. Saving runs the same path backwards
 * and always writes the current version, so every field order here exists twice and both sides
 * must change together. The list owns its entries; lookups and the selection of windows to reopen
 * hand out plain pointers into it.
 */
#include "app/model/project/ui_configuration.h"

#include <cstring>
#include <filesystem>
#include <sstream>

#include "app/base/stream/lmx_utils.h"
#include "app/model/form/field_io.h"
#include "app/model/project/project.h"
#include "app/model/project/project_file.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/os_error.h"
#include "platform/os/user_registry.h"

namespace cvd::shell {

using app::ReadAnsiString16;
using app::WriteAnsiString16;

namespace {

// A stored count, refused when negative.
int32_t ReadCount(TLmxReadStream& in) {
  // I32 has already moved past the four bytes, so the position less 4 names the start of the bad
  // count in the error.
  const int32_t count = in.I32();
  if (count < 0) throw app::ELmxStreamError("negative count", in.Position() - 4);
  return count;
}

void WriteCount(TLmxWriteStream& out, size_t count) {
  // A larger count would turn negative in the cast, and ReadCount would then refuse the file on
  // loading.
  if (count > 0x7FFFFFFF) throw app::ELmxStreamError("count too large", out.Size());
  out.I32(static_cast<int32_t>(count));
}

bool IsDataWindow(const TLmxFormConfiguration& c) {
  // Also true for table windows, whose class derives from the data window's.
  return dynamic_cast<const TLmxDataWindowConfiguration*>(&c) != nullptr;
}

}  // namespace

// ---- grid layouts ------------------------------------------------------------

void TLmxGridFormat::AddColumn(std::string name, std::string caption, int32_t width, std::string third) {
  // The braces follow the field order of TLmxGridColumn, where Third stands before Width, unlike
  // the parameters here.
  Columns.push_back({std::move(name), std::move(caption), std::move(third), width});
}

int32_t TLmxGridFormat::ColumnWidth(int index) const {
  // The test for negative values must come before the cast, which would make -1 a huge index. The
  // -1 of IndexOfColumn can therefore be passed straight in and gives width 0.
  return index >= 0 && static_cast<size_t>(index) < Columns.size() ? Columns[index].Width : 0;
}

int TLmxGridFormat::IndexOfColumn(const std::string& name) const {
  for (size_t i = 0; i < Columns.size(); ++i)
    if (SameText(Columns[i].Name, name)) return static_cast<int>(i);
  return -1;
}

TLmxGridFormat* TLmxGridFormatList::FindFormat(const std::string& gridName) const {
  // The first match wins. The format stays owned by the list, and its address survives growth of
  // Formats because the vector holds pointers, not the formats themselves.
  for (const auto& f : Formats)
    if (SameText(f->GridName, gridName)) return f.get();
  return nullptr;
}

TLmxGridFormat* TLmxGridFormatList::AddFormat(std::string gridName) {
  // Names are not checked for duplicates: a second format of the same name is stored, but
  // FindFormat keeps answering the earlier one. Call FindFormat first to avoid that.
  Formats.push_back(std::make_unique<TLmxGridFormat>());
  Formats.back()->GridName = std::move(gridName);
  return Formats.back().get();
}

void TLmxGridFormatList::LoadFromStream(TLmxReadStream& in) {
  OwnerName = ReadAnsiString16(in);
  Formats.clear();
  const int32_t formats = ReadCount(in);
  for (int32_t i = 0; i < formats; ++i) {
    auto format = std::make_unique<TLmxGridFormat>();
    format->GridName = ReadAnsiString16(in);
    const int32_t columns = ReadCount(in);
    for (int32_t j = 0; j < columns; ++j) {
      TLmxGridColumn column;
      column.Name = ReadAnsiString16(in);
      column.Caption = ReadAnsiString16(in);
      // Written empty whatever it held: what a file has there means nothing.
      ReadAnsiString16(in);
      column.Width = in.I32();
      format->Columns.push_back(std::move(column));
    }
    // Added only once all its columns are read, so an error midway leaves just complete formats in
    // the list.
    Formats.push_back(std::move(format));
  }
}

void TLmxGridFormatList::SaveToStream(TLmxWriteStream& out) const {
  WriteAnsiString16(out, OwnerName);
  WriteCount(out, Formats.size());
  for (const auto& f : Formats) {
    WriteAnsiString16(out, f->GridName);
    WriteCount(out, f->Columns.size());
    for (const auto& c : f->Columns) {
      WriteAnsiString16(out, c.Name);
      WriteAnsiString16(out, c.Caption);
      // Holds the place of the third string, which LoadFromStream reads and drops; without it
      // every later field would shift.
      WriteAnsiString16(out, "");
      out.I32(c.Width);
    }
  }
}

// ---- entries -----------------------------------------------------------------

void TLmxFormConfiguration::LoadFromStream(TLmxReadStream& in, int) {
  // This order belongs to the current layout only. ReadLegacy fills the same fields itself,
  // because the older layout has OpenFlag and DesignFlag in the same places but other data after
  // the bounds, and needs the kind before the object exists.
  ElementName = ReadAnsiString16(in);
  WindowKind = in.I32();
  OpenFlag = in.U8();
  DesignFlag = in.U8();
  Left = in.I32();
  Top = in.I32();
  Width = in.I32();
  Height = in.I32();
}

void TLmxFormConfiguration::SaveToStream(TLmxWriteStream& out) const {
  WriteAnsiString16(out, ElementName);
  out.I32(WindowKind);
  out.U8(OpenFlag);
  out.U8(DesignFlag);
  out.I32(Left);
  out.I32(Top);
  out.I32(Width);
  out.I32(Height);
}

std::string TLmxFormConfiguration::Dump() const {
  std::ostringstream s;
  s << "'" << ElementName << "' kind=" << WindowKind << " open=" << int(OpenFlag) << " design=" << int(DesignFlag)
    << " at " << Left << "," << Top << " " << Width << "x" << Height << "\n";
  return s.str();
}

void TLmxDataWindowConfiguration::LoadFromStream(TLmxReadStream& in, int version) {
  // The base part comes first, then the grids, index name and page, exactly as SaveToStream writes
  // them.
  TLmxFormConfiguration::LoadFromStream(in, version);
  GridFormats.LoadFromStream(in);
  IndexName = ReadAnsiString16(in);
  PageIndex = in.I32();
}

void TLmxDataWindowConfiguration::SaveToStream(TLmxWriteStream& out) const {
  TLmxFormConfiguration::SaveToStream(out);
  GridFormats.SaveToStream(out);
  WriteAnsiString16(out, IndexName);
  out.I32(PageIndex);
}

std::string TLmxDataWindowConfiguration::Dump() const {
  std::ostringstream s;
  s << TLmxFormConfiguration::Dump() << "  grids of '" << GridFormats.OwnerName << "' index='" << IndexName
    << "' page=" << PageIndex << "\n";
  for (const auto& f : GridFormats.Formats) {
    s << "   grid '" << f->GridName << "'";
    // Third is shown although it is never saved, so a dump taken before saving can differ from one
    // taken after loading.
    for (const auto& c : f->Columns) s << " [" << c.Name << "|" << c.Caption << "|" << c.Third << "|" << c.Width << "]";
    s << "\n";
  }
  return s.str();
}

// Starts with an empty form so that SaveToStream and Dump can dereference LayoutForm before
// anything was loaded.
TLmxTableWindowConfiguration::TLmxTableWindowConfiguration() : LayoutForm(std::make_unique<forms::TLmxMask>()) {}

void TLmxTableWindowConfiguration::ReadLayoutForm(TLmxReadStream& in) {
  // The form carries a version of its own, checked apart from the configuration file's version.
  const uint16_t version = in.U16();
  if (version < forms::kOldestFormVersion || version > forms::kCurrentFormVersion)
    throw EConfigFileError("Das Layout eines Tabellenfensters hat die unbekannte Formularversion " +
                           std::to_string(version) + ".");
  // Read into a new form and swapped in at the end: when reading raises, the previous LayoutForm
  // is still there.
  auto form = std::make_unique<forms::TLmxMask>();
  form->LoadFromStream(in, version);
  LayoutForm = std::move(form);
}

void TLmxTableWindowConfiguration::LoadFromStream(TLmxReadStream& in, int version) {
  TLmxDataWindowConfiguration::LoadFromStream(in, version);
  ReadLayoutForm(in);
}

void TLmxTableWindowConfiguration::SaveToStream(TLmxWriteStream& out) const {
  TLmxDataWindowConfiguration::SaveToStream(out);
  // Stamped with the current form version whatever version the form was read from.
  out.U16(static_cast<uint16_t>(forms::kCurrentFormVersion));
  LayoutForm->SaveToStream(out);
}

std::string TLmxTableWindowConfiguration::Dump() const {
  return TLmxDataWindowConfiguration::Dump() + "  layout:\n" + forms::DumpMask(*LayoutForm);
}

// ---- the list ----------------------------------------------------------------

TLmxFormConfiguration* TLmxUIConfiguration::FindConfiguration(const std::string& name, int32_t kind,
                                                              uint8_t designFlag) const {
  // Name, kind and design flag together identify an entry, so one element can have a design entry
  // and a run-time entry side by side.
  for (const auto& e : Entries)
    if (SameText(e->ElementName, name) && e->WindowKind == kind && e->DesignFlag == designFlag) return e.get();
  return nullptr;
}

std::unique_ptr<TLmxFormConfiguration> TLmxUIConfiguration::CreateConfiguration(int32_t kind, uint8_t designFlag) {
  std::unique_ptr<TLmxFormConfiguration> config;
  // The design flag is tested before the kind: kind 3 with flag 1 gives the plain class, kind 3
  // with flag 0 the table window class. This choice decides which bytes are read for an entry, so
  // changing it changes the file layout.
  if (designFlag == 1) config = std::make_unique<TLmxFormConfiguration>();
  else if (kind == kTableWindowKind) config = std::make_unique<TLmxTableWindowConfiguration>();
  else if (kind == kDataWindowKind) config = std::make_unique<TLmxDataWindowConfiguration>();
  else config = std::make_unique<TLmxFormConfiguration>();
  config->WindowKind = kind;
  config->DesignFlag = designFlag;
  return config;
}

void TLmxUIConfiguration::RemoveConfiguration(const std::string& name, int32_t kind, uint8_t designFlag) {
  // Without a match this is null, which equals no entry, and the list stays as it is.
  const TLmxFormConfiguration* found = FindConfiguration(name, kind, designFlag);
  for (auto it = Entries.begin(); it != Entries.end(); ++it)
    if (it->get() == found) {
      Entries.erase(it);
      return;
    }
}

TLmxFormConfiguration* TLmxUIConfiguration::MoveToFront(std::unique_ptr<TLmxFormConfiguration> config) {
  Entries.insert(Entries.begin(), std::move(config));
  return Entries.front().get();
}

void TLmxUIConfiguration::MoveToFront(TLmxFormConfiguration* config) {
  for (auto it = Entries.begin(); it != Entries.end(); ++it)
    if (it->get() == config) {
      // Ownership is taken out before the erase, which would otherwise destroy the entry. The
      // object itself does not move, so the caller's pointer remains valid; a pointer that is not
      // in the list changes nothing.
      auto owned = std::move(*it);
      Entries.erase(it);
      Entries.insert(Entries.begin(), std::move(owned));
      return;
    }
}

void TLmxUIConfiguration::RemoveMissing(const std::function<bool(const std::string&, int32_t)>& exists) {
  // Going backwards, an erase shifts only entries already checked. With three entries i takes 2,
  // 1, 0, and the test before the decrement ends the loop without i wrapping inside it.
  for (size_t i = Entries.size(); i-- > 0;)
    if (!exists(Entries[i]->ElementName, Entries[i]->WindowKind)) Entries.erase(Entries.begin() + i);
}

void TLmxUIConfiguration::LoadFromStream(TLmxReadStream& in, int version) {
  Entries.clear();
  // A newer file gives an empty list without an error, and ChildWindowState keeps its value.
  if (version > 19) return;
  if (version < 19) {
    ReadLegacy(in, version);
    return;
  }
  ChildWindowState = in.U8();
  const int32_t count = ReadCount(in);
  for (int32_t i = 0; i < count; ++i) {
    // Kind and flag stand in front of the entry because the object must exist before its own
    // LoadFromStream can run.
    const int32_t kind = in.I32();
    const uint8_t design = in.U8();
    auto entry = CreateConfiguration(kind, design);
    entry->LoadFromStream(in, version);
    // The class follows the kind and flag before the entry; its own copies
    // must say the same, or the entry would come back as another class.
    entry->WindowKind = kind;
    entry->DesignFlag = design;
    Entries.push_back(std::move(entry));
  }
}

void TLmxUIConfiguration::ReadLegacy(TLmxReadStream& in, int version) {
  ChildWindowState = in.U8();
  const int32_t count = ReadCount(in);
  for (int32_t i = 0; i < count; ++i) {
    // Here the name comes first and nothing precedes the entry; the class can be chosen only after
    // the four leading fields are read into locals.
    std::string name = ReadAnsiString16(in);
    const int32_t kind = in.I32();
    const uint8_t open = in.U8();
    const uint8_t design = in.U8();
    auto entry = CreateConfiguration(kind, design);
    entry->ElementName = std::move(name);
    entry->OpenFlag = open;
    entry->Left = in.I32();
    entry->Top = in.I32();
    entry->Width = in.I32();
    entry->Height = in.I32();
    auto* table = dynamic_cast<TLmxTableWindowConfiguration*>(entry.get());
    // From version 17 a table window's layout form stands before the grids, whereas the current
    // layout puts it last.
    if (version > 16 && table != nullptr) table->ReadLayoutForm(in);
    auto* data = dynamic_cast<TLmxDataWindowConfiguration*>(entry.get());
    if (data != nullptr) {
      data->GridFormats.LoadFromStream(in);
    } else {
      // Entries without grids still have a string and a number in this place; they are read and
      // dropped so that the index name is found next.
      ReadAnsiString16(in);
      in.I32();
    }
    std::string index = ReadAnsiString16(in);
    // The index name is read in each legacy version to stay in step, but kept only from version 18
    // and for data windows. PageIndex has no legacy field and stays -1.
    if (version > 17 && data != nullptr) data->IndexName = std::move(index);
    Entries.push_back(std::move(entry));
  }
}

void TLmxUIConfiguration::SaveToStream(TLmxWriteStream& out) const {
  out.U8(ChildWindowState);
  WriteCount(out, Entries.size());
  for (const auto& e : Entries) {
    // Kind and flag are written here for CreateConfiguration and once more inside the entry by its
    // own SaveToStream.
    out.I32(e->WindowKind);
    out.U8(e->DesignFlag);
    e->SaveToStream(out);
  }
}

std::string TLmxUIConfiguration::Dump() const {
  std::string s = "child state " + std::to_string(ChildWindowState) + "\n";
  for (const auto& e : Entries) s += (IsDataWindow(*e) ? "* " : "- ") + e->Dump();
  return s;
}

std::vector<TLmxFormConfiguration*> EntriesToReopen(
    const TLmxUIConfiguration& config, int frameMode,
    const std::function<bool(const std::string& name, int32_t kind)>& exists) {
  std::vector<TLmxFormConfiguration*> entries;
  for (const auto& e : config.Entries) {
    if (e->OpenFlag != 1) continue;
    // For example, a run-time entry of kind 3 is admitted in mode 0 but not in mode 1, and kind 6
    // with design flag 1 passes in mode 0 only.
    const bool admitted = frameMode == 0
                              ? !((e->WindowKind == 6 || e->WindowKind == 7) && e->DesignFlag == 0)
                              : e->WindowKind == kDataWindowKind && e->DesignFlag == 0;
    // The project is asked only about admitted entries. The pointers still belong to config and
    // end with their entries.
    if (admitted && exists(e->ElementName, e->WindowKind)) entries.push_back(e.get());
  }
  return entries;
}

// ---- the file ----------------------------------------------------------------

namespace {

const char* const kLoadFailedText = "Die Projektkonfiguration kann nicht geladen werden.\r\n";

std::string WithExtension(const std::string& fileName, const std::string& ext) {
  std::filesystem::path p(fileName);
  // Only the last extension is replaced: "a.b.prj" becomes "a.b.cfg". A name without one gets it
  // appended.
  p.replace_extension(ext);
  return p.string();
}

}  // namespace

TConfigRead ReadConfigurationBytes(TLmxUIConfiguration& config, std::span<const uint8_t> bytes) {
  // Cleared before any check, so a wrong magic or a version too old also leaves an empty list.
  config.Clear();
  // The size is tested first, so the comparison cannot run past a short file; six bytes leave out
  // the terminating zero of kConfigMagic.
  if (bytes.size() < 6 || std::memcmp(bytes.data(), kConfigMagic, 6) != 0)
    throw EConfigFileError("Wrong cfg file type.");
  TLmxReadStream in(bytes);
  in.Take(6);
  try {
    // Inside the try block, so a file that ends within its version word is reported as damaged.
    const uint16_t version = in.U16();
    if (version <= 14) return TConfigRead::TooOld;
    config.LoadFromStream(in, version);
  } catch (const app::ELmxStreamError& e) {
    // The offset counts from the start of the file, as the stream covers the magic too. The
    // literal is split after \xE4 because the escape would otherwise take the following "d" as
    // another hex digit.
    throw EConfigFileError(std::string(kLoadFailedText) + "Die Datei ist an Stelle " + std::to_string(e.Offset()) +
                           " besch\xE4" "digt.");
  } catch (const std::runtime_error& e) {
    // An unknown form version raised by ReadLayoutForm arrives here and gets the general text in
    // front of its own.
    throw EConfigFileError(std::string(kLoadFailedText) + e.what());
  }
  return TConfigRead::Read;
}

std::vector<uint8_t> ConfigurationFileBytes(const TLmxUIConfiguration& config) {
  TLmxWriteStream out;
  out.Put({reinterpret_cast<const uint8_t*>(kConfigMagic), 6});
  out.U16(kConfigFileVersion);
  config.SaveToStream(out);
  return std::move(out.Bytes());
}

void LoadConfigurationFile(TLmxUIConfiguration& config, const std::string& fileName) {
  config.Clear();
  std::error_code ec;
  // With an error code passed in, a path that cannot be examined counts as no file instead of
  // raising; so does a folder of that name.
  if (!std::filesystem::is_regular_file(fileName, ec)) return;
  if (ReadConfigurationBytes(config, ReadWholeFile(fileName)) == TConfigRead::TooOld) {
    const std::string old = WithExtension(fileName, ".cf3");
    // Not over an older copy; when the move fails, the file simply stays.
    if (!std::filesystem::exists(old, ec)) std::filesystem::rename(fileName, old, ec);
  }
}

void SaveConfigurationFile(const TLmxUIConfiguration& config, const std::string& fileName) {
  const char* const kSaveFailed = "Konfiguration kann nicht gespeichert werden.\r\n";
  std::vector<uint8_t> bytes;
  try {
    // All bytes are built before the disk is touched, so a failure here leaves the old file
    // unchanged.
    bytes = ConfigurationFileBytes(config);
  } catch (const std::runtime_error& e) {
    throw EConfigFileError(std::string(kSaveFailed) + e.what());
  }
  const std::string folder = FolderOf(fileName);
  if (!folder.empty()) os::CreatePrivateFolders(folder);
  // The configuration is the user's own, as the folders made for it.
  const os::TReplaced saved = os::FileReplace(fileName, bytes.data(), static_cast<int64_t>(bytes.size()), 0600);
  if (!saved)
    throw EConfigFileError(std::string(kSaveFailed) + "Die Datei " + NameOf(fileName) +
                           " kann nicht geschrieben werden (Fehler " + std::to_string(os::GetLastError()) + ").");
  // The replacement itself succeeded, yet callers still get an exception, with a text that lacks
  // the "kann nicht gespeichert werden" line.
  if (!saved.NameDurable)
    throw EConfigFileError(app::NameNotDurableText("Die Datei " + NameOf(fileName), os::GetLastError()));
}

std::string ConfigurationFileName(const std::string& perUserFolder, const std::string& projectFile,
                                  const std::string& executableFolder) {
  const std::string name = WithExtension(NameOf(projectFile), ".cfg");
  std::string folder = perUserFolder;
  // With project "/p/a.prj", a per-user folder "/u" gives "/u/a.cfg" and an empty one "/p/a.cfg".
  if (folder.empty()) folder = projectFile.empty() ? executableFolder : FolderOf(projectFile);
  // An empty folder gets no slash, which would turn the relative name into one at the root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + name;
}

}  // namespace cvd::shell
