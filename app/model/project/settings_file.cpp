/*
 * Carries the user's settings and the frame's placement between an INI file and memory.
 * LoadSettings reads key by key with a fallback for each value, and StoreSettings writes the
 * values back under the same keys. SaveSettings wraps the storing with the creation of the folder
 * and the update of the file. The position and the fonts are comma-separated texts, read through
 * one splitter and one number parser, so field order is part of the file format.
 */
#include "app/model/project/settings_file.h"

#include <charconv>
#include <optional>

#include "app/model/project/project.h"
#include "platform/os/os_error.h"
#include "platform/os/user_registry.h"

namespace cvd::shell {

namespace {

constexpr const char* kStart = "Start";

// Strips blanks and tabs only. The result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole trimmed text has to be one int: " 12 " gives 12, while "12px", "+12", an empty text
// and a number too large for int give none.
std::optional<int> DecimalOf(std::string_view text) {
  text = Trim(text);
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// There is always at least one field, which lets ParseSettingsFont take the first unchecked: ""
// gives one empty field, "a,,b" gives three. The fields point into the given text.
std::vector<std::string_view> SplitAtCommas(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t comma = text.find(',');
    fields.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    text.remove_prefix(comma + 1);
  }
}

// Applies the placement's fields in their order while they are there; a
// field that is missing, or no number, ends the reading and the rest keeps
// what the form had.
void ReadPosition(std::string_view text, TFramePlacement& placement) {
  if (text.empty()) return;
  int* const targets[] = {&placement.Left, &placement.Top, &placement.Width, &placement.Height};
  const auto fields = SplitAtCommas(text);
  // "10,20,x,400" sets Left and Top, then stops at x, so Width and Height stay as they were.
  // Fields after the fourth are ignored.
  for (size_t i = 0; i < 4 && i < fields.size(); ++i) {
    const auto value = DecimalOf(fields[i]);
    if (!value) return;
    *targets[i] = *value;
  }
}

}  // namespace

// The keys with their defaults as texts. LoadSettings has its own fallbacks and does not consult
// this table, so a new default has to be entered in both places.
const std::vector<TSettingsKey>& SettingsKeys() {
  static const std::vector<TSettingsKey> kKeys = {
      {"Start", "Position", ""},
      {"Start", "WindowState", "1"},
      {"Start", "ProjectPanelAlign", "left"},
      {"Start", "ProjectPanelWidth", "220"},
      {"Start", "InspectorHeight", "240"},
      {"Jobs", "Font", "Courier New, 12"},
      {"Editor", "Font", "Courier New, 10"},
      {"Memos", "Font", "Arial, 10"},
      {"Editor", "TabWidth", "2"},
      {"Debug", "LogLevel", "0"},
      {"Network", "ConnectionName", ""},
      {"Network", "PrivateDir", ""},
      {"User", "SetupFolder", ""},
      {"User", "AdlInquiry", "0"},
      {"User", "LockingTimeout", "20000"},
  };
  return kKeys;
}

std::string SettingsFileName(const std::string& perUserFolder, const std::string& executablePath) {
  std::string name = NameOf(executablePath);
  // The last extension is cut, so "studio.exe" becomes "studio.ini". A name whose only dot comes
  // first keeps it: ".app" becomes ".app.ini".
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::string folder = perUserFolder.empty() ? FolderOf(executablePath) : perUserFolder;
  // An empty folder stays empty; a slash added to it would turn a relative name into one at the
  // root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + name + ".ini";
}

// Name and size fall back separately: "Arial" keeps the fallback's size, and ", 14" keeps its name
// but takes size 14.
TSettingsFont ParseSettingsFont(std::string_view text, const TSettingsFont& fallback) {
  const auto fields = SplitAtCommas(text);
  TSettingsFont font = fallback;
  const std::string_view name = Trim(fields[0]);
  if (!name.empty()) font.Name = std::string(name);
  font.Size = fields.size() > 1 ? DecimalOf(fields[1]).value_or(fallback.Size) : fallback.Size;
  return font;
}

// Written without a blank after the comma, though the defaults have one; the trimming in
// ParseSettingsFont makes both forms read alike.
std::string FormatSettingsFont(const TSettingsFont& font) { return font.Name + "," + std::to_string(font.Size); }

// Both targets must arrive filled, because some current values serve as fallbacks, such as the
// panel width and the position.
void LoadSettings(os::TIniFile& ini, TLmxSettings& s, TFramePlacement& placement, bool hasProjectWindow) {
  ReadPosition(ini.ReadString(kStart, "Position", ""), placement);
  // A missing key counts as maximised. A stored false does not clear the flag; it leaves what the
  // caller had set.
  if (ini.ReadBool(kStart, "WindowState", true)) placement.Maximized = true;

  // Once the newer key exists it decides alone, whatever the older one holds.
  if (ini.ValueExists(kStart, "ProjectPanelAlign")) {
    s.ProjectPanelRight = ini.ReadString(kStart, "ProjectPanelAlign", "left") == "right";
  } else {
    s.ProjectPanelRight = ini.ReadString(kStart, kLegacyPanelAlignKey, "left") == "right";
    // The older key goes once it has been honoured; the next save writes
    // the right one.
    if (s.ProjectPanelRight) {
      ini.DeleteKey(kStart, kLegacyPanelAlignKey);
      // Without a file name there is nothing to update, so the deletion stays in the INI object.
      if (!ini.FileName().empty()) ini.UpdateFile();
    }
  }

  s.ProjectPanelWidth = ini.ReadInteger(kStart, "ProjectPanelWidth", s.ProjectPanelWidth);
  if (hasProjectWindow) s.InspectorHeight = ini.ReadInteger(kStart, "InspectorHeight", s.InspectorHeight);

  // The text default serves a missing key, the font default a stored text whose name or size
  // cannot be used.
  s.JobFont = ParseSettingsFont(ini.ReadString("Jobs", "Font", "Courier New, 12"), {"Courier New", 12});
  s.EditorFont = ParseSettingsFont(ini.ReadString("Editor", "Font", "Courier New, 10"), {"Courier New", 10});
  s.MemoFont = ParseSettingsFont(ini.ReadString("Memos", "Font", "Arial, 10"), {"Arial", 10});

  s.TabWidth = ini.ReadInteger("Editor", "TabWidth", 2);
  s.LogLevel = ini.ReadInteger("Debug", "LogLevel", 0);
  s.ConnectionName = ini.ReadString("Network", "ConnectionName", "");
  s.PrivateDir = ini.ReadString("Network", "PrivateDir", "");
  s.SetupFolder = ini.ReadString("User", "SetupFolder", "");
  s.AdlInquiry = ini.ReadBool("User", "AdlInquiry", false);
  s.LockingTimeout = ini.ReadInteger("User", "LockingTimeout", 20000);
}

void StoreSettings(os::TIniFile& ini, const TLmxSettings& s, const TFramePlacement& placement,
                   bool hasProjectWindow) {
  // Only a normal placement is kept, so that the last one survives
  // maximised sessions.
  if (placement.Normal && !placement.Maximized)
    ini.WriteString(kStart, "Position",
                    std::to_string(placement.Left) + "," + std::to_string(placement.Top) + "," +
                        std::to_string(placement.Width) + "," + std::to_string(placement.Height));
  // Written even when the position is not, so a maximised session comes back maximised over the
  // last normal position.
  ini.WriteBool(kStart, "WindowState", placement.Maximized);
  ini.WriteString(kStart, "ProjectPanelAlign", s.ProjectPanelRight ? "right" : "left");
  ini.WriteInteger(kStart, "ProjectPanelWidth", s.ProjectPanelWidth);
  // Without a project window the height is neither read nor written, so such a session does not
  // replace the stored one.
  if (hasProjectWindow) ini.WriteInteger(kStart, "InspectorHeight", s.InspectorHeight);
  ini.WriteString("Jobs", "Font", FormatSettingsFont(s.JobFont));
  ini.WriteString("Editor", "Font", FormatSettingsFont(s.EditorFont));
  ini.WriteString("Memos", "Font", FormatSettingsFont(s.MemoFont));
  ini.WriteInteger("Editor", "TabWidth", s.TabWidth);
  ini.WriteInteger("Debug", "LogLevel", s.LogLevel);
  // A text that cannot stand in an INI line (a line break) is not written;
  // the key keeps what it held.
  ini.WriteString("Network", "ConnectionName", s.ConnectionName);
  ini.WriteString("Network", "PrivateDir", s.PrivateDir);
  ini.WriteString("User", "SetupFolder", s.SetupFolder);
  ini.WriteBool("User", "AdlInquiry", s.AdlInquiry);
  ini.WriteInteger("User", "LockingTimeout", s.LockingTimeout);
}

bool SaveSettings(const std::string& fileName, const TLmxSettings& settings, const TFramePlacement& placement,
                  bool hasProjectWindow) {
  // The folder has to be there before the file is written; if it cannot be made, nothing is stored
  // and the caller gets false.
  if (!os::CreatePrivateFolders(FolderOf(fileName))) return false;
  os::TIniFile ini(fileName);
  StoreSettings(ini, settings, placement, hasProjectWindow);
  return ini.UpdateFile();
}

}  // namespace cvd::shell
