// ":System" in a real session: its member table, its members called from
// module text (texts, files, key files, drives, pauses, tables and SQL) and,
// called directly, the statuses and the neutral answers of a trial run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/session/services.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "modules/objects/system_object.h"
#include "modules/objects/tests/system_fixture.h"
#include "platform/os/file.h"
#include "platform/os/os_error.h"

namespace cvd::test {
namespace {

namespace fs = std::filesystem;

// The member table as the class documents it: id, name, German name,
// required count, result type, parameter text.
struct TExpectedMember {
  int Id;
  const char* Name;
  const char* AltName;
  // The number of arguments a call must supply. It can be lower than the number of declared
  // parameters: OpenDB declares four and requires three.
  int Required;
  const char* Result;
  const char* Parameters;
};
// The ids run from 1 to 38 without a gap, and the table test relies on it when it indexes the
// declarations by id minus one. Some names are split in two literals after a \x escape because the
// escape would swallow following letters that are hex digits, such as the "c" in "chste" or the
// "f" in "ffne"; where an "h" or "s" follows, no split is needed.
const TExpectedMember kExpected[] = {
    {1, "CloseFindFile", "FindenBeenden", 0, "", ""},
    {2, "FindFirstFile", "ErsteDateiFinden", 8, "Integer", "Mask, AttrMask: string; var FileName: string; var FileSize: Integer; var FileDate: Date; var FileTime: Time; var Attr, Folder: string"},
    {3, "FindNextFile", "N\xE4" "chsteDateiFinden", 6, "Integer", "var FileName: string; var FileSize: Integer; var FileDate: Date; var FileTime: Time; var Attr, Folder: string"},
    {4, "ImportOdbcJetztImLmxFrame", "ImportOdbcJetztImLmxFrame", 2, "Integer", "Tabelle: Integer; Datenquelle, Benutzername, Passwort, SqlAbfrage: string"},
    {5, "GetOdbcError", "GibOdbcFehler", 4, "Integer", "ErrorClass: Integer; var OdbcError, NativeError: Integer; var ErrorMsg: string"},
    {6, "XXXAssigned", "XXXZugewiesen", 1, "Integer", "Objekt: Object"},
    {7, "SetNumberFormats", "SetzeZahlenFormate", 3, "", "Numerical, Date, Time: Integer"},
    {8, "CheckMemos", "MemosPr\xFC" "fen", 1, "Integer", "Tabelle: Integer"},
    {9, "OpenDB", "\xD6" "ffneDB", 3, "Integer", "Dateiname, Passwort: string; Code, Zugriffsrechte: Integer"},
    {10, "CloseDB", "Schlie\xDF" "eDB", 1, "Integer", "Tabelle: Integer"},
    {11, "StrAdd", "StrAdd", 2, "string", "Zeichenkette1,Zeichenkette2: string"},
    {12, "StrComp", "StrComp", 2, "Real", "Zeichenkette1,Zeichenkette2: string"},
    {13, "IncField", "IncField", 2, "", "Tabelle: Integer; FeldNr: Integer"},
    {14, "GetIdent", "GetIdent", 2, "string", "DateiName, EintragName: string"},
    {15, "FirstMark", "FirstMark", 1, "Integer", "Tabelle: Integer"},
    {16, "NextMark", "NextMark", 2, "Integer", "Tabelle, DatensatzNummer: Integer"},
    {17, "FileMode", "FileMode", 1, "string", "Tabelle: Integer"},
    {18, "FirstDir", "FirstDir", 2, "string", "Suchmuster, Attribute: string"},
    {19, "NextDir", "NextDir", 0, "string", ""},
    {20, "Flush", "Flush", 0, "Integer", ""},
    {21, "TestField", "TestField", 0, "Integer", "Tabelle, FeldNr: Integer"},
    {22, "NewGuidXXX", "NewGuidXXX", 0, "Integer", ""},
    {23, "StrToDateTimeXXX", "StrInZeitstempelXXX", 1, "DateTime", "ZeitString: string"},
    {24, "UtcToLocal", "UtcInLokal", 1, "DateTime", "UTCZeit: DateTime"},
    {25, "LocalToUtc", "LokalInUtc", 1, "DateTime", "LokalZeit: DateTime"},
    {26, "GetDrive", "GetDrive", 1, "Integer", "Drive: Integer"},
    {27, "Sleep", "Pause", 1, "", "Delay: Integer"},
    {28, "XXXMakeTime", "XXXMachZeit", 1, "Time", "Stunde, Minute, Sekunde, Millisekunde: Integer"},
    {29, "XXXMakeDate", "XXXMachDatum", 1, "Date", "Jahr, Monat, Tag: Integer"},
    {30, "XXXMakeDateTime", "XXXMachZeitstempel", 1, "DateTime", "Jahr, Monat, Tag, Stunde, Minute, Sekunde, Millisekunde: Integer"},
    {31, "OpenSQL", "\xD6" "ffneSQL", 1, "Integer", "Command: string"},
    {32, "ExecSQL", "SQLAusf\xFChren", 1, "Integer", "Command: string"},
    {33, "DelTable", "L\xF6scheTabelle", 1, "Integer", "TabellenName: string; Password: string; Code: Integer"},
    {34, "XXXErr", "XXXErr", 0, "Exception", ""},
    {35, "DiskFree", "DiskFree", 1, "Integer", "Disk: Integer"},
    {36, "CheckDatabase", "CheckDatabase", 0, "Integer", ""},
    {37, "Rename", "Rename", 2, "Integer", "OldFileName, NewFileName: String"},
    {38, "CopyFile", "CopyFile", 2, "Integer", "SrcFileName, DstFileName: String"},
};

// Binary mode keeps line ends as given, which the key-file test with its CR LF text needs. The
// stream is closed on return, so the content is on file before the next step reads it.
void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A frame: result slot, object handle, then the arguments.
struct TFrame {
  // Init must run before the first push, which the constructor takes care of. A test pushes the
  // result slot, then the handle, then the arguments in declared order, and after Invoke reads
  // entry 0 with the reader that fits the kind of slot it pushed.
  TUserStackBuilder Builder;
  TFrame() { Builder.Init(); }
  TUserStack& Stack() { return Builder.Stack(); }
  int64_t Result() { return Stack().Entries[0].Integer; }
  double RealResult() { return Stack().Entries[0].Real; }
  std::u16string TextResult() { return WideBufferText(Stack().Entries[0].Text); }
};

class SystemObject : public TSystemObjectFixture {
 protected:
  // Builds a new object at each call. A test that counts on something kept between calls, such as
  // the number of open searches, has to hold on to one object.
  TSystemMelloObject Object() {
    return TSystemMelloObject(static_cast<uint16_t>(handle_), ObjectClasses().IndexOfName(":System"));
  }
  // A table made and filled through SQL, left closed.
  void MakeTable() {
    // The first record holds a value in each column and the second holds zeros and a NULL. The
    // helper returns void because ASSERT_EQ leaves the function with a plain return; a failure
    // here therefore ends MakeTable but not the test that called it.
    ASSERT_EQ(Run("var r = ExecSQL(\"CREATE TABLE parts (nr INTEGER, qty FLOAT, label VARCHAR(20), "
                  "born DATE)\")\n"
                  "r := ExecSQL(\"INSERT INTO parts VALUES (1, 2.5, 'bolt', DATE '2024-01-02')\")\n"
                  "r := ExecSQL(\"INSERT INTO parts VALUES (0, 0.0, '', NULL)\")\n"
                  // What the statements left open goes: OpenDB opens afresh.
                  "r := CloseDB(-1)\n"),
              0)
        << compiler_->ErrorArgument();
  }
};

TEST_F(SystemObject, TheMemberTableHoldsTheDeclaredRecords) {
  const TMelloObjectClass* cls = ObjectClasses().GetClass(ObjectClasses().IndexOfName(":System"));
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(cls->ParentName().empty());
  ASSERT_EQ(cls->MemberCount(), 38);
  ASSERT_EQ(SystemMemberDeclarations().size(), 38u);
  for (const TExpectedMember& e : kExpected) {
    TMemberAttributes m;
    ASSERT_TRUE(cls->GetMember(e.Id, m)) << e.Name;
    // Checks two views of one member: the class record m as the session registered it, and the
    // declaration d it is described by. The declarations start at index 0 and the ids at 1.
    const ScriptFunctionDecl& d = SystemMemberDeclarations()[static_cast<size_t>(e.Id - 1)];
    EXPECT_EQ(m.Number, e.Id);
    EXPECT_EQ(m.Name, e.Name);
    EXPECT_EQ(m.AltName, e.AltName);
    EXPECT_EQ(m.MinArgs, e.Required) << e.Name;
    // Compared as C strings, because EXPECT_EQ on two const char pointers would compare addresses.
    EXPECT_STREQ(d.Parameters, e.Parameters);
    EXPECT_STREQ(d.ResultType, e.Result);
    EXPECT_EQ(d.Flags, 0);
    EXPECT_FALSE(m.Flag1 || m.Flag3);
    // Entry 0 of a signature is the result and the parameters follow from entry 1. A member
    // declared without a result type must have type 0 there.
    EXPECT_EQ(m.Signature[0].Type, std::string_view(e.Result).empty() ? 0 : TypeFromName(e.Result)) << e.Name;
    EXPECT_FALSE(m.Description.empty());
  }
  // FindFirstFile: two value parameters, then six variables.
  TMemberAttributes find;
  ASSERT_TRUE(cls->GetMember(2, find));
  // Eight parameters and the result make nine entries. Entry 1 is Mask, passed by value with mode
  // 0; entry 3 is FileName, a var parameter with mode 2; entries 5 and 6 are FileDate and
  // FileTime.
  ASSERT_EQ(find.Signature.size(), 9u);
  EXPECT_EQ(find.Signature[1].Mode, 0);
  EXPECT_EQ(find.Signature[3].Mode, 2);
  EXPECT_EQ(find.Signature[5].Type, mtDate);
  EXPECT_EQ(find.Signature[6].Type, mtTime);
}

TEST_F(SystemObject, MembersWithoutImplementationAndUnknownNumbersAnswer128) {
  TSystemMelloObject object = Object();
  // The first six numbers are declared in the member table but still answer -128, the same as 39
  // and 200, which lie beyond its 38 records. Being listed in the table does not mean that a
  // member can be run.
  for (const uint16_t member : {22, 23, 28, 29, 30, 34, 39, 200}) {
    TFrame frame;
    frame.Builder.PushInteger(0);
    frame.Builder.PushInteger(0);
    EXPECT_EQ(object.Invoke(member, frame.Stack(), true, false), -128) << member;
  }
  // From a program the failure stops the run.
  EXPECT_EQ(Run("var g = NewGuidXXX\n"), -128);
}

TEST_F(SystemObject, TextMembersFromAProgram) {
  ASSERT_EQ(Run("var a = StrAdd(\"99\", \"1\")\nvar z = StrAdd(\"0\", \"0\")\n"
                "var s = StrComp(\"Meier\", \"Meier\")\nvar n = StrComp(\"abc\", \"xyz\")\n"
                "var e = StrComp(\"\", \"abc\")\nvar m = StrComp(\"Meier\", \"Meyer\")\n"
                "var obj = XXXAssigned(Error)\n"),
            0)
      << compiler_->ErrorArgument();
  // The carry out of the last digit adds a place: 9+1 writes 0 and carries, 9+1 again writes 0 and
  // carries, and the last carry becomes the leading 1.
  EXPECT_EQ(Value("a"), "100");
  EXPECT_EQ(Value("z"), "0");
  EXPECT_EQ(Value("s"), "1");
  EXPECT_EQ(Value("n"), "0");
  EXPECT_EQ(Value("e"), "1");
  // "Me" and "er" match, four characters in all, so the score is 2 * 4 / (5 + 5) = 0.8. Value
  // prints reals with six significant digits, which hides the rounding of the binary value.
  EXPECT_EQ(Value("m"), "0.8");
  EXPECT_EQ(Value("obj"), "1");
  // A signed number is refused with a type mismatch naming both texts.
  EXPECT_EQ(Run("var b = StrAdd(\"-1\", \"1\")\n"), -44);
  EXPECT_EQ(compiler_->ErrorArgument(), "-1 + 1");
}

TEST_F(SystemObject, FilesAreFoundByMaskWithTheirAttributes) {
  const std::string dir = Folder() + "/files";
  // The folder is named sub.txt on purpose: it fits the mask *.txt, so what keeps it out of the
  // first search can only be that it is a folder.
  fs::create_directories(dir + "/sub.txt");
  WriteFile(dir + "/b.txt", "12345");
  WriteFile(dir + "/A.TXT", "");
  WriteFile(dir + "/c.dat", "x");
  WriteFile(dir + "/.hidden.txt", "h");
  // Taking away the write permission is what should put the "R" into the attributes of b.txt.
  chmod((dir + "/b.txt").c_str(), 0444);
  const std::string text = "vardef n : String\nvardef size : Integer\nvardef d : Date\nd := Today\nvardef t : Time\n"
                           "vardef attr : String\nvardef folder : String\n"
                           "var names = \"\"\nvar attrs = \"\"\n"
                           "var r = FindFirstFile(\"" + dir + "/*.txt\", \"\", n, size, d, t, attr, folder)\n"
                           "var first = r\n"
                           "while r = 0\n names := names + n + \";\"\n attrs := attrs + n + \"=\" + attr + \";\"\n"
                           " r := FindNextFile(n, size, d, t, attr, folder)\nend\n"
                           "var last = n\nvar again = FindNextFile(n, size, d, t, attr, folder)\n"
                           "CloseFindFile\n"
                           "var none = FindFirstFile(\"" + dir + "/*.doc\", \"\", n, size, d, t, attr, folder)\n"
                           "var gone = FindFirstFile(\"" + dir + "/nowhere/*.*\", \"\", n, size, d, t, attr, folder)\n"
                           "CloseFindFile\nCloseFindFile\n"
                           "var all = FindFirstFile(\"" + dir + "/*.TXT\", \"DH\", n, size, d, t, attr, folder)\n"
                           "var k = 0\nwhile all = 0\n k := k + 1\n"
                           " all := FindNextFile(n, size, d, t, attr, folder)\nend\nCloseFindFile\n"
                           "var bsize = 0\nvar bfolder = \"\"\n"
                           "r := FindFirstFile(\"" + dir + "/b.*\", \"\", n, size, d, t, attr, folder)\n"
                           "bsize := size\nbfolder := folder\nCloseFindFile\n";
  ASSERT_EQ(Run(text), 0) << compiler_->ErrorArgument();
  EXPECT_EQ(Value("first"), "0");
  // Directory order is the file system's: compare as sets.
  const std::string names = Value("names");
  EXPECT_NE(names.find("b.txt;"), std::string::npos);
  EXPECT_NE(names.find("A.TXT;"), std::string::npos);
  // Each name takes six characters with its semicolon, so a total of 12 leaves no room for a third
  // hit. This catches sub.txt, .hidden.txt or c.dat slipping in without having to name them.
  EXPECT_EQ(names.size(), std::string("b.txt;A.TXT;").size()) << names;
  const std::string attrs = Value("attrs");
  // Root may write to a file whatever its mode bits say, so the read-only mark is expected for
  // other users alone.
  if (geteuid() != 0) {
    EXPECT_NE(attrs.find("b.txt=AR;"), std::string::npos) << attrs;
  }
  EXPECT_NE(attrs.find("A.TXT=A;"), std::string::npos) << attrs;
  // After the last file: -1 again and the outputs as they were.
  EXPECT_EQ(Value("again"), "-1");
  // Value reads the variable after the whole program has ended. The last search to fill n was the
  // one for b.*, so the result does not depend on the order in which the folder lists its files.
  EXPECT_EQ(Value("n"), "b.txt");
  // The two failures are told apart: -2 for an existing folder in which nothing fits the mask, -3
  // for a folder that does not exist.
  EXPECT_EQ(Value("none"), "-2");
  EXPECT_EQ(Value("gone"), "-3");
  // With "D" and "H" the folder and the hidden file come as well.
  EXPECT_EQ(Value("k"), "4");
  EXPECT_EQ(Value("bsize"), "5");
  EXPECT_EQ(Value("bfolder"), dir + "/");
  struct stat st {};
  ASSERT_EQ(stat((dir + "/b.txt").c_str(), &st), 0);
  // The expected day is worked out from the file's own modification time in local time, the zone
  // the fixture sets. tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  struct tm local {};
  localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(Value("d"), "day " + std::to_string(DateToDayNumber(
                                     EncodeDatePacked(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday))));
}

TEST_F(SystemObject, FindNextFileWithoutASearchAndTheDepthLimit) {
  EXPECT_EQ(Run("vardef n : String\nvardef s : Integer\nvardef d : Date\nd := Today\nvardef t : Time\n"
                "vardef a : String\nvardef f : String\nvar r = FindNextFile(n, s, d, t, a, f)\n"),
            -82);
  TSystemMelloObject object = Object();
  const std::u16string mask = os::Utf8ToWide(Folder() + "/*.*");
  // Each call starts one more search and leaves it open. The six var arguments must be pushed in
  // declared order with the slot kinds shown, since the member finds them by position. Both the
  // status and the result slot are returned, because the refusal at the limit shows in both.
  const auto findFirst = [&]() {
    TFrame frame;
    frame.Builder.PushInteger(0);
    frame.Builder.PushInteger(0);
    frame.Builder.PushString(mask);
    frame.Builder.PushString(u"");
    frame.Builder.PushVarString(1, u"");
    frame.Builder.PushVarInteger(2, 0);
    frame.Builder.PushVarInteger(3, 0);
    frame.Builder.PushVarInteger(4, 0);
    frame.Builder.PushVarString(5, u"");
    frame.Builder.PushVarString(6, u"");
    const int16_t rc = object.Invoke(2, frame.Stack(), true, false);
    return std::make_pair(rc, frame.Result());
  };
  // One hundred searches may be open at once on an object. The next one is refused with -99 and
  // must leave the count at 100; closing one makes room for exactly one more.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(findFirst().first, 0) << i;
  EXPECT_EQ(object.OpenSearches(), 100u);
  EXPECT_EQ(findFirst(), std::make_pair(int16_t{-99}, int64_t{-99}));
  EXPECT_EQ(object.OpenSearches(), 100u);
  TFrame close;
  // CloseFindFile has no result, so its slot is pushed empty, but it still has to be there to keep
  // the handle in its place.
  close.Builder.PushEmpty();
  close.Builder.PushInteger(0);
  EXPECT_EQ(object.Invoke(1, close.Stack(), true, false), 0);
  EXPECT_EQ(object.OpenSearches(), 99u);
  EXPECT_EQ(findFirst().first, 0);
}

TEST_F(SystemObject, ListingLinesOfFirstDirAndNextDir) {
  const std::string dir = Folder() + "/listing";
  fs::create_directories(dir);
  WriteFile(dir + "/only.txt", "123456");
  ASSERT_EQ(Run("var full = FirstDir(\"" + dir + "/../listing/*.txt\", \"X\")\n"
                "var line = FirstDir(\"" + dir + "/*.txt\", \"\")\n"
                "var next = NextDir\n"),
            0)
      << compiler_->ErrorArgument();
  // With "X" the answer is the search pattern as a full path, with the "/../listing" detour
  // resolved, and no listing line.
  EXPECT_EQ(Value("full"), dir + "/*.txt");
  const std::string line = Value("line");
  const std::string folder = dir + "/";
  // A listing line is the folder followed by 53 characters in fixed columns. The checks pin down
  // the name from column 0, the size right-aligned in the ten columns from 14, and the attribute
  // "A" in column 50. The six bytes of the file therefore show as "6" after nine blanks.
  ASSERT_EQ(line.size(), folder.size() + 53) << line;
  const std::string listing = line.substr(folder.size());
  EXPECT_EQ(listing.substr(0, 8), "only.txt");
  EXPECT_EQ(listing.substr(14, 10), "         6");
  EXPECT_EQ(listing[50], 'A');
  EXPECT_EQ(listing[49], ' ');
  // The folder holds one matching file, so NextDir has nothing more to list and answers with the
  // bare folder.
  EXPECT_EQ(Value("next"), folder);
}

TEST_F(SystemObject, KeyFilesCopiesRenamesAndTheInMemoryText) {
  const std::string ini = Folder() + "/setup.ini";
  WriteFile(ini, "[Main]\r\nName = Corvo\r\nPort=4711\r\n");
  const std::string copy = Folder() + "/copy.ini";
  const std::string moved = Folder() + "/moved.ini";
  WriteFile(moved, "already here");
  ASSERT_EQ(Run("var name = GetIdent(\"" + ini + "\", \"main.name\")\n"
                "var none = GetIdent(\"" + ini + "\", \"Name\")\n"
                "var c = CopyFile(\"" + ini + "\", \"" + copy + "\")\n"
                "var bad = CopyFile(\"" + Folder() + "/missing\", \"" + copy + "\")\n"
                "var keep = Rename(\"" + copy + "\", \"" + moved + "\")\n"
                "var ram = CopyFile(\"" + ini + "\", \"RAMTEXT\")\n"
                "var port = GetIdent(\"RAMTEXT\", \"Main.Port\")\n"
                "var back = CopyFile(\"RAMTEXT\", \"" + Folder() + "/back.ini\")\n"
                "var ren = Rename(\"" + Folder() + "/back.ini\", \"" + Folder() + "/renamed.ini\")\n"),
            0)
      << compiler_->ErrorArgument();
  // The lookup "main.name" finds the entry stored as "Main.Name" because the key order ignores
  // case. The plain "Name" finds nothing, since a key below a section is stored with the section
  // in front.
  EXPECT_EQ(Value("name"), "Corvo");
  EXPECT_EQ(Value("none"), "");
  EXPECT_EQ(Value("c"), "0");
  EXPECT_EQ(ReadFile(copy), ReadFile(ini));
  // A failed copy leaves the destination as it was.
  EXPECT_EQ(Value("bad"), "101");
  EXPECT_EQ(ReadFile(copy), ReadFile(ini));
  // Rename never replaces a file.
  EXPECT_EQ(Value("keep"), "0");
  EXPECT_EQ(ReadFile(moved), "already here");
  // RAMTEXT works as the destination and as the source of a copy, and as a file name for GetIdent.
  // The text goes from setup.ini into it, from there to back.ini and then to renamed.ini, so
  // finding "Name = Corvo" at the end vouches for the whole chain.
  EXPECT_EQ(Value("ram"), "0");
  EXPECT_EQ(Value("port"), "4711");
  EXPECT_EQ(Value("back"), "0");
  // The two members answer in opposite senses: Rename gives 1 for done and 0 for refused, while
  // CopyFile gives 0 for done and an error number such as 101 otherwise.
  EXPECT_EQ(Value("ren"), "1");
  EXPECT_NE(ReadFile(Folder() + "/renamed.ini").find("Name = Corvo"), std::string::npos);
  EXPECT_FALSE(fs::exists(Folder() + "/back.ini"));
}

// A copy killed at any moment leaves the destination old or whole.
TEST_F(SystemObject, ACopyKilledMidwayLeavesTheOldFileOrTheWholeCopy) {
  const std::string source = Folder() + "/big.bin";
  const std::string dest = Folder() + "/dest.bin";
  std::string big(12 << 20, '\0');
  // i * 7 alone repeats every 256 bytes, which would make all blocks of 4096 bytes alike. Adding i
  // / 4096 shifts each block by one against the block before it, so a lost or swapped neighbour
  // changes the content. The 12 MB are there to give the copy enough length to be interrupted.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  WriteFile(source, big);
  int sawOld = 0, sawNew = 0;
  // The delays run from none at all to a fifth of a second, to hit the copy before it starts, at
  // various points on the way and after it has ended.
  for (const int delayUs : {0, 200, 1000, 3000, 8000, 20000, 60000, 200000}) {
    WriteFile(dest, "old content");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it neither runs the exit handlers nor flushes the
    // buffers it inherited from the test process.
    if (child == 0) _exit(CopyFileReplacing(source, dest) ? 0 : 1);
    usleep(static_cast<useconds_t>(delayUs));
    // A child that has already finished keeps its process id until waitpid collects it, so the
    // signal cannot hit another process.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string now = ReadFile(dest);
    if (now == "old content") {
      ++sawOld;
    } else {
      ASSERT_EQ(now.size(), big.size()) << "killed after " << delayUs << " us";
      // Compared inside ASSERT_TRUE, because ASSERT_EQ would print both 12 MB strings on a
      // mismatch. The size is checked first for a readable message.
      ASSERT_TRUE(now == big);
      ++sawNew;
    }
    // A killed child can leave its part file, whose name carries the child's process id. It is
    // removed here so that the folder check at the end sees only what the completed copy left;
    // removing a file that is not there is no error.
    fs::remove(Folder() + "/.dest.bin." + std::to_string(child) + ".tmp");
  }
  // Which of the two states turns up in a round depends on the speed of the machine, so no
  // particular split is demanded.
  EXPECT_GT(sawOld + sawNew, 0);
  // Unkilled, the copy replaces the file and leaves no part behind.
  ASSERT_TRUE(CopyFileReplacing(source, dest));
  EXPECT_TRUE(ReadFile(dest) == big);
  for (const auto& entry : fs::directory_iterator(Folder()))
    EXPECT_NE(entry.path().filename().string().rfind(".dest.bin.", 0), 0u) << entry.path();
  EXPECT_FALSE(CopyFileReplacing(Folder(), dest));  // a folder is no file
  EXPECT_TRUE(ReadFile(dest) == big);
}

// The copy is one more opener of both files: a handle that denies reading
// the source or writing the destination keeps it out.
TEST_F(SystemObject, ACopyKeepsToTheShareModesOfBothFiles) {
  const std::string source = Folder() + "/from.txt";
  const std::string dest = Folder() + "/to.txt";
  WriteFile(source, "new");
  WriteFile(dest, "old");
  // Each case gives the file held open, the holder's access and what it denies to others, and
  // whether the copy may go ahead. The second case shows that the copy itself tolerates no writer
  // on its source: the holder denies nothing, yet its write access is enough to refuse. A reader
  // that denies writing does not disturb the source but blocks the destination.
  const struct {
    const std::string* Path;
    uint8_t Access, Deny;
    bool Copies;
  } cases[] = {
      {&source, os::kAccessRead, os::kDenyRead, false},
      {&source, os::kAccessRead | os::kAccessWrite, os::kDenyNone, false},
      {&dest, os::kAccessRead, os::kDenyWrite, false},
      {&source, os::kAccessRead, os::kDenyWrite, true},
      {&dest, os::kAccessRead, os::kDenyNone, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.Path + " " + std::to_string(c.Access) + "/" + std::to_string(c.Deny));
    // A copy that went through leaves "new" behind, so the old content is restored before each
    // case.
    WriteFile(dest, "old");
    const os::THandle holder = os::FileOpen(*c.Path, c.Access, c.Deny);
    ASSERT_NE(holder, os::kInvalidHandle);
    EXPECT_EQ(CopyFileReplacing(source, dest), c.Copies);
    if (!c.Copies) {
      // Read directly after the refused copy, before FileClose makes another call into the os
      // layer.
      EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    }
    os::FileClose(holder);
    EXPECT_EQ(ReadFile(dest), c.Copies ? "new" : "old");
  }
}

TEST_F(SystemObject, KeyFilesAreCachedUnderTheirWholeName) {
  // Two names alike in their first 64 characters are two files.
  const std::string stem = Folder() + "/" + std::string(70, 'k');
  WriteFile(stem + "_one.ini", "Key=one\n");
  WriteFile(stem + "_two.ini", "Key=two\n");
  ASSERT_EQ(Run("var a = GetIdent(\"" + stem + "_one.ini\", \"key\")\n"
                "var b = GetIdent(\"" + stem + "_two.ini\", \"KEY\")\n"
                "var c = GetIdent(\"" + Folder() + "/none.ini\", \"Key\")\n"),
            0)
      << compiler_->ErrorArgument();
  EXPECT_EQ(Value("a"), "one");
  EXPECT_EQ(Value("b"), "two");
  EXPECT_EQ(Value("c"), "");
}

TEST_F(SystemObject, APauseEndsAtTheUsersBreakAndLeavesItForTheRun) {
  TSystemMelloObject object = Object();
  TFrame frame;
  frame.Builder.PushEmpty();
  frame.Builder.PushInteger(0);
  // The delay counts hundredths of a second.
  frame.Builder.PushInteger(1000);  // ten seconds
  // Invoke blocks this thread for the length of the pause, so the break has to come from a second
  // one. The thread must be joined before it is destroyed, which is why the check between start
  // and join is an EXPECT that goes on after a failure and not an ASSERT that returns.
  std::thread breaker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session_->RequestUserBreak();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(object.Invoke(27, frame.Stack(), true, false), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  breaker.join();
  // Three seconds lie well above the 100 ms after which the break comes and well below the ten
  // seconds of a full pause, so a slow machine does not fail the test.
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_TRUE(session_->UserBreakPressed());
}

TEST_F(SystemObject, TheMemoCheckOfATableWithMemos) {
  ASSERT_EQ(Run("var r = ExecSQL(\"CREATE TABLE notes (nr INTEGER, body LONGVARCHAR)\")\n"
                "r := ExecSQL(\"INSERT INTO notes VALUES (1, 'a memo text')\")\n"
                "r := CloseDB(-1)\nvar t = OpenDB(\"notes\", \"\", 0, 15)\n"
                "var m = CheckMemos(t)\nvar f = TestField(t, 2)\nr := CloseDB(t)\n"),
            0)
      << compiler_->ErrorArgument();
  // 0 means the memos were checked and found in order; a table without a memo column gives 1
  // instead, as the test of the parts table shows.
  EXPECT_EQ(Value("m"), "0");  // in order
  EXPECT_EQ(Value("f"), "1");
}

TEST_F(SystemObject, DrivesPausesAndTheTimeZone) {
  // The application's map; an engine without one knows only C.
  TCvdDriveMap drives;
  drives.Map('e', Folder());
  engine_.Parts().Add(drives);
  // The two members number the drives differently: GetDrive counts A as 0, so C is 2 and E is 4,
  // while DiskFree counts A as 1, so C is 3 and E is 5. D is not mapped and gives 1 from GetDrive
  // and -1 from DiskFree.
  ASSERT_EQ(Run("var c = GetDrive(2)\nvar d = GetDrive(3)\nvar e = GetDrive(4)\nvar z = GetDrive(26)\n"
                "var freeC = DiskFree(3)\nvar freeD = DiskFree(4)\nvar freeE = DiskFree(5)\n"),
            0)
      << compiler_->ErrorArgument();
  // The map is a local of this test, so it is taken out of the engine's parts as soon as the
  // program has run.
  engine_.Parts().Remove<TCvdDriveMap>();
  EXPECT_EQ(Value("c"), "3");
  EXPECT_EQ(Value("d"), "1");
  EXPECT_EQ(Value("e"), "3");
  EXPECT_EQ(Value("z"), "0");
  EXPECT_GT(std::stoll(Value("freeC")), 0);
  EXPECT_EQ(Value("freeD"), "-1");
  EXPECT_GT(std::stoll(Value("freeE")), 0);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run("Sleep(100)\n"), 0) << compiler_->ErrorArgument();
  const auto waited = std::chrono::steady_clock::now() - start;
  // Sleep(100) is one second. The lower bound shows that the pause really waits; the upper one
  // leaves two seconds for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  // Berlin: one hour ahead in winter, two in summer.
  TSystemMelloObject object = Object();
  // Passes a date and a full hour as a real number of days and returns the status with the hour of
  // the answer, or -1 for the hour when the member fails. Member 24 converts from UTC to local
  // time and member 25 the other way: 12 UTC is 13 in January and 14 in July, and 14 in July goes
  // back to 12.
  const auto convert = [&](uint16_t member, int year, int month, int day, int hour) {
    TCvdTimeStamp ts;
    EncodeTimeStamp(EncodeDatePacked(year, month, day), hour * 3'600'000, ts);
    TFrame frame;
    frame.Builder.PushReal(0);
    frame.Builder.PushInteger(0);
    frame.Builder.PushReal(TimeStampToDays(ts));
    const int16_t rc = object.Invoke(member, frame.Stack(), true, false);
    TCvdTimeStamp out;
    if (rc == 0) DaysToTimeStamp(out, frame.RealResult());
    return std::make_pair(rc, rc == 0 ? TimeStampHour(out) : -1);
  };
  EXPECT_EQ(convert(24, 2024, 1, 15, 12), std::make_pair(int16_t{0}, 13));
  EXPECT_EQ(convert(24, 2024, 7, 15, 12), std::make_pair(int16_t{0}, 14));
  EXPECT_EQ(convert(25, 2024, 7, 15, 14), std::make_pair(int16_t{0}, 12));
  EXPECT_EQ(convert(24, 1500, 1, 1, 12).first, -49);
  TFrame text;
  text.Builder.PushStringSlot();
  text.Builder.PushInteger(0);
  // Number 0 is not in the member table. Called on the same object after the refused year 1500, it
  // fills a string slot with "TimeStamp", so the slot pushed here must be one for text.
  ASSERT_EQ(object.Invoke(0, text.Stack(), true, false), 0);
  EXPECT_EQ(text.TextResult(), u"TimeStamp");
}

TEST_F(SystemObject, NumberFormatsSetTheSeparatorAndTheDateForm) {
  // The first argument picks the decimal separator, 0 for a point and 1 for a comma; the second
  // run below checks the other choice and returns the date form to 0.
  ASSERT_EQ(Run("SetNumberFormats(0, 3, 9)\n"), 0) << compiler_->ErrorArgument();
  EXPECT_EQ(session_->Services().Separator, '.');
  EXPECT_EQ(DateFormat(), 3);
  EXPECT_EQ(TimeFormat(), 0);  // outside 0..3 counts as 0
  ASSERT_EQ(Run("SetNumberFormats(1, 0, 0)\n"), 0);
  EXPECT_EQ(session_->Services().Separator, ',');
  EXPECT_EQ(DateFormat(), 0);
}

TEST_F(SystemObject, MembersThatTouchTheWorldAnswerNeutrallyInATrialRun) {
  TSystemMelloObject object = Object();
  const auto trial = [&](uint16_t member, int64_t argument) {
    TFrame frame;
    // The result slot starts at -5, a value neither GetDrive nor DiskFree is expected to give, so
    // an answer of 1 proves that the member wrote it even though the run flag is false.
    frame.Builder.PushInteger(-5);
    frame.Builder.PushInteger(0);
    frame.Builder.PushInteger(argument);
    EXPECT_EQ(object.Invoke(member, frame.Stack(), false, false), 0) << member;
    return frame.Result();
  };
  EXPECT_EQ(trial(26, 3), 1);  // GetDrive
  EXPECT_EQ(trial(35, 3), 1);  // DiskFree
  const auto start = std::chrono::steady_clock::now();
  // The same delay would take ten seconds in a real run.
  trial(27, 1000);  // Sleep
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // A trial run passes a time stamp before 1602 on without failing.
  TFrame frame;
  frame.Builder.PushReal(0);
  frame.Builder.PushInteger(0);
  TCvdTimeStamp ts;
  EncodeTimeStamp(EncodeDatePacked(1500, 1, 1), 0, ts);
  frame.Builder.PushReal(TimeStampToDays(ts));
  EXPECT_EQ(object.Invoke(24, frame.Stack(), false, false), 0);
  // OpenDB of a table that does not exist fails only for real.
  TFrame open;
  open.Builder.PushInteger(0);
  open.Builder.PushInteger(0);
  open.Builder.PushString(u"no_such_table");
  EXPECT_EQ(object.Invoke(9, open.Stack(), false, false), 0);
  // The same frame is used with the run flag set. -9999 stands for an error whose details are kept
  // in the session, as the SQL failure test shows.
  EXPECT_EQ(object.Invoke(9, open.Stack(), true, false), -9999);
}

TEST_F(SystemObject, TablesOpenCloseAndAnswerThroughTheirAccessor) {
  MakeTable();
  ASSERT_EQ(Run("var t = OpenDB(\"parts\", \"\", 0, 15)\n"
                "var mode = FileMode(t)\n"
                "var nr = TestField(t, 1)\nvar qty = TestField(t, 2)\nvar label = TestField(t, 3)\n"
                "IncField(t, 1)\nIncField(t, 2)\n"
                "var memos = CheckMemos(t)\n"
                "var flush = Flush\n"
                "var closed = CloseDB(t)\nvar after = FileMode(t)\n"),
            0)
      << compiler_->ErrorArgument();
  EXPECT_GT(std::stoll(Value("t")), 0);
  EXPECT_EQ(Value("mode"), "NEL");
  EXPECT_EQ(Value("nr"), "1");
  EXPECT_EQ(Value("qty"), "1");
  EXPECT_EQ(Value("label"), "1");
  EXPECT_EQ(Value("flush"), "1");
  EXPECT_EQ(Value("memos"), "1");  // no memo column: nothing to check
  EXPECT_EQ(Value("closed"), "0");
  EXPECT_EQ(Value("after"), "");
  // IncField wrote 2 and 3.5 into the first record.
  ASSERT_EQ(Run("var t = OpenDB(\"parts\", \"\", 0, 7)\nvar mode = FileMode(t)\n"
                "var inc = ExecSQL(\"UPDATE parts SET label = 'inc' WHERE nr = 2 AND qty = 3.5\")\n"
                "var q = OpenSQL(\"SELECT nr, qty FROM parts WHERE label = 'inc'\")\n"
                "var nr = TestField(q, 1)\nvar n = ExecSQL(\"UPDATE parts SET nr = 0\")\n"
                "var nr2 = TestField(t, 1)\nvar c1 = CloseDB(q)\nvar c2 = CloseDB(t)\n"),
            0)
      << compiler_->ErrorArgument();
  // The last argument of OpenDB shows in the mode text: 15 gave "NEL" above, and 7 gives "NELI".
  EXPECT_EQ(Value("mode"), "NELI");
  // The UPDATE reaches a record only where nr is 2 and qty is 3.5. One changed record therefore
  // proves that IncField added 1 to both stored values, 1 and 2.5.
  EXPECT_EQ(Value("inc"), "1");
  EXPECT_GT(std::stoll(Value("q")), 0);
  EXPECT_EQ(Value("nr"), "1");
  // Without a WHERE clause the statement changes both records of the table.
  EXPECT_EQ(Value("n"), "2");
  // A result closed once is gone.
  EXPECT_EQ(Run("var q = OpenSQL(\"SELECT nr FROM parts\")\nvar a = CloseDB(q)\nvar b = CloseDB(q)\n"), -88);
  // A column of another type is refused.
  EXPECT_EQ(Run("var z = CloseDB(-1)\nvar t = OpenDB(\"parts\", \"\", 0, 15)\nvar x = TestField(t, 4)\n"), -44);
  EXPECT_EQ(compiler_->ErrorArgument(), "parts.#4");
  // The failed program stopped before it could close its table, so this run does it.
  ASSERT_EQ(Run("var x = CloseDB(-1)\n"), 0);
  EXPECT_EQ(Run("var x = CloseDB(200)\n"), -88);
  EXPECT_EQ(compiler_->ErrorArgument(), "#200");
  EXPECT_EQ(Run("var x = CheckMemos(200)\n"), -88);
}

TEST_F(SystemObject, MarksAreWalkedInListOrderAndUsedTablesSurviveCloseAll) {
  MakeTable();
  ASSERT_EQ(Run("var t = OpenDB(\"parts\", \"\", 0, 15)\nvar r = CloseDB(-1)\nvar mode = FileMode(t)\n"),
            0)
      << compiler_->ErrorArgument();
  EXPECT_EQ(Value("mode"), "NEL");  // the program's accessor still uses it
  const int64_t table = std::stoll(Value("t"));
  // The table number is looked up in the session's current database context first and, if that
  // throws or finds nothing, among the session's own accessors. An exception is dropped here
  // because the second lookup and the ASSERT after it decide.
  TCvdAccessor* accessor = nullptr;
  try {
    accessor = CurrentDbContext(session_->Services()).GetAccessor(static_cast<uint16_t>(table));
  } catch (...) {
  }
  if (accessor == nullptr) accessor = session_->GetAccessor(static_cast<int>(table));
  ASSERT_NE(accessor, nullptr);
  // The marks are walked in the order they were added and not by record number: after removing 1,
  // the list 2, 1, 3 leaves 2 and then 3.
  accessor->Marks().Add(2);
  accessor->Marks().Add(1);
  accessor->Marks().Add(3);
  accessor->Marks().Remove(1);  // a hole the walk steps over
  TSystemMelloObject object = Object();
  // Expects status 0 in each call, so a table that is not open and a trial run have to show as the
  // answer 0 and not as a failure.
  const auto mark = [&](uint16_t member, std::initializer_list<int64_t> args, bool execute = true) {
    TFrame frame;
    frame.Builder.PushInteger(0);
    frame.Builder.PushInteger(0);
    for (const int64_t a : args) frame.Builder.PushInteger(a);
    EXPECT_EQ(object.Invoke(member, frame.Stack(), execute, false), 0);
    return frame.Result();
  };
  EXPECT_EQ(mark(15, {table}), 2);
  EXPECT_EQ(mark(16, {table, 2}), 3);
  // 0 ends the walk: 3 is the last mark, and 7 was never marked, so neither has a successor.
  EXPECT_EQ(mark(16, {table, 3}), 0);
  EXPECT_EQ(mark(16, {table, 7}), 0);
  EXPECT_EQ(mark(15, {table + 1}), 0);
  EXPECT_EQ(mark(15, {table}, false), 0);
}

// Results and tables a program leaves open go with the session, and the
// session's own accessors stay where they were.
TEST_F(SystemObject, WhatAProgramLeavesOpenGoesWithTheSession) {
  MakeTable();
  ASSERT_EQ(Run("var t = OpenDB(\"parts\", \"\", 0, 15)\n"
                "var q = OpenSQL(\"SELECT nr FROM parts ORDER BY nr\")\nvar c = CheckDatabase\n"),
            0)
      << compiler_->ErrorArgument();
  // The handles of the SQL result, the table and the CheckDatabase result must still be there
  // after the program has ended. The test closes none of them, so the fixture's teardown runs with
  // all three open.
  for (const char* name : {"q", "t", "c"}) {
    const int handle = std::stoi(Value(name));
    ASSERT_GT(handle, 0) << name;
    EXPECT_NE(session_->GetAccessor(handle), nullptr) << name;
    EXPECT_TRUE(session_->IsRelationReady(handle)) << name;
  }
}

TEST_F(SystemObject, SqlFailuresReportTheSessionsErrorAndTablesGo) {
  MakeTable();
  // The statement's own error stays in the session and the run reports it.
  EXPECT_EQ(Run("var r = ExecSQL(\"SELEKT * FROM parts\")\n"), -9999);
  EXPECT_LT(session_->Services().ErrorCode(), 0);
  EXPECT_EQ(Run("var r = OpenSQL(\"SELECT * FROM nowhere\")\n"), -9999);
  EXPECT_LT(session_->Services().ErrorCode(), 0);
  EXPECT_NE(session_->Services().ErrorText().find("nowhere"), std::string::npos)
      << session_->Services().ErrorText();
  ASSERT_TRUE(fs::exists(Folder() + "/parts.dat"));
  // CheckDatabase answers with the handle of a result that stays open, so CloseDB(-1) comes before
  // the table is deleted.
  ASSERT_EQ(Run("var c = CheckDatabase\nvar gone = CloseDB(-1)\n"
                "var d = DelTable(\"parts\", \"\", 0)\n"),
            0)
      << compiler_->ErrorArgument();
  EXPECT_GT(std::stoll(Value("c")), 0);
  EXPECT_EQ(Value("d"), "0");
  EXPECT_FALSE(fs::exists(Folder() + "/parts.dat"));
  // Opening the deleted table has to fail, and the session's error text has to name it.
  EXPECT_EQ(Run("var t = OpenDB(\"parts\", \"\", 0, 15)\n"), -9999);
  EXPECT_LT(session_->Services().ErrorCode(), 0);
  EXPECT_NE(session_->Services().ErrorText().find("parts"), std::string::npos);
}

}  // namespace
}  // namespace cvd::test
