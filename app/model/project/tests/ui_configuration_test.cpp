/*
 * Checks the list of remembered windows and the binary file it is kept in. TCfgBuilder and
 * LegacyFile put old and damaged files together byte by byte, so the reader is tested against a
 * layout that its own writer did not produce. The usual path is bytes, then
 * ReadConfigurationBytes, then a look at the entries, and often back through
 * ConfigurationFileBytes to compare bytes or dumps. Further tests cover the order of the list,
 * which windows are opened again, saving and setting aside files, and the stored sample files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/model/project/ui_configuration.h"
#include "platform/os/file.h"
#include "platform/os/temp_dir.h"

namespace cvd::shell {
namespace {

using TCfgBytes = std::vector<uint8_t>;

// Collects a file image in bytes. Each call appends and returns the builder, so the order of a
// chain is the order in the file.
class TCfgBuilder {
 public:
  TCfgBuilder& Raw(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  TCfgBuilder& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // The low byte comes first: 300, or 0x012C, is written as 2C 01.
  TCfgBuilder& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  TCfgBuilder& I32(int32_t v) {
    // The cast to unsigned makes the shift well defined for negative numbers; -1 becomes four
    // bytes of FF.
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  // A 16-bit length stands before the characters and there is no terminator, so the text must be
  // shorter than 65536 bytes.
  TCfgBuilder& Str(std::string_view s) { return U16(static_cast<uint16_t>(s.size())).Raw(s); }
  TCfgBuilder& Placement() { return I32(10).I32(20).I32(300).I32(200); }
  // Owner "Kunden.Adressen", one grid with two columns.
  TCfgBuilder& Grids() {
    Str("Kunden.Adressen").I32(1).Str("Grid1").I32(2);
    // A column is a name, a caption, a third text left empty here, and the width. The legacy test
    // later looks for the 80 of the second column.
    Str("Name").Str("Nachname").Str("").I32(120);
    return Str("Ort").Str("Wohnort").Str("").I32(80);
  }
  TCfgBytes bytes;
};

// A layout form: one page, an event text.
std::unique_ptr<forms::TLmxMask> LayoutForm() {
  auto form = std::make_unique<forms::TLmxMask>();
  form->AddPage(std::make_unique<forms::TLmxMaskPage>());
  form->OnOpen = "Tabelle.Aktualisieren()";
  return form;
}

// The form is written by its own SaveToStream, so this part of a legacy file is not made by hand.
TCfgBytes FormStream(const forms::TLmxMask& form) {
  app::TLmxWriteStream out;
  form.SaveToStream(out);
  return out.Bytes();
}

// A file of a legacy version (15 to 18) with a design entry, a data window
// and a table window.
TCfgBytes LegacyFile(uint16_t version) {
  TCfgBuilder b;
  b.Raw("WCVDCF").U16(version).U8(2).I32(3);
  // The second of the two single bytes is the design flag. With kind 4 it selects the class: 1
  // here gives a form entry, 0 in the next line a data window.
  b.Str("Kunden.Adressen").I32(4).U8(1).U8(1).Placement().Str("").I32(0).Str("");
  // The index name at the end is in the file for each version, but only version 18 is expected to
  // deliver it. For 15 to 17 the reader has to step over the text, or the table entry after it
  // would be read from the wrong place.
  b.Str("Kunden.Adressen").I32(4).U8(1).U8(0).Placement().Grids().Str("NachName");
  b.Str("Kunden").I32(3).U8(0).U8(0).Placement();
  // From version 17 on, a table entry carries its layout form between the placement and the grids.
  // The number in front of it is checked: the test with 60 in this place is refused.
  if (version > 16) {
    b.U16(59);
    const TCfgBytes form = FormStream(*LayoutForm());
    b.bytes.insert(b.bytes.end(), form.begin(), form.end());
  }
  b.Grids().Str("Ort");
  return b.bytes;
}

TEST(WindowConfigurations, ListOperations) {
  TLmxUIConfiguration config;
  // Given a unique_ptr, MoveToFront takes the entry over and returns a plain pointer to it. After
  // three calls the order is table, run, design.
  auto* design = config.MoveToFront(TLmxUIConfiguration::CreateConfiguration(kDataWindowKind, 1));
  design->ElementName = "Kunden.Adressen";
  auto* run = config.MoveToFront(TLmxUIConfiguration::CreateConfiguration(kDataWindowKind, 0));
  run->ElementName = "Kunden.Adressen";
  auto* table = config.MoveToFront(TLmxUIConfiguration::CreateConfiguration(kTableWindowKind, 0));
  table->ElementName = "Kunden";
  // typeid on the object gives the class that was really created. A dynamic_cast would also accept
  // a class derived from it.
  EXPECT_EQ(typeid(*design), typeid(TLmxFormConfiguration));
  EXPECT_EQ(typeid(*run), typeid(TLmxDataWindowConfiguration));
  EXPECT_EQ(typeid(*table), typeid(TLmxTableWindowConfiguration));
  // Design flag 0 does not always mean a data window: kind 7 gets the form class.
  EXPECT_EQ(typeid(*TLmxUIConfiguration::CreateConfiguration(7, 0)), typeid(TLmxFormConfiguration));
  EXPECT_EQ(static_cast<TLmxDataWindowConfiguration*>(run)->PageIndex, -1);

  // The name ignores case, but kind and design flag must match as well, since the same form is
  // listed twice.
  EXPECT_EQ(config.FindConfiguration("KUNDEN.adressen", kDataWindowKind, 1), design);
  EXPECT_EQ(config.FindConfiguration("kunden.adressen", kDataWindowKind, 0), run);
  EXPECT_EQ(config.FindConfiguration("Kunden.Adressen", 6, 0), nullptr);
  // Given a plain pointer, the call moves an entry that is already listed. Design goes to the
  // front and table, the former first, becomes second.
  config.MoveToFront(design);
  EXPECT_EQ(config.Entries[0].get(), design);
  EXPECT_EQ(config.Entries[1].get(), table);
  config.RemoveConfiguration("KUNDEN", kTableWindowKind, 0);
  EXPECT_EQ(config.Count(), 2u);
  config.RemoveConfiguration("Fehlt", 4, 0);
  EXPECT_EQ(config.Count(), 2u);
  // The callback answers whether an element still exists. It says no for this name and kind
  // whatever the design flag, so both remaining entries go.
  config.RemoveMissing([](const std::string& name, int32_t kind) { return !(name == "Kunden.Adressen" && kind == 4); });
  EXPECT_EQ(config.Count(), 0u);
  // State 1 is not taken over and the old value 0 stays; 2 is accepted.
  config.SetChildWindowState(1);
  EXPECT_EQ(config.ChildWindowState, 0);
  config.SetChildWindowState(2);
  EXPECT_EQ(config.ChildWindowState, 2);

  TLmxGridFormatList grids;
  auto* grid = grids.AddFormat("Grid1");
  grid->AddColumn("Name", "Nachname", 120);
  EXPECT_EQ(grids.FindFormat("GRID1"), grid);
  EXPECT_EQ(grids.FindFormat("Grid2"), nullptr);
  EXPECT_EQ(grid->IndexOfColumn("name"), 0);
  EXPECT_EQ(grid->IndexOfColumn("Ort"), -1);
  EXPECT_EQ(grid->ColumnWidth(0), 120);
  EXPECT_EQ(grid->ColumnWidth(1), 0);
  // An index outside the list gives width 0, so the -1 from IndexOfColumn can be passed on without
  // a check.
  EXPECT_EQ(grid->ColumnWidth(-1), 0);
}

TEST(WindowConfigurations, ReopenedEntriesFollowTheFramesMode) {
  TLmxUIConfiguration config;
  struct TEntry {
    const char* name;
    int32_t kind;
    uint8_t design, open;
  };
  const TEntry entries[] = {{"K.Adressen", 4, 0, 1}, {"K.Adressen", 4, 1, 1}, {"K.Liste", 7, 0, 1},
                            {"K.Liste", 7, 1, 1},    {"K.Export", 6, 0, 1},   {"K.Modul", 5, 1, 1},
                            {"K.Alt", 4, 0, 0},      {"K.Weg", 4, 0, 1}};
  for (const auto& e : entries) {
    auto c = TLmxUIConfiguration::CreateConfiguration(e.kind, e.design);
    c->ElementName = e.name;
    c->OpenFlag = e.open;
    config.Entries.push_back(std::move(c));
  }
  const auto exists = [](const std::string& name, int32_t) { return name != "K.Weg"; };
  const auto names = [&](int mode) {
    std::vector<std::string> out;
    // The result keeps the order of the list. Joining name, kind and design flag lets one
    // comparison show which of two entries with the same name was chosen.
    for (auto* e : EntriesToReopen(config, mode, exists))
      out.push_back(e->ElementName + "/" + std::to_string(e->WindowKind) + "/" + std::to_string(e->DesignFlag));
    return out;
  };
  // Mode 0 takes the open design windows and also the data window of kind 4, but not kinds 6 and 7
  // with design flag 0. K.Alt drops out because it was not open, K.Weg because its element is
  // gone. Modes 1 and 2 leave only the data window.
  EXPECT_EQ(names(0), (std::vector<std::string>{"K.Adressen/4/0", "K.Adressen/4/1", "K.Liste/7/1", "K.Modul/5/1"}));
  EXPECT_EQ(names(1), std::vector<std::string>{"K.Adressen/4/0"});
  EXPECT_EQ(names(2), std::vector<std::string>{"K.Adressen/4/0"});
}

TEST(WindowConfigurations, VersionNineteenRoundTripsWithTheLayoutForm) {
  TLmxUIConfiguration config;
  config.ChildWindowState = 2;
  auto table = std::make_unique<TLmxTableWindowConfiguration>();
  table->ElementName = "Kunden";
  table->WindowKind = kTableWindowKind;
  table->OpenFlag = 1;
  table->Left = -5;
  table->Width = 640;
  table->LayoutForm = LayoutForm();
  // The fourth text is not part of the file, which is why the dump after reading shows an empty
  // field between caption and width.
  table->GridFormats.AddFormat("Tabelle")->AddColumn("Nr", "Nummer", 40, "wird nicht gespeichert");
  table->PageIndex = 2;
  config.MoveToFront(std::move(table));
  auto data = TLmxUIConfiguration::CreateConfiguration(kDataWindowKind, 0);
  static_cast<TLmxDataWindowConfiguration&>(*data).IndexName = "NachName";
  data->ElementName = "Kunden.Adressen";
  config.MoveToFront(std::move(data));

  const TCfgBytes bytes = ConfigurationFileBytes(config);
  TLmxUIConfiguration read;
  EXPECT_EQ(ReadConfigurationBytes(read, bytes), TConfigRead::Read);
  const std::string dump = read.Dump();
  EXPECT_NE(dump.find("Tabelle.Aktualisieren()"), std::string::npos);
  EXPECT_NE(dump.find("[Nr|Nummer||40]"), std::string::npos);
  EXPECT_NE(dump.find("page=2"), std::string::npos);
  auto* readTable = static_cast<TLmxTableWindowConfiguration*>(read.FindConfiguration("kunden", 3, 0));
  ASSERT_NE(readTable, nullptr);
  EXPECT_EQ(readTable->LayoutForm->PageCount(), 1u);
  // Writing what was just read must give the same bytes, so loading and saving an unchanged file
  // does not alter it.
  EXPECT_EQ(ConfigurationFileBytes(read), bytes);

  // The layout by hand: magic, version, state, count, then kind and design
  // flag before each entry's own stream.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "WCVDCF");
  // The version takes bytes 6 and 7, the state byte 8, the count bytes 9 to 12, the kind 13 to 16,
  // and the design flag byte 17. The data window comes first because it was moved to the front
  // last.
  EXPECT_EQ(bytes[6], 19);
  EXPECT_EQ(bytes[8], 2);
  EXPECT_EQ(bytes[9], 2);
  EXPECT_EQ(bytes[13], kDataWindowKind);
  EXPECT_EQ(bytes[17], 0);
}

TEST(WindowConfigurations, LegacyVersionsFifteenToEighteen) {
  for (uint16_t version : {15, 16, 17, 18}) {
    TLmxUIConfiguration config;
    ASSERT_EQ(ReadConfigurationBytes(config, LegacyFile(version)), TConfigRead::Read) << version;
    ASSERT_EQ(config.Count(), 3u);
    EXPECT_EQ(config.ChildWindowState, 2);
    auto* design = config.Entries[0].get();
    EXPECT_EQ(typeid(*design), typeid(TLmxFormConfiguration));
    EXPECT_EQ(design->Height, 200);
    auto* data = dynamic_cast<TLmxDataWindowConfiguration*>(config.Entries[1].get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GridFormats.FindFormat("grid1")->ColumnWidth(1), 80);
    // The legacy layout has no page index, so the entry keeps the -1 of a new one.
    EXPECT_EQ(data->PageIndex, -1);
    EXPECT_EQ(data->IndexName, version > 17 ? "NachName" : "") << version;
    auto* table = dynamic_cast<TLmxTableWindowConfiguration*>(config.Entries[2].get());
    ASSERT_NE(table, nullptr);
    // Versions 15 and 16 have no layout in the file, yet the entry still has a LayoutForm object,
    // with no pages and no event text.
    EXPECT_EQ(table->LayoutForm->PageCount(), version > 16 ? 1u : 0u) << version;
    EXPECT_EQ(table->LayoutForm->OnOpen, version > 16 ? "Tabelle.Aktualisieren()" : "");
    // Written as 19, it reads back the same.
    TLmxUIConfiguration again;
    ReadConfigurationBytes(again, ConfigurationFileBytes(config));
    EXPECT_EQ(again.Dump(), config.Dump());
  }
}

TEST(WindowConfigurations, RefusedAndDamagedFiles) {
  TLmxUIConfiguration config;
  try {
    ReadConfigurationBytes(config, TCfgBytes{'W', 'C', 'V', 'D', 'P', 'J', 19, 0});
    ADD_FAILURE();
  } catch (const EConfigFileError& e) {
    EXPECT_STREQ(e.what(), "Wrong cfg file type.");
  }
  TCfgBuilder newer;
  // A version above 19 counts as read but gives an empty list, and the bytes after the version are
  // not interpreted.
  newer.Raw("WCVDCF").U16(20).Raw("irgendwas");
  EXPECT_EQ(ReadConfigurationBytes(config, newer.bytes), TConfigRead::Read);
  EXPECT_EQ(config.Count(), 0u);
  TCfgBuilder old;
  // An old version is reported by the return value, not by an exception, so the caller can set the
  // file aside.
  old.Raw("WCVDCF").U16(14);
  EXPECT_EQ(ReadConfigurationBytes(config, old.bytes), TConfigRead::TooOld);

  TCfgBuilder badForm;
  badForm.Raw("WCVDCF").U16(18).U8(0).I32(1).Str("Kunden").I32(3).U8(0).U8(0).Placement().U16(60);
  EXPECT_THROW(ReadConfigurationBytes(config, badForm.bytes), EConfigFileError);

  // Every cut is refused with the message; whole entries before it stay.
  const TCfgBytes whole = LegacyFile(18);
  // The loop starts after magic and version, which take 8 bytes, and ends one byte short of the
  // file. The third entry is therefore never complete and at most two can stay. As config is
  // reused, the count also shows that entries from earlier rounds do not pile up.
  for (size_t n = 8; n < whole.size(); ++n) {
    try {
      ReadConfigurationBytes(config, std::span<const uint8_t>(whole.data(), n));
      ADD_FAILURE() << n;
    } catch (const EConfigFileError& e) {
      // rfind with start position 0 can only match at the beginning, so this tests the first line
      // of the message and leaves the rest open.
      EXPECT_EQ(std::string(e.what()).rfind("Die Projektkonfiguration kann nicht geladen werden.\r\n", 0), 0u);
    }
    EXPECT_LE(config.Count(), 2u);
  }
  TCfgBuilder negative;
  // A negative count is an error; it is not treated as an empty list.
  negative.Raw("WCVDCF").U16(19).U8(0).I32(-1);
  EXPECT_THROW(ReadConfigurationBytes(config, negative.bytes), EConfigFileError);
}

std::string ReadCfgText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WindowConfigurations, FilesAreSavedCreatedAndMovedAside) {
  const std::string dir = os::CreatePrivateSubdirectory("cfg");
  ASSERT_FALSE(dir.empty());
  // The user folder comes first, and without one the file lies beside the project. The third
  // argument plays no part in either result.
  EXPECT_EQ(ConfigurationFileName(dir + "/user", "/p/app/Kunden.cvd", "/opt"), dir + "/user/Kunden.cfg");
  EXPECT_EQ(ConfigurationFileName("", "/p/app/Kunden.cvd", "/opt"), "/p/app/Kunden.cfg");
  const std::string file = dir + "/neu/ordner/app.cfg";

  TLmxUIConfiguration config;
  LoadConfigurationFile(config, file);  // missing: an empty list
  EXPECT_EQ(config.Count(), 0u);
  config.MoveToFront(TLmxUIConfiguration::CreateConfiguration(kDataWindowKind, 0))->ElementName = "Kunden.A";
  // The folders "neu" and "ordner" do not exist yet, so saving has to create them.
  SaveConfigurationFile(config, file);
  TLmxUIConfiguration read;
  LoadConfigurationFile(read, file);
  EXPECT_EQ(read.Dump(), config.Dump());

  // A failed save keeps the old file.
  const std::string old = ReadCfgText(file);
  config.Clear();
  // Returning true makes the chosen step fail, here the rename that would replace the old file.
  // The hook stays active until it is reset, so it must be taken out before anything else is
  // saved.
  os::SetReplaceFaultHook([](os::TReplaceStep s) { return s == os::TReplaceStep::Rename; });
  EXPECT_THROW(SaveConfigurationFile(config, file), EConfigFileError);
  os::SetReplaceFaultHook(nullptr);
  EXPECT_EQ(ReadCfgText(file), old);

  // Version 14: moved to ".cf3", never over an existing one.
  std::ofstream(file, std::ios::binary) << std::string("WCVDCF\x0e\x00", 8) << "alt";
  LoadConfigurationFile(read, file);
  EXPECT_EQ(read.Count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
  // The length 8 is given explicitly because the text ends in a zero byte, which would otherwise
  // be lost.
  EXPECT_EQ(ReadCfgText(dir + "/neu/ordner/app.cf3"), std::string("WCVDCF\x0e\x00", 8) + "alt");
  // This version 13 file is also too old, but app.cf3 is taken by now. The file stays where it is,
  // and the copy set aside earlier keeps its content.
  std::ofstream(file, std::ios::binary) << std::string("WCVDCF\x0d\x00", 8);
  LoadConfigurationFile(read, file);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(ReadCfgText(dir + "/neu/ordner/app.cf3"), std::string("WCVDCF\x0e\x00", 8) + "alt");
  std::filesystem::remove_all(dir);
}

TEST(WindowConfigurations, SeedsAreTheHandMadeFiles) {
  for (uint16_t version : {15, 16, 17, 18}) {
    const std::string file = std::string(CVD_TEST_DATA_DIR) + "/cfg/legacy_v" + std::to_string(version) + ".cfg";
    const TCfgBytes bytes = LegacyFile(version);
    // With the variable set, the sample is written first and then compared with the same bytes, so
    // only a run without it checks the stored files.
    if (std::getenv("CVD_WRITE_GOLDEN") != nullptr)
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
    const std::string stored = ReadCfgText(file);
    EXPECT_EQ(TCfgBytes(stored.begin(), stored.end()), bytes) << version;
  }
  TLmxUIConfiguration config;
  // The sample for version 19 comes from reading the version 18 bytes and writing them again, so a
  // change in either direction shows up here.
  ReadConfigurationBytes(config, LegacyFile(18));
  const std::string file = std::string(CVD_TEST_DATA_DIR) + "/cfg/current_v19.cfg";
  const TCfgBytes bytes = ConfigurationFileBytes(config);
  if (std::getenv("CVD_WRITE_GOLDEN") != nullptr)
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  const std::string stored = ReadCfgText(file);
  EXPECT_EQ(TCfgBytes(stored.begin(), stored.end()), bytes);
}

}  // namespace
}  // namespace cvd::shell
