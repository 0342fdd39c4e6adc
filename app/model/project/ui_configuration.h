// Window configurations: per project and user, which document windows were
// open, where they stood, the grid layouts, sort index and form page of data
// windows and the layout of table windows; most recently used first. Stored
// in the project configuration file ".cfg": the magic "WCVDCF", a u16
// version (19 written; 15 to 18 read through the legacy layout; 14 and
// lower moved aside to ".cf3"; above 19 nothing read) and the list.
//
// The readers never read past their bytes: a short or damaged file raises,
// and the entries read whole until then stay in the list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/stream/lmx_stream.h"
#include "app/model/form/lmx_mask.h"

namespace cvd::shell {

using app::TLmxReadStream;
using app::TLmxWriteStream;

inline constexpr char kConfigMagic[] = "WCVDCF";
inline constexpr uint16_t kConfigFileVersion = 19;
// Window kinds with a configuration class of their own.
inline constexpr int32_t kTableWindowKind = 3;
inline constexpr int32_t kDataWindowKind = 4;

class EConfigFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TLmxGridColumn {
  std::string Name;
  std::string Caption;
  // Always stored empty.
  std::string Third;
  int32_t Width = 0;
};

class TLmxGridFormat {
 public:
  std::string GridName;
  std::vector<TLmxGridColumn> Columns;

  void AddColumn(std::string name, std::string caption, int32_t width, std::string third = {});
  // 0 when Index is out of range.
  int32_t ColumnWidth(int index) const;
  // Letters A-Z compared without regard to case; -1 when none.
  int IndexOfColumn(const std::string& name) const;
};

class TLmxGridFormatList {
 public:
  std::string OwnerName;
  std::vector<std::unique_ptr<TLmxGridFormat>> Formats;

  TLmxGridFormat* FindFormat(const std::string& gridName) const;
  TLmxGridFormat* AddFormat(std::string gridName);
  void LoadFromStream(TLmxReadStream& in);
  void SaveToStream(TLmxWriteStream& out) const;
};

class TLmxFormConfiguration {
 public:
  virtual ~TLmxFormConfiguration() = default;

  std::string ElementName;
  int32_t WindowKind = 0;
  uint8_t OpenFlag = 0;
  uint8_t DesignFlag = 0;
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;

  // The version is the file's.
  virtual void LoadFromStream(TLmxReadStream& in, int version);
  virtual void SaveToStream(TLmxWriteStream& out) const;
  // A stable text for tests and checks.
  virtual std::string Dump() const;
};

class TLmxDataWindowConfiguration : public TLmxFormConfiguration {
 public:
  TLmxGridFormatList GridFormats;
  std::string IndexName;
  int32_t PageIndex = -1;

  void ClearGridFormats() { GridFormats.Formats.clear(); }
  void LoadFromStream(TLmxReadStream& in, int version) override;
  void SaveToStream(TLmxWriteStream& out) const override;
  std::string Dump() const override;
};

class TLmxTableWindowConfiguration : public TLmxDataWindowConfiguration {
 public:
  TLmxTableWindowConfiguration();
  // A form without pages: the table window's standard layout.
  std::unique_ptr<forms::TLmxMask> LayoutForm;

  void LoadFromStream(TLmxReadStream& in, int version) override;
  void SaveToStream(TLmxWriteStream& out) const override;
  std::string Dump() const override;
  // The form version and the layout form (also the legacy layout's part).
  void ReadLayoutForm(TLmxReadStream& in);
};

class TLmxUIConfiguration {
 public:
  std::vector<std::unique_ptr<TLmxFormConfiguration>> Entries;
  // 0 normal or 2 maximised.
  uint8_t ChildWindowState = 0;

  size_t Count() const { return Entries.size(); }
  TLmxFormConfiguration* FindConfiguration(const std::string& name, int32_t kind, uint8_t designFlag) const;
  // A new entry of the class for Kind and DesignFlag, not yet in the list.
  static std::unique_ptr<TLmxFormConfiguration> CreateConfiguration(int32_t kind, uint8_t designFlag);
  void RemoveConfiguration(const std::string& name, int32_t kind, uint8_t designFlag);
  // Puts a new entry at the head of the list.
  TLmxFormConfiguration* MoveToFront(std::unique_ptr<TLmxFormConfiguration> config);
  // Moves an entry of the list to its head.
  void MoveToFront(TLmxFormConfiguration* config);
  void SetChildWindowState(uint8_t state) { ChildWindowState = state == 1 ? 0 : state; }
  // Walks the list from its last entry to its first and removes every entry
  // whose element the project no longer holds.
  void RemoveMissing(const std::function<bool(const std::string& name, int32_t kind)>& exists);
  void Clear() { Entries.clear(); }

  // The list after the header. Version 19: its layout; 15 to 18: the
  // legacy layout; above 19: nothing. Clears the list first.
  void LoadFromStream(TLmxReadStream& in, int version);
  void ReadLegacy(TLmxReadStream& in, int version);
  void SaveToStream(TLmxWriteStream& out) const;
  std::string Dump() const;
};

// The entries the frame reopens after loading, in list order: open ones
// whose element still exists and that the frame's mode admits (user modes 1
// and 2: data windows, kind 4, at run time only; design mode 0: all but the
// run-time views of kinds 6 and 7, the print previews).
std::vector<TLmxFormConfiguration*> EntriesToReopen(
    const TLmxUIConfiguration& config, int frameMode,
    const std::function<bool(const std::string& name, int32_t kind)>& exists);

// What reading the bytes of a configuration file came to.
enum class TConfigRead { Read, TooOld };

// Reads a whole file: "Wrong cfg file type." for a wrong magic; a file of
// version 14 or lower answers TooOld and reads nothing; a damaged list
// raises with "Die Projektkonfiguration kann nicht geladen werden.\r\n" and
// the reason, the entries read until then kept.
TConfigRead ReadConfigurationBytes(TLmxUIConfiguration& config, std::span<const uint8_t> bytes);
std::vector<uint8_t> ConfigurationFileBytes(const TLmxUIConfiguration& config);

// The file: a missing file leaves the list empty; one too old is moved to
// the name with ".cf3" (an existing one is not replaced).
void LoadConfigurationFile(TLmxUIConfiguration& config, const std::string& fileName);
// Creates the folder when missing and replaces the file atomically; raises
// "Konfiguration kann nicht gespeichert werden.\r\n" and the reason.
void SaveConfigurationFile(const TLmxUIConfiguration& config, const std::string& fileName);

// The configuration file of a project: the project file's name with ".cfg"
// in the per-user folder, else in the project's folder; without a project,
// in the executable's folder.
std::string ConfigurationFileName(const std::string& perUserFolder, const std::string& projectFile,
                                  const std::string& executableFolder);

}  // namespace cvd::shell
