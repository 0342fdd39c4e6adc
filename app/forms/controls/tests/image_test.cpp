// The image control over a real table: every blob kind loads, saves and
// goes through the clipboard with its bytes unchanged, a sound plays
// through the sound player, metafiles and damaged pictures show a message
// picture, logos are embedded or linked, and the menu follows its rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QMenu>
#include <memory>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/model/form/mask_element.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "data/tools/blob_provider.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/image/picture_kind.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::controls {
namespace {

using Bytes = std::vector<uint8_t>;
using data::kCvdFlagNullable;
using data::testing::Column;

// The pictures of the image library's tests.
Bytes Fixture(const char* name) {
  // The root is found from this source file's own compiled path, cut where the test directory
  // begins. Moving this file means changing the string below, and the sources must still be at
  // that path when the test runs.
  QString root = QString::fromUtf8(__FILE__);
  root.truncate(root.lastIndexOf(QStringLiteral("app/forms/controls/tests/")));
  QFile f(root + QStringLiteral("platform/image/tests/data/") + QString::fromLatin1(name));
  // ASSERT cannot be used in a function that returns a value. A missing fixture is recorded as a
  // failure and the caller goes on with empty bytes.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  const QByteArray b = f.readAll();
  return {b.begin(), b.end()};
}

Bytes Wave() { return {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0, 0}; }

// A placeable metafile header and an empty metafile.
Bytes Metafile() {
  Bytes b = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 0x60, 0, 0, 0, 0, 0, 0, 0};
  const Bytes body = {1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The rules are checked on plain TImageState values, without a control or a table. The caption
// order also matters elsewhere: the last test picks menu actions by index, counting the "-"
// separators.
TEST(ImageCommands, TheMenuAndItsRules) {
  std::vector<std::string> captions;
  for (const TImageMenuItem& item : kImageMenu) captions.push_back(item.Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"Ausschneiden", "Kopieren", "Einfügen", "Löschen", "-",
                                                "Bild/Sound &laden...", "Bild/Sound &speichern...", "-", "&Info",
                                                "Sound &abspielen", "Größe a&npassen"}));
  using C = TImageCommand;
  TImageState picture;
  picture.HasDataSource = true;
  picture.HasPicture = true;
  // Kind 3, the sound, is left out here; Play has to stay off for these picture kinds.
  for (int kind : {1, 2, 4, 5, 6}) {
    picture.Kind = kind;
    EXPECT_FALSE(ImageCommandEnabled(C::Play, picture)) << kind;
  }
  TImageState sound = picture;
  sound.HasRawBytes = true;
  sound.Kind = 3;
  EXPECT_TRUE(ImageCommandEnabled(C::Play, sound));
  // Without AutoEdit neither Cut nor Paste may change the field. While a record is being inserted
  // Paste is allowed again, but Cut stays off.
  TImageState locked = picture;
  locked.AutoEdit = false;
  EXPECT_FALSE(ImageCommandEnabled(C::Cut, locked));
  EXPECT_FALSE(ImageCommandEnabled(C::Paste, locked));
  locked.Inserting = true;
  EXPECT_TRUE(ImageCommandEnabled(C::Paste, locked));
  EXPECT_FALSE(ImageCommandEnabled(C::Cut, locked));
  // Forbidding export turns off Copy and Save, the two commands that would carry the picture out
  // of the form.
  picture.AllowExport = false;
  EXPECT_FALSE(ImageCommandEnabled(C::Copy, picture));
  EXPECT_FALSE(ImageCommandEnabled(C::Save, picture));
  EXPECT_STREQ(ImageSaveChoice(6).Filter, "JPEG (*.jpg)|*.jpg|JPEG (*.jpeg)|*.jpeg");
  EXPECT_STREQ(ImageSaveChoice(3).Extension, ".wav");
  // A kind without a save format gives an empty filter text, not a null pointer, which
  // EXPECT_STREQ would tell apart.
  EXPECT_STREQ(ImageSaveChoice(0).Filter, "");
}

