// The form file's header and error texts, the element stream's special
// cases, damaged files that leave the model as it was, and the atomic save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/model/form/form_file.h"
#include "platform/os/file.h"
#include "platform/os/temp_dir.h"

namespace cvd::forms {
namespace {

using TBytes = std::vector<uint8_t>;

const std::string kFixtureDir = CVD_TEST_DATA_DIR;

TBytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(in)), {});
}

// An empty result means the bytes were read without an error. Only EFormError is caught, so
// another exception type fails the calling test.
std::string ErrorOf(const TBytes& bytes, const std::string& name = "/x/Kunden.frm") {
  TLmxMask mask;
  try {
    ReadFormBytes(mask, bytes, name);
  } catch (const EFormError& e) {
    return e.what();
  }
  return "";
}

// A form whose one page holds the given elements.
TBytes FormWith(const std::vector<std::unique_ptr<TLmxMaskElement>>& elements) {
  TLmxMask mask;
  TLmxMaskPage& page = *mask.AddPage(std::make_unique<TLmxMaskPage>());
  // Cloned so that the caller keeps its elements and can build the same form again.
  for (const auto& e : elements) page.AddElement(e->Clone());
  return FormFileBytes(mask, "/x/f.frm");
}

TEST(FormFileHeader, MagicAndVersionsAreChecked) {
  const TBytes good = FormFileBytes(*std::make_unique<TLmxMask>(), "/x/f.frm");
  for (size_t i = 0; i < 6; ++i) {
    TBytes bad = good;
    // Flipping this bit changes only the case of an ASCII letter, so the comparison has to be
    // exact.
    bad[i] ^= 0x20;
    EXPECT_EQ(ErrorOf(bad), "Wrong form file type.") << i;
  }
  // A file shorter than the magic gets the same text, not the one for a file that ends early.
  EXPECT_EQ(ErrorOf({'W', 'C', 'V'}), "Wrong form file type.");
  TBytes v42 = good, v60 = good, v43 = good;
  // The version follows the six magic bytes, low byte first, so one byte is enough to change it.
  v42[6] = 42;
  v60[6] = 60;
  // The message names the file without its folder. The literals are split after the hex escapes
  // because the letters that follow could be read as further hex digits.
  EXPECT_EQ(ErrorOf(v42),
            "Alte Version der Formulardatei Kunden.frm.\r\nCorvoDB Studio setzt Formulardateien von LMX 3 "
            "voraus. Bitte \xF6" "ffnen Sie das Formular in LMX 3, \xE4" "ndern Sie es etwas ab und "
            "speichern Sie es dann wieder.");
  EXPECT_EQ(ErrorOf(v60),
            "Das Formular Kunden.frm wurde mit einer neueren CorvoDB Studio Version bearbeitet und kann "
            "daher nicht ge\xF6" "ffnet werden.\r\nInstallieren Sie bitte die aktuellste CorvoDB Studio "
            "Version oder wenden Sie sich an den Hersteller.");
  // The empty form of version 59 has no tool bar flag at 43..56: drop it.
  const size_t flagAt = 8 + 2 + 64 + 12 + 2;
  // The form has no pages, so the flag comes right after the page count, at 8 + 2 + 64 + 12 + 2 =
  // 88. Without the erase, the version 43 reader would find one byte too many.
  v43[6] = 43;
  v43.erase(v43.begin() + static_cast<ptrdiff_t>(flagAt));
  EXPECT_EQ(ErrorOf(v43), "");
  EXPECT_EQ(ErrorOf(good), "");
}

