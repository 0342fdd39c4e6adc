// The frame's settings file: window placement, the editor fonts and the
// user and network values of the database, in an INI file per user
// ("<executable>.ini" in the per-user folder). The frame reads it once when
// it is created and writes it once when it goes; without Qt, so that the
// frame hands its placement in and takes it back.
//
// No password is among the values, and none is ever written here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/ini_file.h"

namespace cvd::shell {

// A font as the settings keep it: name and size in points.
struct TSettingsFont {
  std::string Name;
  int Size = 0;
  bool operator==(const TSettingsFont&) const = default;
};

// The frame's placement as the settings read and write it.
struct TFramePlacement {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  // The frame is maximised; when it is, Left..Height are not its normal
  // placement and are not written.
  bool Maximized = false;
  // Neither maximised nor minimised: the placement is written.
  bool Normal = true;
};

struct TLmxSettings {
  // [Start]
  bool ProjectPanelRight = false;
  int ProjectPanelWidth = 220;
  int InspectorHeight = 240;
  // [Jobs], [Editor], [Memos]
  TSettingsFont JobFont{"Courier New", 12};
  TSettingsFont EditorFont{"Courier New", 10};
  TSettingsFont MemoFont{"Arial", 10};
  int TabWidth = 2;
  // [Debug]
  int LogLevel = 0;
  // [Network]
  std::string ConnectionName, PrivateDir;
  // [User]
  std::string SetupFolder;
  bool AdlInquiry = false;
  int LockingTimeout = 20000;
};

// One key of the file, for the table test of the sections and keys.
struct TSettingsKey {
  const char* Section;
  const char* Key;
  const char* Default;  // as the file would hold it; "" for empty
};
// Every key the frame reads, in the order it writes them.
const std::vector<TSettingsKey>& SettingsKeys();

// The older, misspelled name of ProjectPanelAlign, still read.
inline constexpr const char* kLegacyPanelAlignKey = "ProjectPanalAlign";

// "<per-user folder>/<executable's name>.ini"; the executable's folder when
// there is no per-user folder.
std::string SettingsFileName(const std::string& perUserFolder, const std::string& executablePath);

// Reads the file's values over Settings and Placement (which hold the
// frame's values before: the defaults and the form's own placement).
// HasProjectWindow: the inspector height is applied. A legacy panel key
// that chose the right side is deleted from the file at once (the file is
// saved); a failed save leaves it for the next start.
void LoadSettings(os::TIniFile& ini, TLmxSettings& settings, TFramePlacement& placement, bool hasProjectWindow);

// Writes the values into Ini (without saving it).
void StoreSettings(os::TIniFile& ini, const TLmxSettings& settings, const TFramePlacement& placement,
                   bool hasProjectWindow);

// The whole save: the per-user folder is created (0700) when missing, the
// values stored and the file replaced atomically. False with the system
// error in os::GetLastError() when it could not be written; the old file is
// then whole.
bool SaveSettings(const std::string& fileName, const TLmxSettings& settings, const TFramePlacement& placement,
                  bool hasProjectWindow);

// A font value "Name,Size" (a blank after the comma is read as well); a
// size that is no integer gives DefaultSize, a value without a name the
// default name.
TSettingsFont ParseSettingsFont(std::string_view text, const TSettingsFont& fallback);
std::string FormatSettingsFont(const TSettingsFont& font);

}  // namespace cvd::shell