class Images : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    InitControlsUnit(unit, 96);
    unit.Prompts = &prompts;
    unit.Clipboard = &clipboard;
    unit.Sound = &sound;
    MakeTable({"KUNDEN", 5, {Column("Id", ctAutoInc), Column("Bild", ctBlob, 0, kCvdFlagNullable)}, {}});
    // The record is added through a separate table object that is closed again before the one the
    // control uses is opened.
    std::unique_ptr<data::TCvdTable> fill = Table();
    fill->Open();
    fill->AppendRecord({db::TVariant(), db::TVariant()});
    fill->Close();
    table = Table();
    source.SetDataSet(table.get());
    table->Open();
    ASSERT_TRUE(dir.isValid());
  }
  // The window is a member and would outlive the table, so its child controls are deleted here
  // while the source and table they are bound to still exist. Taking direct children keeps the
  // loop from deleting a nested widget that its parent has already destroyed.
  void TearDown() override {
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    // The source lets go of the table before the table is destroyed.
    source.SetDataSet(nullptr);
    table.reset();
    TComponentsTest::TearDown();
  }
  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("KUNDEN");
    return t;
  }
  // Reads the field through a second table object, so it sees what has been posted and not an edit
  // still pending in the control's table. Call table->Post() first.
  std::string Stored() {
    std::unique_ptr<data::TCvdTable> reader = Table();
    reader->Open();
    auto s = reader->CreateBlobStream(reader->FieldByName("Bild"), db::TBlobStreamMode::bmRead);
    return s->ReadAll();
  }
  // Builds the control through the factory, bound to the Bild field through the fixture's source.
  // TearDown deletes it, so callers must not.
  TLmxImage* Image() {
    forms::TLmxPictureField e;
    e.Name = "Bild";
    e.FieldName = "Bild";
    e.Right = 600;
    e.Bottom = 600;
    TCreateContext c{unit};
    c.Owner = &window;
    c.Parent = &window;
    c.DataSource = &source;
    c.Errors = &errors;
    auto* image = dynamic_cast<TLmxImage*>(CreateMaskControl(e, c));
    EXPECT_NE(image, nullptr);
    return image;
  }
  // Writes the bytes under the given name in the temporary directory and returns the full path. A
  // second call with the same name replaces the file.
  std::string Write(const char* name, const Bytes& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path.toStdString();
  }
  Bytes Read(const std::string& path) {
    QFile f(QString::fromStdString(path));
    // An unreadable file reads as empty, so comparing it with expected bytes fails instead of
    // passing unnoticed.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    return {b.begin(), b.end()};
  }
  static std::string Text(const Bytes& b) { return {b.begin(), b.end()}; }

  TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  ui::testing::FakeSoundPlayer sound;
  std::unique_ptr<data::TCvdTable> table;
  db::TDataSource source;
  QWidget window;
  std::vector<std::string> errors;
  QTemporaryDir dir;
};

// Takes the kinds 1 to 6 through file, field and file again, comparing bytes at both ends so that
// re-encoding on the way would show.
TEST_F(Images, EveryKindLoadsAndSavesItsBytesUnchanged) {
  struct Case { const char* file; Bytes bytes; int kind; bool shown; };
  const Case cases[] = {
      {"a.bmp", Fixture("rgb24.bmp"), 1, true}, {"a.pcx", Fixture("p8.pcx"), 2, true},
      {"a.wav", Wave(), 3, false},              {"a.wmf", Metafile(), 4, false},
      {"a.gif", Fixture("interlaced.gif"), 5, true}, {"a.jpg", Fixture("rgb.jpg"), 6, true},
  };
  // One control serves the whole series, so the state left by one kind has to be replaced
  // completely by the next.
  TLmxImage* image = Image();
  for (const Case& c : cases) {
    ASSERT_TRUE(image->LoadFile(Write(c.file, c.bytes), true)) << c.file;
    // Loading leaves the new bytes in a pending edit; posting is what makes them visible to
    // Stored.
    table->Post();
    EXPECT_EQ(Stored(), Text(c.bytes)) << c.file;
    EXPECT_EQ(image->Provider().Kind, c.kind) << c.file;
    EXPECT_FALSE(image->Picture().Raster.Empty()) << c.file;  // a picture, or a message picture
    if (c.shown) {
      EXPECT_TRUE(image->Picture().Message.empty()) << c.file;
    }
    // The prefix keeps the saved copy apart from the file that was loaded. With the same name the
    // comparison would pass even if nothing had been written.
    const std::string saved = dir.filePath(QStringLiteral("saved_") + QString::fromLatin1(c.file)).toStdString();
    ASSERT_TRUE(image->SaveFile(saved)) << c.file;
    EXPECT_EQ(Read(saved), c.bytes) << c.file;
  }
  // The metafile shows its message; the sound plays through the player.
  ASSERT_TRUE(image->LoadFile(Write("b.wmf", Metafile()), true));
  EXPECT_EQ(image->Picture().Message, image::kMetafileMessage);
  ASSERT_TRUE(image->LoadFile(Write("b.wav", Wave()), true));
  image->Execute(TImageCommand::Play);
  ASSERT_EQ(sound.Played.size(), 1u);
  EXPECT_EQ(sound.Played[0], Wave());
  ASSERT_TRUE(image->LoadFile(Write("c.bmp", Fixture("rgb24.bmp")), true));
  image->Execute(TImageCommand::Play);  // a picture does not play
  // The count is still 1 from the sound played before, so Play on a bitmap did not reach the
  // player.
  EXPECT_EQ(sound.Played.size(), 1u);
}