TEST(FormFileHeader, ElementAndPageErrorTexts) {
  TLmxMask mask;
  TLmxMaskPage& page = *mask.AddPage(std::make_unique<TLmxMaskPage>());
  page.AddElement(std::make_unique<TLmxFormatElement>());
  const TBytes good = FormFileBytes(mask, "/x/f.frm");
  // Offsets: header 8, formats 2, colours 64, words 12, page count 2, kind.
  const size_t kindAt = 8 + 2 + 64 + 12 + 2;
  TBytes badKind = good;
  // This form has a page, so offset 88 holds the low byte of the page kind.
  badKind[kindAt] = 8;
  EXPECT_EQ(ErrorOf(badKind), "Unbekannter Typ f\xFCr Masken-Seite.");
  // The page: caption 2, sizes 4, colour 4, extras 4, condition 2, byte 1.
  const size_t typeAt = kindAt + 2 + 2 + 4 + 4 + 4 + 2 + 1 + 2;
  // 0 is the gap within the range of types; 11 and -17 lie just outside its ends. The type is a
  // signed 16-bit word, so -17 is stored as EF FF.
  for (const int type : {0, 11, -17}) {
    TBytes badType = good;
    badType[typeAt] = static_cast<uint8_t>(type);
    badType[typeAt + 1] = static_cast<uint8_t>(type >> 8);
    EXPECT_EQ(ErrorOf(badType), "Unbekannter Typ f\xFCr Maskenelement " + std::to_string(type) + ".");
  }
  EXPECT_THROW(CreateMaskElement(0), EFormError);
  // Type -7 is known but has no element, so it answers null where an unknown type throws.
  EXPECT_EQ(CreateMaskElement(-7), nullptr);
}

TEST(FormElementStream, NoElementAliasesAndKinds) {
  // Type -7 consumes nothing: the element after it reads as if it were
  // not there.
  TLmxMask mask;
  TLmxMaskPage& page = *mask.AddPage(std::make_unique<TLmxMaskPage>());
  auto label = std::make_unique<TLmxLabelElement>();
  label->Name = "Nach";
  page.AddElement(std::move(label));
  TLmxWriteStream out;
  mask.SaveToStream(out);
  TBytes bytes = out.Bytes();
  // The stream has no file header, so the element count is at 99, eight less than in a form file.
  const size_t countAt = 2 + 64 + 12 + 2 + 2 + 2 + 4 + 4 + 4 + 2 + 1;
  bytes[countAt] = 2;
  // The word -7, low byte first. It goes in right behind the count, which now says two.
  const TBytes none = {0xF9, 0xFF};
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(countAt + 2), none.begin(), none.end());
  TLmxReadStream in(bytes);
  TLmxMask read;
  read.LoadFromStream(in, 59);
  // Nothing left over shows that the reader took just the two type bytes for -7 and stayed in
  // step; the element count below shows that it stored nothing for it.
  EXPECT_EQ(in.Left(), 0u);
  ASSERT_EQ(read.GetPage(0)->ElementCount(), 1u);
  EXPECT_EQ(read.GetPage(0)->GetElement(0)->Name, "Nach");

  // Types 5 and -15 are written as 4 and 7.
  auto radio = CreateMaskElement(5);
  EXPECT_EQ(radio->ElementType(), 4);
  EXPECT_EQ(radio->DisplayKind, 4);
  EXPECT_EQ(CreateMaskElement(-15)->ElementType(), 7);
  // Types 4 and 5 both report type 4, so DisplayKind is what tells them apart, and the numbers
  // cross: 4 gives 5, and 5 gives 4.
  EXPECT_EQ(CreateMaskElement(4)->DisplayKind, 5);

  // Kinds the reader and writer refuse.
  TLmxExpressionElement formula;
  formula.FormulaKind = 2;
  // One stream takes all the refused writes; its contents are not looked at, only the exceptions.
  TLmxWriteStream refused;
  EXPECT_THROW(formula.SaveToStream(refused), EFormError);
  TLmxInputField input;
  input.ValidityKind = 5;
  EXPECT_THROW(input.SaveToStream(refused), EFormError);
  // Set back to a kind that is accepted, so that the next refusal can only come from
  // EntryHelpKind.
  input.ValidityKind = 0;
  input.EntryHelpKind = 5;
  EXPECT_THROW(input.SaveToStream(refused), EFormError);
  TLmxLogoField logo;
  logo.PictureKind = 3;
  EXPECT_THROW(logo.SaveToStream(refused), EFormError);
  // The kind is valid again, which leaves the format name as the reason for the refusal.
  logo.PictureKind = kPictureEmbedded;
  logo.Format = "png";
  try {
    logo.SaveToStream(refused);
    FAIL();
  } catch (const EFormError& e) {
    EXPECT_STREQ(e.what(), "Unbekanntes Bildformat beim Speichern eines Logofeldes");
  }
}

