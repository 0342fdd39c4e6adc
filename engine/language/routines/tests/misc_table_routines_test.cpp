// The column routines of the miscellaneous group on a real table of a
// session double, compiled from text by the production language: blobs embedded,
// linked and copied out (their kind words checked in the stored bytes and
// through the storage's own type query after a reopen), memos read, written
// and run, Enum names, column sums and sound.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/testing/language_table_session.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/routines/misc_routines.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/blob_kind.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/language/io/session_texts.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Drives blob, memo, sum, Enum and sound routines as source text against one small table on disk.
// SetUp builds the table, opens it in the session and leaves the accessor on record 1. A test then
// compiles an expression with that table as primary, evaluates it into the shared `value`, and
// compares the result with what the accessor or an output file holds. Text passes through Run,
// either directly when an error code is expected or through Value when evaluation must succeed.
// The numbers here follow the column order in CreateMedia and must change with it.
enum : uint16_t { kName = 1, kNotiz = 2, kText = 3, kBild = 4, kMenge = 5, kPreis = 6, kAnzahl = 7, kFarbe = 8 };

// The solver and accessor are plain pointers obtained from the session, so they must not be used
// once the session or the relation behind them is gone.
class MiscTableRoutines : public TLanguageTableTest<TCvdRuntimeLanguageFactory> {
 protected:

  void SetUp() override {
    TLanguageTableTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be
    // checked here before session_ is used.
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(CreateMedia());
    media_ = session_->OpenTableRelation("Media.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(media_, 0);
    solver_ = dynamic_cast<TCvdCoreSolver*>(session_->GetSolver());
    ASSERT_NE(solver_, nullptr);
    solver_->Running = true;
    accessor_ = session_->GetAccessor(media_);
    ASSERT_NE(accessor_, nullptr);
    // Two records: the routines work on the first.
    for (const char* name : {"eins", "zwei"}) {
      ASSERT_EQ(accessor_->NewRecord(), 0);
      // Just the name is filled in; tests that need numbers, memos or blobs write them first.
      ASSERT_EQ(accessor_->SetAsString(kName, name, false), 0);
      ASSERT_EQ(accessor_->Post(), 0);
    }
    ASSERT_EQ(accessor_->First(), 0);
  }

  void CreateMedia() {
    // A separate session creates the table and is destroyed on return, before session_ opens the
    // file.
    TTableSession maker(dir_.EngineName(), 7802);
    ASSERT_EQ(maker.Create("Media.dat", 4,
                           {{"Name", ctString, 20, 0, ""},
                            {"Notiz", ctMemo, 0, 0, ""},
                            {"Text", ctWideMemo, 0, 0, ""},
                            {"Bild", ctBlob, 0, 0, ""},
                            {"Menge", ctLongInt, 0, 0, ""},
                            {"Preis", ctFloat, 0, 0, ""},
                            {"Anzahl", ctSmallInt, 0, 0, ""},
                            {"Farbe", ctEnum, 0, 0, "Rot,Gr\xFCn,Blau"}}),
              0);
  }

  // Compiles Text with Media as the primary table and runs it: the error.
  uint16_t Run(std::u16string_view text, uint8_t mode = 3) {
    // A compile failure is reported without stopping, so evaluation still follows. Expected errors
    // in these tests are therefore evaluation errors, from text that compiled.
    std::string code;
    TCvdRelationSet used{};
    const int16_t rc = session_->Services().Coder()->Compile(0, static_cast<uint16_t>(media_),
                                                             code, used, text);
    EXPECT_EQ(rc, 0) << session_->Services().GetErrorMessage();
    // Clears the previous result, so a run that yields nothing cannot pass on an old value.
    ClearVariant(value);
    int32_t position = 1;
    uint16_t level = 0;
    return solver_->Evaluate(0, code, position, mode, value, level);
  }
  // Returns a reference to the fixture's `value`, which the next Run overwrites; read the result
  // before evaluating again.
  const TCvdVariant& Value(std::u16string_view text) {
    EXPECT_EQ(Run(text), 0) << os::WideToAnsi(text) << " " << os::WideToAnsi(solver_->ErrorText());
    return value;
  }
  std::string File(const std::string& name) const { return os::EngineName(dir_.Native(name)); }
  std::u16string Quoted(const std::string& name) const {
    return u"'" + os::AnsiToWide(File(name)) + u"'";
  }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps \r\n and the byte counts exact; the stream closes on return, so the
    // routine under test sees the whole file.
    std::ofstream out(dir_.Native(name), std::ios::binary);
    out << bytes;
  }
  std::string ReadFile(const std::string& name) const {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(dir_.Native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The blob of record 1 as the table stores it, read through a fresh
  // accessor position.
  std::string StoredBlob() {
    // Leaves the accessor on record 1, so callers must not count on their earlier position
    // afterwards.
    EXPECT_EQ(accessor_->GotoRecord(1), 0);
    std::string blob;
    EXPECT_EQ(accessor_->ReadBlob(kBild, blob, -1), 0);
    return blob;
  }

  int16_t media_ = 0;
  TCvdCoreSolver* solver_ = nullptr;
  TCvdAccessor* accessor_ = nullptr;
  TCvdVariant value;
};

// EmbedBlob runs here inside an edit the test opens, and the test posts it before looking at the
// stored bytes.
TEST_F(MiscTableRoutines, EmbeddedBlobStoresItsKindWordAndCopiesOutExactly) {
  const std::string picture = "BM\x01\x02\x03\x04\x05\x06\x07\x08";  // ten bytes
  WriteFile("x.bmp", picture);
  ASSERT_EQ(accessor_->Edit(), 0);
  EXPECT_EQ(Value(u"EmbedBlob(Bild, " + Quoted("x.bmp") + u")").AsInteger(), 10);
  EXPECT_EQ(Value(u"BlobSize(Bild)").AsInteger(), 10);
  ASSERT_EQ(accessor_->Post(), 0);
  const std::string blob = StoredBlob();
  // Two bytes of kind word plus the ten of the picture; BlobSize above counts the picture alone.
  ASSERT_EQ(blob.size(), 12u);
  // The explicit length 2 is needed because the literal contains a zero byte, at which the string
  // would otherwise end.
  EXPECT_EQ(blob.substr(0, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(blob.substr(2), picture);
  EXPECT_EQ(Value(u"CopyBlob(Bild, " + Quoted("kopie.bmp") + u")").AsInteger(), 0);
  EXPECT_EQ(ReadFile("kopie.bmp"), picture);
  // A format given beats the extension: kind word 2 * 6.
  WriteFile("bild.dat", "JPGDATA");
  ASSERT_EQ(accessor_->Edit(), 0);
  EXPECT_EQ(Value(u"EmbedBlob(Bild, " + Quoted("bild.dat") + u", 6)").AsInteger(), 7);
  ASSERT_EQ(accessor_->Post(), 0);
  EXPECT_EQ(BlobKindOf(StoredBlob()), 12);
  EXPECT_EQ(accessor_->GetBlobType(kBild), 12);
  // Unknown formats and missing files: error 111 with the name.
  EXPECT_EQ(Run(u"EmbedBlob(Bild, " + Quoted("bild.dat") + u")"), kErrBlobOpen);
  // The error text carries the engine form of the path, the same form Quoted put into the source.
  EXPECT_EQ(solver_->ErrorText(), os::AnsiToWide(File("bild.dat")));
  EXPECT_EQ(Run(u"EmbedBlob(Bild, " + Quoted("fehlt.gif") + u")"), kErrBlobOpen);
  EXPECT_EQ(Run(u"EmbedBlob(Bild, " + Quoted("x.bmp") + u", 9)"), kErrBlobOpen);
  // The probe stores nothing.
  EXPECT_EQ(static_cast<int16_t>(Run(u"EmbedBlob(Bild, " + Quoted("x.bmp") + u")", 0)), -1);
  // Still the 12 posted above: neither the failed calls nor the probe replaced the blob.
  EXPECT_EQ(BlobKindOf(StoredBlob()), 12);
}

// No Edit or Post surrounds LinkBlob here, yet the link is still there after the relation is
// closed and reopened.
TEST_F(MiscTableRoutines, LinkedBlobStoresTheNameAndItsKindWordSurvivesAReopen) {
  EXPECT_EQ(Value(u"LinkBlob(Bild, 'x.bmp')").AsInteger(), 0);
  // Nine bytes: kind word 1, the name length 5 as a second word, then the five characters. A
  // linked kind is one below the embedded kind of the same format, here 1 against 2.
  EXPECT_EQ(StoredBlob(), std::string("\x01\x00\x05\x00x.bmp", 9));
  // The name is stored as given; GetLinkedFile expands it against the table's directory.
  EXPECT_EQ(Value(u"GetLinkedFile(Bild)").Text(),
            os::AnsiToWide(ExpandRelativePath(os::EngineName(dir_.Native()), "x.bmp")));
  // The linked file is what CopyBlob copies out.
  WriteFile("x.bmp", "BMverknuepft");
  EXPECT_EQ(Value(u"CopyBlob(Bild, " + Quoted("aus.bmp") + u")").AsInteger(), 0);
  EXPECT_EQ(ReadFile("aus.bmp"), "BMverknuepft");
  EXPECT_EQ(Value(u"LinkBlob(Bild, 'ton.wav')").AsInteger(), 0);
  // LinkBlob hands back the error as its value while evaluation succeeds, hence Value here;
  // EmbedBlob fails the evaluation itself and is checked with Run.
  EXPECT_EQ(Value(u"LinkBlob(Bild, 'ohne.xyz')").AsInteger(), kErrBlobOpen);
  EXPECT_EQ(Value(u"LinkBlob(Bild, 'ohne.xyz', 4)").AsInteger(), 0);
  // The storage's own type query reads the kind word after a reopen.
  ASSERT_EQ(session_->CloseRelation(media_, false, true), 0);
  media_ = session_->OpenTableRelation("Media.dat", u"", 0x0F, true, false, false);
  ASSERT_GT(media_, 0);
  // The earlier accessor belonged to the closed relation, so it is fetched again under the new
  // handle.
  accessor_ = session_->GetAccessor(media_);
  ASSERT_EQ(accessor_->GotoRecord(1), 0);
  EXPECT_EQ(accessor_->GetBlobType(kBild), LinkedBlobKind(bfMetafile));
  EXPECT_EQ(LinkedBlobName(StoredBlob()), "ohne.xyz");
  // No current record: 105.
  accessor_->ClearPosition();
  EXPECT_EQ(Value(u"LinkBlob(Bild, 'x.bmp')").AsInteger(), kErrRecordLocked);
}

TEST_F(MiscTableRoutines, ColumnRoutinesCheckTheColumnType) {
  const std::pair<std::u16string, uint16_t> cases[] = {
      {u"MemoStr(Bild)", kErrMemoExpected},    {u"MemoLen(Name)", kErrMemoExpected},
      {u"CopyMemo(Menge, 'x')", kErrMemoExpected}, {u"BlobSize(Notiz)", kErrBlobExpected},
      {u"CopyBlob(Text, 'x')", kErrBlobExpected},  {u"ClearBlob(1)", kErrBlobExpected},
  };
  for (const auto& [text, error] : cases) {
    // Run, not Value, because a wrong column type fails the evaluation. A wide memo counts as no
    // blob, and neither does a plain number.
    EXPECT_EQ(Run(text), error) << os::WideToAnsi(text);
  }
}

TEST_F(MiscTableRoutines, MemosAreReadWrittenAndCopied) {
  WriteFile("notiz.txt", "Zeile 1\r\nZeile 2");
  EXPECT_EQ(Value(u"ReadMemo(Notiz, " + Quoted("notiz.txt") + u", 1)").AsInteger(), 0);
  EXPECT_EQ(accessor_->State(), TCvdAccessor::kBrowse);  // the edit begun was posted
  EXPECT_EQ(Value(u"MemoStr(Notiz, 0)").Text(), u"Zeile 1\r\nZeile 2");
  EXPECT_EQ(Value(u"MemoStr(Notiz, 5)").Text(), u"Zeile");
  // 7 + 2 + 7 = 16: the line break counts as two characters.
  EXPECT_EQ(Value(u"MemoLen(Notiz)").AsInteger(), 16);
  // Mode 0 appends to what is there.
  EXPECT_EQ(Value(u"ReadMemo(Notiz, " + Quoted("notiz.txt") + u")").AsInteger(), 0);
  // 16 + 16 = 32, so appending adds no separator between the old and the new text.
  EXPECT_EQ(Value(u"MemoLen(Notiz)").AsInteger(), 32);
  EXPECT_EQ(Value(u"ReadMemo(Notiz, " + Quoted("fehlt.txt") + u", 1)").AsInteger(),
            kErrFileNotFound);
  EXPECT_EQ(accessor_->State(), TCvdAccessor::kBrowse);  // the failed edit was cancelled
  EXPECT_EQ(Value(u"MemoLen(Notiz)").AsInteger(), 32);
  // The probe reads nothing and writes nothing.
  EXPECT_EQ(static_cast<int16_t>(Run(u"MemoStr(Notiz)", 0)), -1);  // marked run-time
  EXPECT_EQ(value.Text(), u"");

  // A wide memo holds characters beyond 8 bits; Length 0 is the whole.
  const std::u16string wide = u"Gr\u00FC\u00DFe \u03A9 " + std::u16string(300, u'w');
  ASSERT_EQ(accessor_->Edit(), 0);
  ASSERT_EQ(accessor_->SetWideMemo(kText, wide), 0);
  ASSERT_EQ(accessor_->Post(), 0);
  EXPECT_EQ(Value(u"MemoStr(Text, 0)").Text(), wide);
  // Without a Length the result stops at 255 characters; the whole memo has 8 + 300 = 308.
  EXPECT_EQ(Value(u"MemoStr(Text)").Text(), wide.substr(0, 255));
  EXPECT_EQ(Value(u"MemoLen(Text)").AsInteger(), static_cast<int64_t>(wide.size()));

  EXPECT_EQ(Value(u"CopyMemo(Notiz, " + Quoted("aus.txt") + u")").AsInteger(), 0);
  EXPECT_EQ(ReadFile("aus.txt"), "Zeile 1\r\nZeile 2Zeile 1\r\nZeile 2");
  // The name RAMTEXT sends the memo to the session's in-memory text instead of a file.
  EXPECT_EQ(Value(u"CopyMemo(Notiz, 'RAMTEXT')").AsInteger(), 0);
  EXPECT_EQ(LanguageTexts(session_->Services()).Text.Text(), u"Zeile 1\r\nZeile 2Zeile 1\r\nZeile 2");
  EXPECT_EQ(Value(u"CopyMemo(Notiz, " + Quoted("kein/ordner/x.txt") + u")").AsInteger() != 0,
            true);
}

TEST_F(MiscTableRoutines, ExecProgRunsAMemo) {
  std::u16string ran;
  solver_->OnRunProgram = [&](std::u16string_view text) {
    // Copies the text, since the view need not outlive the call.
    ran = text;
    return int16_t{3};
  };
  WriteFile("prog.txt", "x := 1\r\ny := 2");
  ASSERT_EQ(Value(u"ReadMemo(Notiz, " + Quoted("prog.txt") + u", 1)").AsInteger(), 0);
  EXPECT_EQ(Value(u"ExecProg(Notiz)").AsInteger(), 3);
  EXPECT_EQ(ran, u"x := 1\r\ny := 2");
  // The handler captures the local `ran` by reference and must be removed before that goes out of
  // scope.
  solver_->OnRunProgram = nullptr;
}

TEST_F(MiscTableRoutines, SumsSoundsAndSessionFacts) {
  ASSERT_EQ(accessor_->Edit(), 0);
  ASSERT_EQ(accessor_->SetAsString(kMenge, "7", false), 0);
  ASSERT_EQ(accessor_->SetAsString(kPreis, "2.5", false), 0);
  ASSERT_EQ(accessor_->SetAsString(kAnzahl, "-1", false), 0);
  ASSERT_EQ(accessor_->Post(), 0);
  // Name, memos and the blob are skipped without counting.
  EXPECT_DOUBLE_EQ(Value(u"FSum(Name, 2)").AsFloat(), 9.5);
  // Asking for more columns than exist is no error: 7 + 2.5 - 1 = 8.5.
  EXPECT_DOUBLE_EQ(Value(u"FSum(Name, 10)").AsFloat(), 8.5);
  EXPECT_DOUBLE_EQ(Value(u"FSum(Preis, 1)").AsFloat(), 2.5);

  // An Enum column alone shows the name of its value; in a larger
  // expression it is a number like any other.
  ASSERT_EQ(accessor_->Edit(), 0);
  ASSERT_EQ(accessor_->SetAsString(kFarbe, "Gr\xFCn", false), 0);
  ASSERT_EQ(accessor_->Post(), 0);
  EXPECT_EQ(Value(u"Str(Farbe)").Text(), u"Gr\u00FCn");
  // Grün is the second name in the list, so its number is 2 and the sum 3.
  EXPECT_EQ(Value(u"Str(Farbe + 1)").Text(), u"3");
  ASSERT_NE(solver_->CurrentDbContext(), nullptr);
  EXPECT_EQ(Value(u"FileNo").AsInteger(), solver_->CurrentDbContext()->Primary());
  EXPECT_GE(Value(u"MaxFile").AsInteger(), media_);
  EXPECT_EQ(Value(u"FindTable('Media')").AsInteger(), media_);
  // Media is no relation table: RelIndex answers 0, MarkRel refuses it.
  const std::u16string handle = os::AnsiToWide(std::to_string(media_));
  EXPECT_EQ(Value(u"RelIndex(" + handle + u", 1)").AsInteger(), 0);
  EXPECT_EQ(Run(u"MarkRel(" + handle + u", " + handle + u")"), kErrBadTableName);
  // In the type probe the same call succeeds, as the table is not refused until execution.
  EXPECT_EQ(Run(u"MarkRel(" + handle + u", " + handle + u")", 0), 0);

  // Sound: a linked wave file (kind 5) and an embedded one (kind 6).
  struct TPlayer final : ICvdSoundPlayer {
    bool PlayFile(std::string_view name) override {
      played = "file " + std::string(name);
      return true;
    }
    bool PlayData(std::string_view data) override {
      played = "data " + std::string(data);
      // Returning false lets the test see how a player's refusal is reported.
      return false;
    }
    std::string played;
  } player;
  ASSERT_EQ(Value(u"LinkBlob(Bild, 'klang.wav')").AsInteger(), 0);
  EXPECT_EQ(Value(u"PlaySound(Bild)").AsInteger(), -2);  // nobody plays
  solver_->Registry().SetSoundPlayer(&player);
  EXPECT_EQ(Value(u"PlaySound(Bild)").AsInteger(), 0);
  // The player receives the name as stored, without the table's directory.
  EXPECT_EQ(player.played, "file klang.wav");
  WriteFile("ton.wav", "RIFF");
  ASSERT_EQ(accessor_->Edit(), 0);
  ASSERT_EQ(Value(u"EmbedBlob(Bild, " + Quoted("ton.wav") + u")").AsInteger(), 4);
  ASSERT_EQ(accessor_->Post(), 0);
  // The refusal gives -2, the same answer as with no player set; the data arrives without its kind
  // word.
  EXPECT_EQ(Value(u"PlaySound(Bild)").AsInteger(), -2);
  EXPECT_EQ(player.played, "data RIFF");
  ASSERT_EQ(Value(u"LinkBlob(Bild, 'bild.gif')").AsInteger(), 0);
  EXPECT_EQ(Value(u"PlaySound(Bild)").AsInteger(), 0);
  // The registry holds a pointer to the local player, so it is reset before the player is
  // destroyed.
  solver_->Registry().SetSoundPlayer(nullptr);
  ASSERT_EQ(accessor_->Edit(), 0);
  EXPECT_EQ(Value(u"ClearBlob(Bild)").AsInteger(), 0);
  ASSERT_EQ(accessor_->Post(), 0);
  // Clearing removes the kind word too, leaving no bytes at all.
  EXPECT_EQ(StoredBlob(), "");
}

}  // namespace
}  // namespace cvd::test