// A saved picture has the user's modes under any umask; a saved-over one
// keeps its own.
TEST_F(Images, ASavedPictureHasTheUsersModesAndASavedOverOneKeepsItsOwn) {
  TLmxImage* image = Image();
  ASSERT_TRUE(image->LoadFile(Write("a.bmp", Fixture("rgb24.bmp")), true));
  // Keeps the permission bits and drops the file type. A failed stat gives 0, which matches none
  // of the expected modes.
  const auto mode = [](const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  // New files start from 0666 less the umask: 022 leaves 0644 and 077 leaves 0600. The mask goes
  // into the name as a decimal number, giving neu18.bmp and neu63.bmp, so the second round also
  // creates a new file.
  for (const auto& [mask, want] : {std::pair<mode_t, unsigned>{022, 0644}, {077, 0600}}) {
    const std::string file = dir.filePath(QStringLiteral("neu%1.bmp").arg(mask)).toStdString();
    // The umask belongs to the whole process. It is put back before the result is asserted, since
    // a failing ASSERT returns at once and would leave it changed for later tests.
    const mode_t before = ::umask(mask);
    const bool saved = image->SaveFile(file);
    ::umask(before);
    ASSERT_TRUE(saved);
    EXPECT_EQ(mode(file), want) << std::oct << mask;
    // 0640 differs from what either umask gives, so a save that replaced the file with freshly
    // created modes would be noticed.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(image->SaveFile(file));
    EXPECT_EQ(mode(file), 0640u);
  }
}

TEST_F(Images, TheSaveDialogFollowsTheKindAndLoadAsksEmbedOrLink) {
  TLmxImage* image = Image();
  // The answer has three states: true embeds, false links and an empty optional cancels the load.
  image->AskEmbed = [] { return std::optional<bool>(false); };
  const std::string file = Write("logo.jpg", Fixture("rgb.jpg"));
  // Answers are queued before the command that asks for them, because Execute runs the dialog
  // within the call.
  prompts.Expect(QStringList{QString::fromStdString(file)});
  image->Execute(TImageCommand::Load);
  EXPECT_EQ(image->Provider().LinkedFileName, file);
  table->Post();
  EXPECT_EQ(image->Provider().Kind, 6);
  const std::string saved = dir.filePath(QStringLiteral("kopie.jpg")).toStdString();
  prompts.Expect(std::optional<QString>(QString::fromStdString(saved)));
  image->Execute(TImageCommand::Save);
  // The saved copy has the linked file's bytes, so saving works for a linked picture as well as
  // for an embedded one.
  EXPECT_EQ(Read(saved), Fixture("rgb.jpg"));
  // Cancelled: nothing changes.
  image->AskEmbed = [] { return std::optional<bool>(); };
  prompts.Expect(QStringList{QString::fromStdString(Write("x.bmp", Fixture("rgb24.bmp")))});
  image->Execute(TImageCommand::Load);
  // The chosen file was a bitmap, kind 1, so a kind that is still 6 shows that cancelling the
  // embed question left the JPEG in place.
  EXPECT_EQ(image->Provider().Kind, 6);
  // An unknown file: the message, and the field stays.
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(image->LoadFile(Write("x.txt", {'h', 'a', 'l', 'l', 'o'}), true));
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Fehler: Unbekanntes Dateiformat .txt");
  EXPECT_EQ(image->Provider().Kind, 6);
}

// Cut, paste and post are followed by a look at the stored field, so both the clipboard's bytes
// and the database's are checked.
TEST_F(Images, ClipboardKindsRoundTripAndTextAlonePastesNothing) {
  TLmxImage* image = Image();
  struct Case { const char* file; Bytes bytes; ui::TClipFormat format; };
  const Case cases[] = {{"a.bmp", Fixture("rgb24.bmp"), ui::TClipFormat::Bitmap},
                        {"a.wmf", Metafile(), ui::TClipFormat::Metafile},
                        {"a.wav", Wave(), ui::TClipFormat::Wave}};
  for (const Case& c : cases) {
    ASSERT_TRUE(image->LoadFile(Write(c.file, c.bytes), true));
    table->Post();
    image->Execute(TImageCommand::Cut);
    EXPECT_EQ(clipboard.Bytes(c.format), c.bytes) << c.file;
    // Cut empties the field in a pending edit. Without this post Stored would still read the old
    // bytes.
    table->Post();
    EXPECT_EQ(Stored(), "") << c.file;
    image->Execute(TImageCommand::Paste);
    table->Post();
    EXPECT_EQ(Stored(), Text(c.bytes)) << c.file;
  }
  // Other pictures go to the clipboard as a bitmap of what is shown.
  ASSERT_TRUE(image->LoadFile(Write("a.gif", Fixture("interlaced.gif")), true));
  image->Execute(TImageCommand::Copy);
  const Bytes bitmap = clipboard.Bytes(ui::TClipFormat::Bitmap);
  // A GIF has no clipboard format of its own here, so the copied bytes are recognised as a bitmap
  // although the field holds a GIF.
  EXPECT_EQ(image::SniffKind(bitmap), image::kKindBitmap);
  table->Post();
  clipboard.SetText(QStringLiteral("nur Text"));
  image->Execute(TImageCommand::Paste);
  table->Post();
  // The field must still hold the GIF's original bytes; had the paste taken something from the
  // clipboard, the comparison would differ.
  EXPECT_EQ(Stored(), Text(Fixture("interlaced.gif")));
}

TEST_F(Images, DamagedPicturesShowAMessagePicture) {
  TLmxImage* image = Image();
  window.resize(300, 300);
  window.show();
  for (const char* name : {"rgb.jpg", "interlaced.gif", "rgb24.bmp", "p8.pcx"}) {
    Bytes cut = Fixture(name);
    // Keeps the first third of the file, so its beginning is intact while later data is lost.
    // LoadFile still has to accept it, and the damage shows in the picture's status.
    cut.resize(cut.size() / 3);
    ASSERT_TRUE(image->LoadFile(Write(name, cut), true)) << name;
    // A cut PCX still decodes (its rows are read as far as they go).
    if (std::string_view(name) != "p8.pcx") {
      EXPECT_NE(image->Picture().Status, image::TImageStatus::Ok) << name;
    }
    EXPECT_FALSE(image->Picture().Raster.Empty()) << name;
    // grab runs the control's painting code at once, so a fault there appears in this round and
    // not at some later repaint.
    image->grab();  // painted without a fault
  }
  // A bitmap whose header claims a huge size.
  Bytes huge = Fixture("rgb24.bmp");
  // A bitmap header keeps the width from byte 18 and the height from byte 22, low byte first.
  // Three bytes of FF make the width at least 16,777,215 and three of 7F the height at least
  // 8,355,711; at three bytes per pixel that is far beyond 32 bits.
  huge[18] = huge[19] = huge[20] = 0xFF;
  huge[22] = huge[23] = huge[24] = 0x7F;
  ASSERT_TRUE(image->LoadFile(Write("huge.bmp", huge), true));
  EXPECT_NE(image->Picture().Status, image::TImageStatus::Ok);
  image->grab();
}

// Follows one logo with embedded bytes and one linked to a file, then uses the second to switch
// between file name and data field. Neither has a data source in its context at the start.
TEST_F(Images, LogosAndTheFileNameMember) {
  forms::TLmxLogoField logo;
  logo.Name = "Logo";
  logo.PictureKind = forms::kPictureEmbedded;
  logo.Format = "jpg";
  logo.PictureBytes = Fixture("rgb.jpg");
  logo.ShowMode = 1;
  logo.Action = {2, "'https://example.org'"};
  logo.Right = 300;
  logo.Bottom = 300;
  TCreateContext c{unit};
  c.Owner = &window;
  c.Parent = &window;
  c.Errors = &errors;
  auto* image = dynamic_cast<TLmxImage*>(CreateMaskControl(logo, c));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->ShowMode(), ismStretch);  // written as 1, read back as 2
  EXPECT_EQ(image->ActionType(), atUrl);
  EXPECT_EQ(image->cursor().shape(), Qt::PointingHandCursor);
  // A logo that is not bound to a field has no context menu.
  EXPECT_EQ(image->ContextMenu(), nullptr);
  forms::TLmxLogoField back;
  image->WriteProperties(back);
  // The embedded bytes come back as they were read, without being encoded again from the decoded
  // picture.
  EXPECT_EQ(back.PictureBytes, logo.PictureBytes);
  EXPECT_EQ(back.PictureKind, forms::kPictureEmbedded);
  EXPECT_EQ(back.Action.Kind, 2);
  EXPECT_EQ(back.ShowMode, 2);

  // Linked to a file that is missing: no picture, no message.
  forms::TLmxLogoField linked;
  linked.Name = "Logo2";
  linked.PictureKind = forms::kPictureLinked;
  linked.FileName = dir.filePath(QStringLiteral("fehlt.bmp")).toStdString();
  auto* missing = dynamic_cast<TLmxImage*>(CreateMaskControl(linked, c));
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->Picture().Raster.Empty());
  EXPECT_TRUE(prompts.Prompts().empty());
  // The linked logo was given no action, so its cursor stays an arrow where the first logo's
  // became a hand.
  EXPECT_EQ(missing->cursor().shape(), Qt::ArrowCursor);

  // Member 16 loads the file and keeps its name.
  TUserStack frame;
  const std::string file = Write("neu.bmp", Fixture("rgb24.bmp"));
  // A member write takes its value from entry 2 and a member read leaves its answer in entry 0.
  // The path is widened character by character, which holds for plain ASCII paths.
  SetWideBuffer(frame.Entries[2].Text, std::u16string(file.begin(), file.end()).c_str());
  // Starts at -1 so that the 0 expected below must have been set by InvokeMember.
  int16_t result = -1;
  missing->InvokeMember(kMemberWrite, 16, result, frame);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(missing->Picture().Raster.Empty());
  missing->InvokeMember(kMemberRead, 16, result, frame);
  EXPECT_EQ(WideBufferText(frame.Entries[0].Text), std::u16string(file.begin(), file.end()));
  SetWideBuffer(frame.Entries[0].Text, nullptr);
  SetWideBuffer(frame.Entries[2].Text, nullptr);

  // A data field clears a logo's file name and picture; a file name unbinds.
  missing->SetDataField("Bild");
  EXPECT_EQ(missing->FileName(), "");
  // The context menu follows the binding: it appears with the data field and is gone again once a
  // file name removes it.
  EXPECT_NE(missing->ContextMenu(), nullptr);
  missing->SetFileName(file);
  EXPECT_EQ(missing->DataField(), "");
  EXPECT_EQ(missing->ContextMenu(), nullptr);
}