TEST(FormElementStream, FormattedTextChunksKeepCrLfTogetherInsideTheText) {
  TLmxFormattedTextElement text;
  std::string body(300, 'a');
  // The CR is byte 255 of the text and the LF byte 256. A plain cut after 255 bytes would part
  // them, so the first chunk takes 256 and leaves 44.
  body[254] = '\r';
  body[255] = '\n';
  text.SetText(body);
  ASSERT_EQ(text.Lines.size(), 2u);
  EXPECT_EQ(text.Lines[0].size(), 256u);
  EXPECT_EQ(text.Lines[1].size(), 44u);
  // A CR as the last byte of the text takes nothing after it along.
  std::string endsInCr(255, 'b');
  // The text fills one chunk of 255 exactly and ends in the CR, so there is no byte left that
  // could belong to it.
  endsInCr.back() = '\r';
  auto cr = std::make_unique<TLmxFormattedTextElement>();
  cr->Name = "T";
  cr->SetText(endsInCr);
  // The label shows whether reading stayed in step: a byte taken too many after the CR would come
  // out of this element.
  auto next = std::make_unique<TLmxLabelElement>();
  next->Name = "Danach";
  std::vector<std::unique_ptr<TLmxMaskElement>> elements;
  elements.push_back(std::move(cr));
  elements.push_back(std::move(next));
  TLmxMask mask;
  ReadFormBytes(mask, FormWith(elements), "/x/f.frm");
  auto* read = dynamic_cast<TLmxFormattedTextElement*>(mask.FindElement("T"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Text(), endsInCr);
  ASSERT_NE(mask.FindElement("Danach"), nullptr);
}

TEST(FormElementStream, UnknownEmbeddedFormatIsRefusedNamingTheElement) {
  auto logo = std::make_unique<TLmxLogoField>();
  logo->Name = "Firmenlogo";
  logo->PictureKind = kPictureEmbedded;
  logo->Format = "gif";
  logo->PictureBytes = ReadAll(kFixtureDir + "/logo.gif");
  std::vector<std::unique_ptr<TLmxMaskElement>> elements;
  elements.push_back(std::move(logo));
  TBytes bytes = FormWith(elements);
  // "gif" becomes "png".
  const TBytes gif = {3, 0, 'g', 'i', 'f'};
  // The length word in front makes the search find the stored format name and not stray letters.
  // The new name is just as long, so nothing behind it moves.
  const auto at = std::search(bytes.begin(), bytes.end(), gif.begin(), gif.end());
  ASSERT_NE(at, bytes.end());
  at[2] = 'p';
  at[3] = 'n';
  at[4] = 'g';
  EXPECT_EQ(ErrorOf(bytes), "Das Logo Firmenlogo hat das unbekannte Bildformat \"png\".");
  // A GIF without its trailer is damaged, not read on out of step.
  TBytes cut = FormWith(elements);
  // A GIF ends with the byte 0x3B. The search runs from the back because the same value can also
  // occur within the picture data.
  const auto trailer = std::find(cut.rbegin(), cut.rend(), 0x3B);
  *trailer = 0x00;
  // Only the element's name is looked for; the rest of the message is left open.
  EXPECT_NE(ErrorOf(cut).find("Firmenlogo"), std::string::npos);
}

TEST(FormFileReading, DamagedFilesLeaveTheModelAsItWas) {
  TLmxMask model;
  ASSERT_EQ(ReadFormFile(model, kFixtureDir + "/form_v59.frm"), 59);
  // The dump stands for the whole model and is compared once, after all the failed reads.
  const std::string before = DumpMask(model);
  const TBytes whole = ReadAll(kFixtureDir + "/form_v59.frm");
  const TBytes older = ReadAll(kFixtureDir + "/form_v47.frm");
  // Every cut of the file, and a flipped byte at many places.
  for (size_t size = 0; size < whole.size(); ++size) {
    const TBytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size));
    // Every shorter length has to fail, from the empty file to the one that lacks only its last
    // byte.
    EXPECT_THROW(ReadFormBytes(model, cut, "/x/f.frm"), EFormError) << size;
  }
  // Starting behind the header leaves magic and version intact, so the damage reaches the version
  // 47 reading code.
  for (size_t at = 8; at < older.size(); at += 7) {
    TBytes flipped = older;
    flipped[at] ^= 0xA5;
    // A flipped byte may still give a readable form, so both success and a runtime_error pass.
    // These reads go into a scratch mask, not into the model.
    try {
      TLmxMask scratch;
      ReadFormBytes(scratch, flipped, "/x/f.frm");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(DumpMask(model), before);
  // The message of a short file names it and the offset.
  const TBytes cut(whole.begin(), whole.begin() + 100);
  // Searching backwards from position 0 matches only at the start, which makes this a prefix test.
  // The offset that follows is not checked.
  EXPECT_EQ(ErrorOf(cut, "/x/Kunden.frm").rfind("Die Formulardatei Kunden.frm ist an Stelle ", 0), 0u);
}

TEST(FormFileReading, NestingDeeperThan32IsRefused) {
  const auto nested = [](int depth) {
    auto mask = std::make_unique<TLmxMask>();
    TLmxMask* at = mask.get();
    for (int i = 0; i < depth; ++i) {
      auto sub = std::make_unique<TLmxConnectionField>();
      // Taken before sub is moved into the page. The inner mask stays at its address when the
      // field's owner changes.
      TLmxMask* inner = sub->Form.get();
      at->AddPage(std::make_unique<TLmxMaskPage>())->AddElement(std::move(sub));
      at = inner;
    }
    return mask;
  };
  TLmxMask read;
  ReadFormBytes(read, FormFileBytes(*nested(32), "/x/f.frm"), "/x/f.frm");
  // One level more is already refused while the bytes are written, so the read above covers 32
  // levels and this line the writer's limit.
  EXPECT_THROW(FormFileBytes(*nested(33), "/x/f.frm"), EFormError);
}

TEST(FormFileWriting, CountsAbove32767AreRefused) {
  TLmxMask mask;
  TLmxMaskPage& page = *mask.AddPage(std::make_unique<TLmxMaskPage>());
  for (int i = 0; i < 32768; ++i) page.AddElement(std::make_unique<TLmxFormatElement>());
  EXPECT_THROW(FormFileBytes(mask, "/x/f.frm"), EFormError);
  // One element less is the largest count a signed 16-bit word can hold, and it has to survive
  // writing and reading.
  page.Elements.pop_back();
  TLmxMask read;
  ReadFormBytes(read, FormFileBytes(mask, "/x/f.frm"), "/x/f.frm");
  EXPECT_EQ(read.GetPage(0)->ElementCount(), 32767u);
}

class FormFileSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = os::CreatePrivateSubdirectory("frm");
    // A fatal failure here skips the test body, which would otherwise build its paths from an
    // empty folder name and write to the root.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // A test that stops early can leave its hook set; it must not reach the saves of a later test.
    os::SetReplaceFaultHook(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(FormFileSave, LinkedLogosAreStoredRelativeToTheFormsFolder) {
  TLmxMask mask;
  auto logo = std::make_unique<TLmxLogoField>();
  logo->Name = "Logo1";
  logo->PictureKind = kPictureLinked;
  logo->FileName = dir_ + "/bild.bmp";
  mask.AddPage(std::make_unique<TLmxMaskPage>())->AddElement(std::move(logo));
  const std::string file = dir_ + "/f.frm";
  WriteFormFile(mask, file);
  auto* kept = dynamic_cast<TLmxLogoField*>(mask.FindElement("Logo1"));
  // Saving shortens the name only in the file; the model in memory keeps the full path.
  EXPECT_EQ(kept->FileName, dir_ + "/bild.bmp");
  const TBytes stored = ReadAll(file);
  const std::string text(stored.begin(), stored.end());
  // The stored name is a length word of 8 and the eight letters. The explicit size of 2 keeps the
  // zero byte in the string.
  EXPECT_NE(text.find(std::string("\x08\x00", 2) + "bild.bmp"), std::string::npos);
  EXPECT_EQ(text.find(dir_), std::string::npos);
  TLmxMask read;
  ReadFormFile(read, file);
  // Looked up in lower case although it was named Logo1: the search ignores case.
  EXPECT_EQ(dynamic_cast<TLmxLogoField*>(read.FindElement("logo1"))->FileName, dir_ + "/bild.bmp");
}

// A new form has the user's modes under any umask; a saved-over one keeps
// its own.
TEST_F(FormFileSave, NewFormsHaveTheUsersModesAndSavedOverOnesKeepTheirs) {
  auto mode = [](const std::string& file) {
    struct stat st {};
    // The mask drops the file type and leaves the permission bits. A missing file gives 0, which
    // matches none of the expected modes.
    return ::stat(file.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  const std::string file = dir_ + "/modes.frm";
  TLmxMask mask;
  ReadFormFile(mask, kFixtureDir + "/form_v55.frm");
  // A new file starts from 0666 less the umask: 022 leaves 0644 and 077 leaves 0600.
  for (const auto& [umask, want] : {std::pair<mode_t, unsigned>{022, 0644}, {077, 0600}}) {
    // Without this the second round would find the 0640 file of the first and test a save over it.
    std::filesystem::remove(file);
    const mode_t saved = ::umask(umask);
    WriteFormFile(mask, file);
    ::umask(saved);
    EXPECT_EQ(mode(file), want);
    ::chmod(file.c_str(), 0640);
    // 0640 comes from neither umask, so finding it afterwards shows that the mode was taken from
    // the old file.
    WriteFormFile(mask, file);
    EXPECT_EQ(mode(file), 0640u);
  }
}

TEST_F(FormFileSave, AFailedSaveLeavesTheOldFileByteForByte) {
  const std::string file = dir_ + "/f.frm";
  TLmxMask mask;
  ReadFormFile(mask, kFixtureDir + "/form_v55.frm");
  WriteFormFile(mask, file);
  const TBytes old = ReadAll(file);
  // Changes the content, so a save that got through despite the fault would show in the bytes.
  mask.OnOpen = "Anders()";
  for (const auto step : {os::TReplaceStep::CreateTemporary, os::TReplaceStep::Write,
                          os::TReplaceStep::Sync, os::TReplaceStep::Rename}) {
    static os::TReplaceStep failing;
    // The lambda captures nothing and sees the step through the static. It is assigned here
    // because the initialiser of a static would run only in the first round.
    failing = step;
    os::SetReplaceFaultHook([](os::TReplaceStep s) { return s == failing; });
    EXPECT_THROW(WriteFormFile(mask, file), EFormError);
    os::SetReplaceFaultHook(nullptr);
    EXPECT_EQ(ReadAll(file), old);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      (void)entry;
      ++entries;
    }
    // Only the form itself may remain in the folder, so a failed save has to remove its temporary
    // file.
    EXPECT_EQ(entries, 1u);
  }
  // With the hook gone, the same mask still saves and the changed text arrives.
  WriteFormFile(mask, file);
  TLmxMask read;
  ReadFormFile(read, file);
  EXPECT_EQ(read.OnOpen, "Anders()");
  EXPECT_THROW(ReadFormFile(read, dir_ + "/fehlt.frm"), EFormError);
}

}  // namespace
}  // namespace cvd::forms