TEST_F(Images, TheBoundElementComesBack) {
  TLmxImage* image = Image();
  forms::TLmxPictureField back;
  image->SetOnClickAction("Zeigen");
  image->WriteProperties(back);
  EXPECT_EQ(back.FieldName, "Bild");
  EXPECT_EQ(back.ClickAction.Kind, 1);
  EXPECT_EQ(back.ClickAction.Text, "Zeigen");
  EXPECT_EQ(back.OnChange.Kind, 0);
  // The qualified name joins the table behind the data source with the field, here KUNDEN and
  // Bild.
  EXPECT_EQ(image->GetQualifiedDataField(), "KUNDEN.Bild");
  // The new element lives until the end of this whole expression, so the plain pointer from get()
  // is still valid for the cast.
  EXPECT_EQ(dynamic_cast<forms::TLmxPictureField*>(image->CreateElement().get()) != nullptr, true);
  // The menu's states come from the update handler.
  image->UpdateActions();
  const QList<QAction*> actions = image->ContextMenu()->actions();
  // The eleven actions include the separators, so the indexes match the caption list: 1 is copy, 2
  // paste, 8 info and 9 play. The check stops the test before a shorter menu is indexed.
  ASSERT_EQ(actions.size(), 11);
  EXPECT_FALSE(actions[1]->isEnabled());  // nothing to copy
  // Paste is enabled although this test has put nothing on the clipboard; its state rests on
  // whether the field can be edited.
  EXPECT_TRUE(actions[2]->isEnabled());
  EXPECT_FALSE(actions[9]->isEnabled());
  data::TCvdBlobProvider* shown = nullptr;
  image->ShowInfo = [&shown](data::TCvdBlobProvider& p) { shown = &p; };
  actions[8]->trigger();
  // Comparing addresses shows that the callback receives the image's own provider and not a copy.
  EXPECT_EQ(shown, &image->Provider());
}

}  // namespace
}  // namespace cvd::controls
