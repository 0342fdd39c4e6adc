/*
 * Carries out the ":System" script calls: file searches, tables and SQL, field values, time
 * conversion and file copies. Invoke turns every exception into a negative code, and Dispatch
 * chooses the work by member number; many members do nothing unless execute is set. Arguments come
 * from the script stack and results go back into it. A failing member leaves a text in errorText_,
 * which member 0 hands out. Tables opened here are known by the session's table numbers, and the
 * accessors and statements made for them are let go by CloseDB.
 */
#include "modules/objects/system_object.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/integrity.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/database/database.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/record/column_type.h"
#include "platform/os/directory.h"
#include "platform/os/directory_scan.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/os_error.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Invoke answers a member without implementation with the engine error of
// the number 128 (kErrBadFullTextCondition), which the interpreter reports.
constexpr int16_t kBadFullTextConditionForMember = static_cast<int16_t>(-kErrBadFullTextCondition);

// Engine errors the members report, as the catalogue names them: a bad
// number text is a type mismatch (kErrTypeMismatch), a time stamp before
// file times a bad parameter (kErrBadParameter), FindNextFile without a
// search a command out of place (kErrCommandNotAllowed), a missing column
// kErrColumnNotFound, and too many open searches the lack of memory they
// stand for (kErrOutOfMemory).
constexpr int kMaxSessionTables = 253;

// The leading number of a row is the case label in Dispatch, so the two have to change together. A
// number without a case ends in the default branch there.
const ScriptFunctionDecl kSystemMembers[] = {
    {1, "CloseFindFile", "FindenBeenden", "", 0, 0, "", "Gibt die f\xFCr FindFirstFile/FindNextFile ben\xF6tigten Ressourcen zur\xFC" "ck."},
    {2, "FindFirstFile", "ErsteDateiFinden", "Mask, AttrMask: string; var FileName: string; var FileSize: Integer; var FileDate: Date; var FileTime: Time; var Attr, Folder: string", 8, 0, "Integer", "Sucht die erste Datei in einem Verzeichnis, die auf das Suchmuster f\xFCr den Dateinamen passt."},
    {3, "FindNextFile", "N\xE4" "chsteDateiFinden", "var FileName: string; var FileSize: Integer; var FileDate: Date; var FileTime: Time; var Attr, Folder: string", 6, 0, "Integer", "Sucht die n\xE4" "chste Datei in einem Verzeichnis, die auf das Suchmuster f\xFCr den Dateinamen passt."},
    {4, "ImportOdbcJetztImLmxFrame", "ImportOdbcJetztImLmxFrame", "Tabelle: Integer; Datenquelle, Benutzername, Passwort, SqlAbfrage: string", 2, 0, "Integer", "Importiert Daten aus einer ODBC Datenquelle."},
    {5, "GetOdbcError", "GibOdbcFehler", "ErrorClass: Integer; var OdbcError, NativeError: Integer; var ErrorMsg: string", 4, 0, "Integer", "Holt den letzten aufgetretenen Fehler von ODBC."},
    {6, "XXXAssigned", "XXXZugewiesen", "Objekt: Object", 1, 0, "Integer", "Pr\xFC" "ft, ob dem Argument ein g\xFCltiger Objektwert zugewiesen ist."},
    {7, "SetNumberFormats", "SetzeZahlenFormate", "Numerical, Date, Time: Integer", 3, 0, "", "Setzt das Textformat f\xFCr Daten und Zahlen."},
    {8, "CheckMemos", "MemosPr\xFC" "fen", "Tabelle: Integer", 1, 0, "Integer", "Pr\xFC" "ft, ob die Memos der Tabelle in Ordnung sind."},
    {9, "OpenDB", "\xD6" "ffneDB", "Dateiname, Passwort: string; Code, Zugriffsrechte: Integer", 3, 0, "Integer", "\xD6" "ffnet eine Tabelle."},
    {10, "CloseDB", "Schlie\xDF" "eDB", "Tabelle: Integer", 1, 0, "Integer", "Schlie\xDFt eine Tabelle."},
    {11, "StrAdd", "StrAdd", "Zeichenkette1,Zeichenkette2: string", 2, 0, "string", "Addiert die Zeichenketten-Darstellung zweier Zahlen."},
    {12, "StrComp", "StrComp", "Zeichenkette1,Zeichenkette2: string", 2, 0, "Real", "Liefert eine Zahl f\xFCr die \xC4hnlichkeit zweier Zeichenketten."},
    {13, "IncField", "IncField", "Tabelle: Integer; FeldNr: Integer", 2, 0, "", "Inkrementiert ein Tabellenfeld."},
    {14, "GetIdent", "GetIdent", "DateiName, EintragName: string", 2, 0, "string", "Nicht verwenden."},
    {15, "FirstMark", "FirstMark", "Tabelle: Integer", 1, 0, "Integer", "Liefert die Datensatznummer der ersten Markierung."},
    {16, "NextMark", "NextMark", "Tabelle, DatensatzNummer: Integer", 2, 0, "Integer", "Liefert die Satznummer des n\xE4" "chsten markierten Datensatzes."},
    {17, "FileMode", "FileMode", "Tabelle: Integer", 1, 0, "string", "Liefert die Zugriffsrechte auf eine Tabelle."},
    {18, "FirstDir", "FirstDir", "Suchmuster, Attribute: string", 2, 0, "string", "Veraltet, FindFirstFile benutzen."},
    {19, "NextDir", "NextDir", "", 0, 0, "string", "Veraltet, FindNextFile benutzen."},
    {20, "Flush", "Flush", "", 0, 0, "Integer", "Sichert alle \xC4nderungen an offenen Tabellen auf die Festplatte."},
    {21, "TestField", "TestField", "Tabelle, FeldNr: Integer", 0, 0, "Integer", "Pr\xFC" "ft, ob der Wert des Feldes Null ist."},
    {22, "NewGuidXXX", "NewGuidXXX", "", 0, 0, "Integer", "Nicht verwenden"},
    {23, "StrToDateTimeXXX", "StrInZeitstempelXXX", "ZeitString: string", 1, 0, "DateTime", "Nicht verwenden."},
    {24, "UtcToLocal", "UtcInLokal", "UTCZeit: DateTime", 1, 0, "DateTime", "Konvertiert einen Zeitstempel von UTC nach lokaler Zeit."},
    {25, "LocalToUtc", "LokalInUtc", "LokalZeit: DateTime", 1, 0, "DateTime", "Konvertiert einen Zeitstempel von lokaler Zeit nach UTC."},
    {26, "GetDrive", "GetDrive", "Drive: Integer", 1, 0, "Integer", "Liefert einen Typcode f\xFCr das Laufwerk."},
    {27, "Sleep", "Pause", "Delay: Integer", 1, 0, "", "Unterbricht das Programm f\xFCr eine bestimmte Anzahl an hundertstel Sekunden."},
    {28, "XXXMakeTime", "XXXMachZeit", "Stunde, Minute, Sekunde, Millisekunde: Integer", 1, 0, "Time", "Erzeugt einen Zeitwert aus den Einzelangaben."},
    {29, "XXXMakeDate", "XXXMachDatum", "Jahr, Monat, Tag: Integer", 1, 0, "Date", "Erzeugt einen Datumswert aus den Einzelangaben."},
    {30, "XXXMakeDateTime", "XXXMachZeitstempel", "Jahr, Monat, Tag, Stunde, Minute, Sekunde, Millisekunde: Integer", 1, 0, "DateTime", "Erzeugt einen Zeitstempel aus den Einzelangaben."},
    {31, "OpenSQL", "\xD6" "ffneSQL", "Command: string", 1, 0, "Integer", "F\xFChrt einen SQL-Befehl mit Ergebnismenge aus."},
    {32, "ExecSQL", "SQLAusf\xFChren", "Command: string", 1, 0, "Integer", "F\xFChrt einen SQL-Befehl ohne Ergebnismenge aus."},
    {33, "DelTable", "L\xF6scheTabelle", "TabellenName: string; Password: string; Code: Integer", 1, 0, "Integer", "L\xF6scht eine Datenbank-Tabelle."},
    {34, "XXXErr", "XXXErr", "", 0, 0, "Exception", "Nicht verwenden."},
    {35, "DiskFree", "DiskFree", "Disk: Integer", 1, 0, "Integer", "Liefert den verbleibenden freien Platz auf der Festplatte."},
    {36, "CheckDatabase", "CheckDatabase", "", 0, 0, "Integer", "Pr\xFC" "ft, ob die Datenbank in Ordnung ist."},
    {37, "Rename", "Rename", "OldFileName, NewFileName: String", 2, 0, "Integer", "Benennt eine Datei um."},
    {38, "CopyFile", "CopyFile", "SrcFileName, DstFileName: String", 2, 0, "Integer", "Kopiert eine Datei."},
};

// ---- the drive map ---------------------------------------------------------------

char DriveLetter(char letter) {
  // Folders are stored under capital letters, so 'c' and 'C' reach the same one. Only a to z are
  // changed, independent of the locale.
  return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// ---- frame access ---------------------------------------------------------------
// Entry 0 the result, entry 1 the object, the arguments from entry 2.

TUserStackEntry& Arg(TUserStack& stack, int n) { return stack.Entries[static_cast<size_t>(n + 1)]; }

// Count covers the result and the object too, so argument n exists from a Count of n + 2 on.
bool HasArg(const TUserStack& stack, int n) { return n + 1 < stack.Count; }

// A missing argument reads as 0, which lets members leave trailing arguments optional, such as the
// code of OpenDB's password.
int64_t IntArg(TUserStack& stack, int n) { return HasArg(stack, n) ? Arg(stack, n).Integer : 0; }

// The kind is checked before the text is touched: an entry that holds something other than a
// string reads as an empty text, just as a missing one does.
std::u16string TextArg(TUserStack& stack, int n) {
  return HasArg(stack, n) && Arg(stack, n).Kind == kStackString ? WideBufferText(Arg(stack, n).Text)
                                                                 : std::u16string();
}

// File names reach the operating system as UTF-8; table names and key
// texts stay in the engine's 8-bit form.
std::string PathArg(TUserStack& stack, int n) { return os::WideToUtf8(TextArg(stack, n)); }
std::string AnsiArg(TUserStack& stack, int n) { return os::WideToAnsi(TextArg(stack, n)); }

void SetText(TUserStackEntry& entry, std::u16string_view text) {
  // A view need not end in a zero character, but the buffer call gets a bare pointer. The copy
  // supplies the terminator.
  const std::u16string copy(text);
  SetWideBuffer(entry.Text, copy.c_str());
}
void SetResultText(TUserStack& stack, std::u16string_view text) { SetText(stack.Entries[0], text); }
void SetResultInt(TUserStack& stack, int64_t value) { stack.Entries[0].Integer = value; }
void SetResultReal(TUserStack& stack, double value) { stack.Entries[0].Real = value; }

// An output argument the program left out is skipped, so callers can set all outputs without
// checking each.
void SetVarText(TUserStack& stack, int n, std::string_view utf8) {
  if (HasArg(stack, n)) SetText(Arg(stack, n), os::Utf8ToWide(utf8));
}
void SetVarInt(TUserStack& stack, int n, int64_t value) {
  if (HasArg(stack, n)) Arg(stack, n).Integer = value;
}

std::string NumberText(int64_t n) { return "#" + std::to_string(n); }

// ---- files ----------------------------------------------------------------------

constexpr int32_t kAttrReadOnly = 1;
constexpr int32_t kAttrHidden = 2;
constexpr int32_t kAttrSystem = 4;
constexpr int32_t kAttrVolume = 8;
constexpr int32_t kAttrDirectory = 16;
constexpr int32_t kAttrArchive = 32;

std::string AttributeLetters(const TFoundFile& f) {
  std::string s;
  // 'A' stands for every entry that is not a directory; no archive bit is looked at. A hidden,
  // read-only file gives "AHR", a plain directory "D".
  if (!f.Directory) s += 'A';
  if (f.Directory) s += 'D';
  if (f.Hidden) s += 'H';
  if (f.ReadOnly) s += 'R';
  return s;
}

// Local date (day number) and time of day (ticks) of a file time.
void LocalDateAndTime(int64_t seconds, int32_t& day, int64_t& ticks) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  // struct tm counts years from 1900 and months from 0, hence the two corrections.
  day = DateToDayNumber(EncodeDatePacked(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
  // The 64-bit factor comes first so that the product with the ticks is formed in 64 bits.
  // 01:02:03 is 3600 + 120 + 3 = 3723 seconds before that product.
  ticks = (int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + local.tm_sec) * kTicksPerSecond;
}

// Builds a line of fixed columns: the name from 0, the size right-aligned in 14 to 23, the time
// stamp in 26 to 44, and the letters R, H, D and A at 45, 46, 49 and 50. Programs that cut the
// line by position depend on these numbers.
std::string ListingLine(const TFoundFile& f) {
  std::string line(53, ' ');
  // The name goes in first and may run through the whole line; the later fields are written over
  // it, so the size and the stamp stay in place behind a long name.
  line.replace(0, std::min<size_t>(f.Name.size(), 53), f.Name.substr(0, 53));
  char size[32];
  std::snprintf(size, sizeof size, "%10lld", static_cast<long long>(f.Size));
  line.replace(14, 10, std::string(size).substr(0, 10));
  const time_t t = static_cast<time_t>(f.ModifiedSeconds);
  struct tm local {};
  localtime_r(&t, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  line.replace(26, 19, std::string(stamp).substr(0, 19));
  if (f.ReadOnly) line[45] = 'R';
  if (f.Hidden) line[46] = 'H';
  if (f.Directory) line[49] = 'D';
  if (!f.Directory) line[50] = 'A';
  return line;
}

// Reads entries until one fits: 0, or -1 at the end.
int16_t ReadMatching(TFileSearch& search, TFoundFile& found) {
  // Covers a search that was never started or has been closed, such as NextDir before the first
  // FirstDir.
  if (!search.Scan.IsOpen()) return -1;
  for (;;) {
    os::TDirEntry entry;
    if (!search.Scan.Next(entry)) return -1;
    if (!objects::MatchesFileMask(entry.Name, search.Mask)) continue;
    TFoundFile f;
    f.Name = entry.Name;
    f.Directory = entry.IsDirectory;
    // Hidden follows the Unix habit of a leading dot, not a stored attribute.
    f.Hidden = entry.Name[0] == '.';
    f.ReadOnly = entry.ReadOnly;
    f.Size = f.Directory ? 0 : entry.Size;
    f.ModifiedSeconds = entry.ModifiedTime;
    // Directories and hidden entries come only when the mask asks for them.
    if (f.Directory && (search.Attributes & kAttrDirectory) == 0) continue;
    // Directory and hidden are the only attributes that filter. Other letters in the mask neither
    // select nor exclude: a read-only file comes whether or not 'R' was asked for.
    if (f.Hidden && (search.Attributes & kAttrHidden) == 0) continue;
    // The caller's record is written only on a match, so it is unchanged when the directory ends.
    found = std::move(f);
    return 0;
  }
}

// An open relation of the session under a script's table number.
TCvdRelation* OpenRelation(TCvdLocalSession& session, int64_t handle) {
  // The range is tested on the 64-bit number before the cast; otherwise a large number could be
  // cut down to the handle of some other table.
  if (handle < 1 || handle > TCvdLocalSession::kHandleCount) return nullptr;
  return session.IsRelationReady(static_cast<int>(handle)) ? session.GetRelation(static_cast<int>(handle))
                                                            : nullptr;
}

// The accessor a member works through: the current context's, else the
// relation's default one.
TCvdAccessor* AccessorOf(TCvdLocalSession& session, int64_t handle) {
  // The table number is checked first, so the casts below see only valid handles.
  if (OpenRelation(session, handle) == nullptr) return nullptr;
  TCvdAccessor* accessor = nullptr;
  // Getting the current context may raise an engine error. That is taken as having no accessor
  // there, and the relation's default one is used.
  try {
    accessor = CurrentDbContext(session.Services()).GetAccessor(static_cast<uint16_t>(handle));
  } catch (const ECvdEngine&) {
    accessor = nullptr;
  }
  return accessor != nullptr ? accessor : session.GetAccessor(static_cast<int>(handle));
}

// Puts code and password into one text: code 7 with "abc" gives "7;abc". Code 0 means no code, and
// the password then stands alone without a semicolon.
std::string PasswordText(int64_t code, std::string_view password) {
  return code != 0 ? std::to_string(code) + ";" + std::string(password) : std::string(password);
}

}  // namespace

std::span<const ScriptFunctionDecl> SystemMemberDeclarations() { return kSystemMembers; }

// An empty folder takes the letter out of the map, so Folder answers it like a letter that was
// never mapped.
void TCvdDriveMap::Map(char letter, std::string folder) {
  const std::lock_guard<std::mutex> lock(lock_);
  if (folder.empty()) {
    folders_.erase(DriveLetter(letter));
  } else {
    folders_[DriveLetter(letter)] = std::move(folder);
  }
}

std::string TCvdDriveMap::Folder(char letter) const {
  const std::lock_guard<std::mutex> lock(lock_);
  const auto it = folders_.find(DriveLetter(letter));
  // Returns a copy made under the lock, so the caller can go on using it while another thread
  // changes the map. Empty means the letter has no folder.
  return it == folders_.end() ? std::string() : it->second;
}

void TCvdDriveMap::Reset() {
  const std::lock_guard<std::mutex> lock(lock_);
  // Replaces the whole map: every other letter loses its folder, and C stands for the root.
  folders_ = {{'C', "/"}};
}

void TFileSearch::Close() noexcept { Scan.Close(); }

// Case does not matter and unknown letters are skipped: "dh" gives 16 + 2 = 18, and an empty text
// gives 0, which lets in neither directories nor hidden entries.
int32_t AttributeMaskOf(std::string_view letters) {
  int32_t mask = 0;
  for (const char c : letters) {
    switch (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) {
      case 'A': mask |= kAttrArchive; break;
      case 'D': mask |= kAttrDirectory; break;
      case 'H': mask |= kAttrHidden; break;
      case 'R': mask |= kAttrReadOnly; break;
      case 'S': mask |= kAttrSystem; break;
      case 'V': mask |= kAttrVolume; break;
      default: break;
    }
  }
  return mask;
}

// Returns 0 with the first match, or a negative value that tells the cases apart: the folder is
// missing, it could not be opened for another reason, or nothing in it fits.
int16_t FindFirst(std::string_view pattern, int32_t attributes, TFileSearch& search,
                  TFoundFile& found) {
  // The same search object may be started again, as the FirstDir listing is, so an earlier scan is
  // closed first.
  search.Close();
  const size_t slash = pattern.rfind('/');
  search.Folder = slash == std::string_view::npos ? std::string() : std::string(pattern.substr(0, slash + 1));
  search.Mask = std::string(slash == std::string_view::npos ? pattern : pattern.substr(slash + 1));
  search.Directory = search.Folder.empty() ? "." : search.Folder;
  search.Attributes = attributes;
  const os::TDirectoryScan::TOpen opened = search.Scan.Open(search.Directory);
  if (opened != os::TDirectoryScan::TOpen::Opened)
    return opened == os::TDirectoryScan::TOpen::Missing ? -os::kErrorPathNotFound : -1;
  if (ReadMatching(search, found) != 0) return -os::kErrorFileNotFound;
  return 0;
}

// Goes on in the scan that FindFirst opened, with its mask and attributes. The end gives -1, not
// the file-not-found code of a first search.
int16_t FindNext(TFileSearch& search, TFoundFile& found) { return ReadMatching(search, found); }

bool CopyFileReplacing(const std::string& source, const std::string& dest) {
  // The source is read as any other opener would: a handle that denies
  // reading keeps the copy out, and nobody writes it while it is copied.
  const os::THandle in = os::FileOpen(source, os::kAccessRead, os::kDenyWrite);
  if (in == os::kInvalidHandle) return false;
  uint32_t mode = 0666;
  // The copy gets the permission bits of the source, and without them no replacement is tried.
  const bool ok = os::PathMode(source, mode) && os::FileReplace(dest, in, mode);
  // Closing the source may set the last error anew, so the error of the copy is kept across it for
  // the caller.
  const int32_t error = os::GetLastError();
  os::FileClose(in);
  os::SetLastError(error);
  return ok;
}

// ==== TSystemMelloObject ===========================================================

TSystemMelloObject::TSqlResult::TSqlResult() = default;
TSystemMelloObject::TSqlResult::TSqlResult(TSqlResult&&) noexcept = default;
TSystemMelloObject::TSqlResult& TSystemMelloObject::TSqlResult::operator=(TSqlResult&&) noexcept = default;
TSystemMelloObject::TSqlResult::~TSqlResult() = default;

TSystemMelloObject::TSystemMelloObject(uint16_t ownerId, uint16_t classId) noexcept
    : TMelloObject(ownerId, classId) {}

TSystemMelloObject::~TSystemMelloObject() = default;

// Looks the session up by its number on each call and stores no pointer. Without a usable session
// it raises an engine error, so callers may use the reference unchecked; Invoke turns the error
// into a return code.
TCvdLocalSession& TSystemMelloObject::Session() const {
  TCvdLocalSession* session = TCvdLocalSession::GetLocalSession(static_cast<TCvdSessionHandle>(OwnerId));
  if (session == nullptr || !session->HasServices())
    RaiseEngineError(kErrTableNotFound, std::string_view("Session"));
  return *session;
}

TCvdServices& TSystemMelloObject::Services() const { return Session().Services(); }

std::string TSystemMelloObject::DriveFolder(char letter) const {
  // The engine's own map wins if it has one; otherwise a newly made map answers with its initial
  // folders.
  if (const TCvdDriveMap* map = FindEnginePart<TCvdDriveMap>(Services().Engine())) return map->Folder(letter);
  return TCvdDriveMap().Folder(letter);
}

// Takes a positive code and returns it negated. The text is kept for member 0, while the session's
// recorded error is left alone.
int16_t TSystemMelloObject::Fail(int16_t code, std::string_view text) {
  errorText_ = std::string(text);
  return static_cast<int16_t>(-code);
}

int16_t TSystemMelloObject::FailRecorded(int16_t code, std::string_view text) {
  TCvdServices& services = Services();
  // A negative code in the services is an error already recorded, nearer to the cause, and is
  // kept. Otherwise this one is recorded; code may come with either sign, so 5 and -5 both record
  // 5.
  if (services.ErrorCode() >= 0) services.SetError(code < 0 ? -code : code, text);
  errorText_ = services.ErrorText();
  // Tells the caller that the details are in the services, so the return value does not carry the
  // code itself.
  return static_cast<int16_t>(-kErrorAlreadyRecorded);
}

// The outer border for exceptions: none leaves this method, whatever a member raises.
int16_t TSystemMelloObject::Invoke(uint16_t member, TUserStack& stack, bool execute, bool) {
  try {
    return Dispatch(member, stack, execute);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    errorText_ = failure.Argument;
    const int code = failure.Code < 0 ? -failure.Code : failure.Code;
    // The result has to be negative to count as a failure, so a failure without a code becomes -1
    // and never 0, which would mean success.
    return static_cast<int16_t>(-(code == 0 ? 1 : code));
  }
}

int16_t TSystemMelloObject::Dispatch(uint16_t member, TUserStack& stack, bool execute) {
  // Entry 0 takes the result and entry 1 is the object, so no member can work with fewer than two
  // entries.
  if (stack.Count < 2) return kBadFullTextConditionForMember;
  switch (member) {
    case 0: SetResultText(stack, os::AnsiToWide(errorText_)); return 0;
    case 1:
      // Searches nest: this drops the newest, and FindNextFile goes on with the one begun before
      // it. Without an open search nothing happens.
      if (execute && !finds_.empty()) finds_.pop_back();
      return 0;
    case 2: return execute ? FindFileMember(true, stack) : 0;
    case 3: return execute ? FindFileMember(false, stack) : 0;
    case 4: SetResultInt(stack, 0); return 0;
    case 5:
      SetVarText(stack, 4, "");
      SetResultInt(stack, 0);
      return 0;
    case 6: SetResultInt(stack, HasArg(stack, 1) && Arg(stack, 1).Integer != 0 ? 1 : 0); return 0;
    case 7: {
      const auto format = [&](int n) -> int16_t {
        const int64_t v = IntArg(stack, n);
        // Formats run from 0 to 3, and anything else falls back to 0. The test comes before the
        // cast, so a large number cannot wrap into the valid range.
        return static_cast<int16_t>(v >= 0 && v <= 3 ? v : 0);
      };
      SetDateTimeFormats(format(2), format(3));
      // Number format 1 selects the comma; every other value gives the point.
      Services().Separator = format(1) == 1 ? ',' : '.';
      return 0;
    }
    case 8: return CheckMemos(stack);
    case 9: return execute ? OpenDB(stack) : 0;
    case 10: return execute ? CloseDB(stack) : 0;
    case 11: {
      std::string sum;
      // On failure the text names both operands, so the program's error shows which of them was no
      // number.
      if (!objects::AddNumberTexts(AnsiArg(stack, 1), AnsiArg(stack, 2), sum))
        return Fail(kErrTypeMismatch, AnsiArg(stack, 1) + " + " + AnsiArg(stack, 2));
      SetResultText(stack, os::AnsiToWide(sum));
      return 0;
    }
    case 12: SetResultReal(stack, objects::TextSimilarity(TextArg(stack, 1), TextArg(stack, 2))); return 0;
    case 13: return IncField(stack);
    case 14: return execute ? GetIdent(stack) : 0;
    case 15: return execute ? Mark(true, stack) : 0;
    case 16: return execute ? Mark(false, stack) : 0;
    case 17: return execute ? FileMode(stack) : 0;
    case 18: return execute ? ListingMember(true, stack) : 0;
    case 19: return execute ? ListingMember(false, stack) : 0;
    case 20: SetResultInt(stack, 1); return 0;
    case 21: return execute ? TestField(stack) : 0;
    case 24: return ConvertTime(true, execute, stack);
    case 25: return ConvertTime(false, execute, stack);
    case 26: {
      if (!execute) {
        SetResultInt(stack, 1);
        return 0;
      }
      const int64_t drive = IntArg(stack, 1);
      int64_t type = 0;
      if (drive >= 0 && drive <= 25) {
        // The drive counts from 0: 0 is A, 2 is C and 25 is Z. A number outside that range keeps
        // type 0.
        const std::string folder = DriveFolder(static_cast<char>('A' + drive));
        // 3 a fixed drive; 1 no root folder (the letter is not ready).
        type = !folder.empty() && os::IsDirectory(folder) ? 3 : 1;
      }
      SetResultInt(stack, type);
      return 0;
    }
    case 27:
      if (execute) Sleep(IntArg(stack, 1));
      return 0;
    case 31: return execute ? RunSql(true, stack) : 0;
    case 32: return execute ? RunSql(false, stack) : 0;
    case 33: return execute ? DelTable(stack) : 0;
    case 35: {
      if (!execute) {
        SetResultInt(stack, 1);
        return 0;
      }
      const int64_t disk = IntArg(stack, 1);
      std::string folder;
      // Here 0 is the current directory and the letters start at 1, so C is 3, while GetDrive
      // calls the same letter 2.
      if (disk == 0) {
        folder = ".";
      } else if (disk >= 1 && disk <= 26) {
        folder = DriveFolder(static_cast<char>('A' + disk - 1));
      }
      // A letter without a folder and a number above 26 or below 0 both leave the folder empty and
      // give -1.
      SetResultInt(stack, folder.empty() ? -1 : os::DiskFreeBytes(folder));
      return 0;
    }
    case 36: return CheckDatabase(stack);
    case 37: {
      if (!execute) return 0;
      const std::string from = PathArg(stack, 1);
      const std::string to = PathArg(stack, 2);
      // An existing file of the new name is never replaced, nor a file
      // somebody has open renamed under them.
      const bool ok = !from.empty() && !to.empty() && os::FileRename(from, to);
      SetResultInt(stack, ok ? 1 : 0);
      return 0;
    }
    case 38: return execute ? CopyFile(stack) : 0;
    default: return kBadFullTextConditionForMember;
  }
}

int16_t TSystemMelloObject::FindFileMember(bool first, TUserStack& stack) {
  // Outputs: FindFirstFile's from argument 3 on, FindNextFile's from 1.
  const int out = first ? 3 : 1;
  if (first) {
    // Clears the text outputs ahead of anything that can fail, so a failed search leaves no old
    // name, attributes or folder in the program's variables.
    SetVarText(stack, out, "");
    SetVarText(stack, out + 4, "");
    SetVarText(stack, out + 5, "");
    if (finds_.size() >= kMaxOpenSearches) {
      SetResultInt(stack, -kErrOutOfMemory);
      return Fail(kErrOutOfMemory, PathArg(stack, 1));
    }
  } else if (finds_.empty()) {
    return Fail(kErrCommandNotAllowed, "FindNextFile");
  }
  TFoundFile found;
  int16_t rc = 0;
  if (first) {
    // The search joins the list before it is tried and stays there even when nothing fits. A
    // program can therefore pair each FindFirstFile that got this far with one CloseFindFile,
    // whatever the result was.
    finds_.push_back(std::make_unique<TFileSearch>());
    rc = FindFirst(PathArg(stack, 1), AttributeMaskOf(AnsiArg(stack, 2)), *finds_.back(), found);
  } else {
    rc = FindNext(*finds_.back(), found);
  }
  SetResultInt(stack, rc);
  // Finding nothing is no engine error: the program reads the negative result, the call itself
  // succeeds, and size, date and time keep their old values.
  if (rc != 0) return 0;
  int32_t day = 0;
  int64_t ticks = 0;
  LocalDateAndTime(found.ModifiedSeconds, day, ticks);
  // From here on the outputs follow one order for both members. FindFirstFile fills arguments 3 to
  // 8 with name, size, date, time, attributes and folder, FindNextFile its arguments 1 to 6.
  SetVarText(stack, out, found.Name);
  SetVarInt(stack, out + 1, found.Size);
  SetVarInt(stack, out + 2, day);
  SetVarInt(stack, out + 3, ticks);
  SetVarText(stack, out + 4, AttributeLetters(found));
  SetVarText(stack, out + 5, finds_.back()->Folder);
  return 0;
}

// An object has one listing, separate from the searches of FindFirstFile: each new FirstDir with a
// search replaces it, and NextDir continues it.
int16_t TSystemMelloObject::ListingMember(bool first, TUserStack& stack) {
  TFoundFile found;
  if (first) {
    const std::string pattern = PathArg(stack, 1);
    std::error_code ec;
    // The pattern becomes an absolute path with "." and ".." resolved by text alone, without
    // following links. If that fails, the pattern is used as given.
    std::string full =
        pattern.empty() ? std::string() : std::filesystem::absolute(pattern, ec).lexically_normal().string();
    if (ec) full = pattern;
    const size_t slash = full.rfind('/');
    listingFolder_ = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    // With "X" the program only asks for the full path of the pattern; no search is started, and
    // the listing in progress stays as it is.
    if (AnsiArg(stack, 2) == "X") {
      SetResultText(stack, os::Utf8ToWide(full));
      return 0;
    }
    listingStatus_ = FindFirst(full, AttributeMaskOf(AnsiArg(stack, 2)), listing_, found);
  } else {
    listingStatus_ = FindNext(listing_, found);
  }
  // A match gives the folder followed by the listing line. When nothing more fits, the folder
  // stands alone, so the answer need not be empty at the end.
  SetResultText(stack, os::Utf8ToWide(listingFolder_ + (listingStatus_ == 0 ? ListingLine(found) : "")));
  return 0;
}

// Makes an accessor for a newly opened table. It goes either into the current context, noted in
// inContext_, or into held_ when the context already has one for this handle. ReleaseAccessor
// needs that difference to undo the right one.
void TSystemMelloObject::AddContextAccessor(int16_t handle, const char* name) {
  TCvdLocalSession& session = Session();
  TCvdDbContext& context = CurrentDbContext(session.Services());
  auto accessor = std::make_unique<TCvdAccessor>(session.Services(), name, static_cast<uint16_t>(handle));
  (void)accessor->First();
  if (TCvdAccessor* present = context.GetAccessor(static_cast<uint16_t>(handle))) {
    // The context keeps the accessor it has (the session's default one, as
    // a rule); the program's reads go there, from the first record on. Ours
    // stays with the object and marks the relation as in use.
    if (present->RecordNo() < 1) (void)present->First();
    held_[handle] = std::move(accessor);
    return;
  }
  // The context owns the accessor from here on; only the handle is remembered, so that it can be
  // taken out later.
  context.AddAccessor(std::move(accessor));
  inContext_.insert(handle);
}

void TSystemMelloObject::ReleaseAccessor(int64_t handle) {
  held_.erase(handle);
  // An accessor this object did not add, such as the session's default one, must stay in the
  // context.
  if (inContext_.erase(handle) == 0) return;
  TCvdDbContext& context = CurrentDbContext(Services());
  // The context may have lost the accessor in the meantime, so its presence is checked before the
  // removal.
  if (context.GetAccessor(static_cast<uint16_t>(handle)) != nullptr) context.RemoveAccessor(static_cast<uint16_t>(handle));
}

int16_t TSystemMelloObject::CheckMemos(TUserStack& stack) {
  TCvdLocalSession& session = Session();
  const int64_t handle = IntArg(stack, 1);
  TCvdRelation* relation = OpenRelation(session, handle);
  SetResultInt(stack, 0);
  if (relation == nullptr) return Fail(kErrTableNotFound, NumberText(handle));
  TCvdTableRelation* table = session.TableOf(static_cast<int>(handle));
  // The memo check's code: 2 in order, 1 nothing to check, 0 damaged.
  int code = 1;
  // A relation that is no table, or a table without a memo file, has nothing to check and keeps
  // code 1.
  if (table != nullptr && table->MemoFile() != nullptr) {
    // The storage check writes its findings into a relation, so a temporary one is made for it. It
    // is closed unread; only the status counts here.
    const int16_t report = CreateTempTable(
        session, "MemoCheck",
        std::vector<TCvdFieldSpec>{ColumnSpec("TableName", ctString, 40, 32),
                                   ColumnSpec("ObjectType", ctEnum, 0, 0, "Meta,Table,Index,Blob"),
                                   ColumnSpec("ObjectName", ctString, 40), ColumnSpec("Severity", ctByte),
                                   ColumnSpec("Description", ctString, 255)});
    if (report < 1) return FailRecorded(report, "MemoCheck");
    int16_t status = 0;
    // The temporary table has to be closed on an exception as well, or it would keep one of the
    // session's table numbers. The exception then goes on to Invoke.
    try {
      status = table->CheckStorageFile(*session.GetRelation(report), 7, table->MemoFile());
    } catch (...) {
      (void)session.CloseRelation(report, false, true);
      throw;
    }
    (void)session.CloseRelation(report, false, true);
    if (status < 0) return Fail(static_cast<int16_t>(-status), relation->Name());
    // Status 0 gives code 2, status 2 gives code 1 and any other gives 0. The program gets 2 minus
    // the code: 0 in order, 1 nothing to check, 2 damaged.
    code = status == 0 ? 2 : status == 2 ? 1 : 0;
  }
  SetResultInt(stack, 2 - code);
  return 0;
}

int16_t TSystemMelloObject::OpenDB(TUserStack& stack) {
  TCvdLocalSession& session = Session();
  SetResultInt(stack, 0);
  const std::string name = AnsiArg(stack, 1);
  // The limit is tested before the opening, so a refused call leaves nothing to close.
  if (session.CountOpenRelations() >= kMaxSessionTables) return Fail(kErrTooManyTables, name);
  const std::string password = PasswordText(IntArg(stack, 3), AnsiArg(stack, 2));
  // FailRecorded keeps an error that is already there, so an old one has to be cleared first;
  // otherwise it would be reported as the reason for this failure.
  Services().ClearError();
  const int16_t handle = session.OpenTableRelation(name, os::AnsiToWide(password),
                                                   static_cast<uint16_t>(IntArg(stack, 4)), false, false, false);
  if (handle < 1) return FailRecorded(handle, name);
  // From here on the table has an accessor of this object, which CloseDB releases before it closes
  // the relation.
  AddContextAccessor(handle, "OpenDB_Cursor");
  SetResultInt(stack, handle);
  return 0;
}

int16_t TSystemMelloObject::CloseDB(TUserStack& stack) {
  TCvdLocalSession& session = Session();
  const int64_t handle = IntArg(stack, 1);
  SetResultInt(stack, 0);
  // A negative number closes all tables that nobody uses. One that is in use or does not close is
  // passed over without an error.
  if (handle < 0) {
    for (int h = 1; h <= TCvdLocalSession::kHandleCount; ++h) {
      TCvdRelation* relation = OpenRelation(session, h);
      // Unused: no accessor but the session's own, no alias or column on it.
      if (relation != nullptr && session.CanCloseRelation(h) == 0) (void)session.CloseRelation(h, false, true);
    }
    return 0;
  }
  TCvdRelation* relation = OpenRelation(session, handle);
  if (relation == nullptr) return Fail(kErrTableNotFound, NumberText(handle));
  // The name is copied now because the relation may be gone by the time an error text needs it.
  const std::string name = relation->Name();
  // The accessor goes first, since it marks the relation as in use.
  ReleaseAccessor(handle);
  // The table of a query belongs to its statement. Dropping the entry lets both go, so the session
  // must not be asked to close the relation as well.
  if (const auto it = results_.find(handle); it != results_.end()) {
    results_.erase(it);
    return 0;
  }
  const int16_t rc = session.CloseRelation(static_cast<int>(handle), false, true);
  if (rc < 0) return Fail(static_cast<int16_t>(-rc), name);
  return 0;
}

int16_t TSystemMelloObject::IncField(TUserStack& stack) {
  TCvdLocalSession& session = Session();
  const int64_t handle = IntArg(stack, 1);
  TCvdAccessor* accessor = AccessorOf(session, handle);
  if (accessor == nullptr) return Fail(kErrTableNotFound, NumberText(handle));
  TCvdRelation& relation = accessor->GetRelation();
  const int64_t column = IntArg(stack, 2);
  // Columns count from 1, so 0 is refused and the last valid number equals the column count.
  if (column < 1 || column > relation.ColumnCount()) return Fail(kErrColumnNotFound, NumberText(column));
  TCvdVariant value;
  relation.GetValue(accessor->GetRecordBuffer(), static_cast<int>(column), value);
  TCvdVariant next;
  // The number kind is kept: integers go up by 1 and reals by 1.0. Null, text and any other value
  // end the call with success and leave the record unchanged.
  if (value.ValueType() == mtInteger) {
    SetVariantInteger(next, false, value.AsInteger() + 1);
  } else if (value.ValueType() == mtFloat) {
    SetVariantFloat(next, false, mtFloat, value.AsFloat() + 1.0);
  } else {
    return 0;
  }
  // A record in edit or insert takes the value into its buffer; one only
  // browsed is written back at once.
  const bool browsing = accessor->State() == TCvdAccessor::kBrowse;
  if (browsing) {
    if (const int16_t rc = accessor->Edit(); rc < 0) return FailRecorded(rc, relation.Name());
  }
  if (const int16_t rc = accessor->SetValue(static_cast<int>(column), next); rc < 0) {
    // Only an edit begun here is cancelled. If the program itself is editing the record, its other
    // changes stay in the buffer.
    if (browsing) accessor->Cancel();
    return FailRecorded(rc, relation.Name());
  }
  if (browsing) {
    if (const int16_t rc = accessor->Post(); rc < 0) {
      // A record that could not be written must not stay in edit state, because it was only
      // browsed before the call.
      accessor->Cancel();
      return FailRecorded(rc, relation.Name());
    }
  }
  return 0;
}

int16_t TSystemMelloObject::Mark(bool first, TUserStack& stack) {
  TCvdLocalSession& session = Session();
  // 0 stands for no mark and is the answer for an unknown table too; neither is an error.
  SetResultInt(stack, 0);
  TCvdAccessor* accessor = AccessorOf(session, IntArg(stack, 1));
  if (accessor == nullptr) return 0;
  TCvdBookmarkList& marks = accessor->Marks();
  int32_t index = -1;
  if (first) {
    index = marks.FirstIndex();
  } else {
    // NextMark starts from a record number, not from a position in the list. If that record is not
    // marked, there is no next one: with record 5 unmarked, asking for the mark after 5 gives 0.
    const int32_t at = marks.IndexOf(static_cast<int32_t>(IntArg(stack, 2)));
    index = at < 0 ? -1 : marks.NextIndex(at);
  }
  if (index >= 0) SetResultInt(stack, marks.GetItem(index));
  return 0;
}

int16_t TSystemMelloObject::FileMode(TUserStack& stack) {
  TCvdRelation* relation = OpenRelation(Session(), IntArg(stack, 1));
  std::u16string mode;
  if (relation != nullptr) {
    const uint16_t rights = relation->AccessMode();
    if (rights & kamInsert) mode += u'N';
    if (rights & kamModify) mode += u'E';
    if (rights & kamDelete) mode += u'L';
    // This letter stands for a right that is absent, unlike the three above. A table with insert
    // and modify rights but neither delete nor restructure gives "NEI"; an unknown table gives an
    // empty text.
    if ((rights & kamRestructure) == 0) mode += u'I';
  }
  SetResultText(stack, mode);
  return 0;
}

// Answers 1 for a field with content and 0 for one without: null, the number 0, an empty text and
// an empty memo all count as without. An unknown table gives 0 as well, but a wrong column is an
// error.
int16_t TSystemMelloObject::TestField(TUserStack& stack) {
  TCvdLocalSession& session = Session();
  const int64_t handle = IntArg(stack, 1);
  SetResultInt(stack, 0);
  TCvdAccessor* accessor = AccessorOf(session, handle);
  if (accessor == nullptr) return 0;
  TCvdRelation& relation = accessor->GetRelation();
  const int64_t column = IntArg(stack, 2);
  if (column < 1 || column > relation.ColumnCount()) return Fail(kErrColumnNotFound, NumberText(column));
  // A memo is a text kept apart from the record.
  const int16_t type = relation.ColumnType(static_cast<int>(column));
  // For memos the stored size decides, and the value is not fetched.
  if (type == ctMemo || type == ctWideMemo) {
    SetResultInt(stack, relation.GetMemoSizeOf(accessor->GetRecordBuffer(), static_cast<int>(column)) > 0 ? 1 : 0);
    return 0;
  }
  TCvdVariant value;
  relation.GetValue(accessor->GetRecordBuffer(), static_cast<int>(column), value);
  switch (value.ValueType()) {
    case mtNull: return 0;
    case mtInteger: SetResultInt(stack, value.AsInteger() != 0 ? 1 : 0); return 0;
    case mtFloat: {
      const double x = value.AsFloat();
      // NaN compares unequal to 0.0, so without its own test it would count as content.
      SetResultInt(stack, !std::isnan(x) && x != 0.0 ? 1 : 0);
      return 0;
    }
    case mtString: SetResultInt(stack, value.Text().empty() ? 0 : 1); return 0;
    default: return Fail(kErrTypeMismatch, relation.Name() + "." + NumberText(column));
  }
}

int16_t TSystemMelloObject::ConvertTime(bool toLocal, bool execute, TUserStack& stack) {
  const double days = HasArg(stack, 1) ? Arg(stack, 1).Real : 0.0;
  // The argument goes into the result first, so a stamp that is not converted comes back
  // unchanged.
  SetResultReal(stack, days);
  TCvdTimeStamp ts;
  DaysToTimeStamp(ts, days);
  static const TCvdPackedDate kFirstFileTimeDate = EncodeDatePacked(1602, 1, 1);
  // Dates before 1 January 1602 are not converted. Only a real run reports them as an error;
  // without execute the call succeeds with the unchanged argument.
  if (ts.Date < kFirstFileTimeDate) return execute ? Fail(kErrBadParameter, "TimeStamp") : 0;
  TCvdTimeStamp result;
  if (toLocal) {
    TimeStampUtcToLocal(ts, result);
  } else {
    TimeStampLocalToUtc(ts, result);
  }
  SetResultReal(stack, TimeStampToDays(result));
  return 0;
}

int16_t TSystemMelloObject::RunSql(bool query, TUserStack& stack) {
  TCvdLocalSession& session = Session();
  // Set before anything can fail: a failed OpenSQL leaves 0, which is no table number, and a
  // failed ExecSQL leaves -1.
  SetResultInt(stack, query ? 0 : -1);
  Services().ClearError();
  TSqlResult run;
  // The statement works on this SQL session by reference, so the session is made first and both
  // are kept together in one TSqlResult.
  run.Sql = std::make_unique<TCvdDatabaseSqlSession>(session);
  run.Statement = std::make_unique<TCvdStatement>(*run.Sql);
  // Parse, prepare and execute run in this order, each only if the one before gave no negative
  // value; the first failure is the one reported.
  int32_t value = run.Statement->Parse(TextArg(stack, 1));
  if (value >= 0) value = run.Statement->Prepare();
  if (value >= 0) value = run.Statement->Execute();
  if (value < 0) return FailRecorded(static_cast<int16_t>(value), "SQL");
  const int16_t handle = static_cast<int16_t>(run.Statement->ResultHandle());
  // A handle from 1 on means the statement produced a result table. Without one nothing has to
  // outlive the call, and the statement is unprepared at once.
  if (handle >= 1) {
    AddContextAccessor(handle, "OpenSql_Result");
    // The statement owns its result: it stays until CloseDB lets both go.
    results_[handle] = std::move(run);
  } else {
    (void)run.Statement->Unprepare();
  }
  // OpenSQL answers the table number, or 0 when the command gave no result table; ExecSQL answers
  // the value that Execute returned.
  SetResultInt(stack, query ? std::max<int16_t>(handle, 0) : value);
  return 0;
}

int16_t TSystemMelloObject::DelTable(TUserStack& stack) {
  TCvdLocalSession& session = Session();
  const std::string name = AnsiArg(stack, 1);
  const std::string password = PasswordText(IntArg(stack, 3), AnsiArg(stack, 2));
  Services().ClearError();
  const int16_t rc = cvd::DeleteTable(session, name, os::AnsiToWide(password), TCvdRelationTableMode::None, {}, -1);
  // The program gets the code with its sign turned, so a return value of -5 would show as 5 and
  // success as 0. A failure is also reported as an engine error.
  SetResultInt(stack, -rc);
  if (rc != 0) return FailRecorded(rc, name);
  return 0;
}

int16_t TSystemMelloObject::CheckDatabase(TUserStack& stack) {
  TCvdLocalSession& session = Session();
  SetResultInt(stack, 0);
  Services().ClearError();
  const int16_t handle = CheckTables(session, 0);
  // The findings come as a table that stays open: the program reads it under this number and
  // closes it with CloseDB.
  if (handle >= 1) {
    AddContextAccessor(handle, "CheckDB_Cursor");
    SetResultInt(stack, handle);
    return 0;
  }
  errorText_ = Services().ErrorText();
  // Below 1 there is no table. The value goes back as the return code: 0 is a success with result
  // 0, a negative one an error with the recorded text.
  return handle;
}

int16_t TSystemMelloObject::GetIdent(TUserStack& stack) {
  const std::string file = PathArg(stack, 1);
  const auto same = [](const std::string& a, const std::string& b) {
    // The comparison object only knows "less", so two names are the same when neither is less than
    // the other. Case is ignored, as in the lookup of entries.
    return !objects::TNoCaseLess()(a, b) && !objects::TNoCaseLess()(b, a);
  };
  // Keeps the entries of one file. Asking for several entries of the same name reads it once;
  // another name discards them and reads anew.
  if (!identCached_ || !same(file, identFile_)) {
    identEntries_.clear();
    TCvdTextChunkList chunks;
    if (ReadTextChunks(Services().RamText(), file, chunks, 0, 255) == 0) {
      std::string text;
      ChunksToText(chunks, text);
      objects::ParseKeyEntries(text, identEntries_);
      identFile_ = file;
      identCached_ = true;
    } else {
      // A file that could not be read is not kept, so the next call tries again. The entries were
      // cleared above, so this call finds nothing and answers an empty text.
      identCached_ = false;
    }
  }
  const auto it = identEntries_.find(AnsiArg(stack, 2));
  SetResultText(stack, it == identEntries_.end() ? std::u16string() : os::AnsiToWide(it->second));
  return 0;
}

int16_t TSystemMelloObject::CopyFile(TUserStack& stack) {
  const std::string source = PathArg(stack, 1);
  const std::string dest = PathArg(stack, 2);
  TCvdRamText& ramText = Services().RamText();
  // The RAM text is no file, so it is copied through text chunks. The source is tested first: a
  // call with RAM names on both sides takes this branch.
  if (IsRamTextName(source)) {
    TCvdTextChunkList chunks;
    int16_t rc = ramText.RamTextToChunks(chunks, 0);
    if (rc == 0) {
      std::string text;
      ChunksToText(chunks, text);
      rc = WriteTextChunks(ramText, dest, text);
    }
    SetResultInt(stack, rc);
    return 0;
  }
  // The other direction reads the source into chunks and hands them to the RAM text. Nothing is
  // stored there if the reading failed.
  if (IsRamTextName(dest)) {
    TCvdTextChunkList chunks;
    int16_t rc = ReadTextChunks(ramText, source, chunks, 0, 255);
    if (rc == 0) rc = ramText.ChunksToRamText(chunks);
    SetResultInt(stack, rc);
    return 0;
  }
  const bool ok = !source.empty() && !dest.empty() && CopyFileReplacing(source, dest);
  // Failure is told by the result alone, without an engine error; an empty name on either side
  // counts as failure and touches no file.
  SetResultInt(stack, ok ? 0 : 101);
  return 0;
}

void TSystemMelloObject::Sleep(int64_t delay) {
  if (delay <= 0) return;
  TCvdLocalSession& session = Session();
  // The delay counts hundredths of a second: 150 becomes 1500 milliseconds. The steady clock keeps
  // the end fixed when the system time is changed meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay * 10);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    // Sleeps in steps of at most 20 milliseconds so that a user break is noticed soon; 45
    // milliseconds left are slept as about 20, 20 and 5.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
    if (session.UserBreakPressed()) {
      // Asking clears the flag: it goes back up for the run to see.
      session.RequestUserBreak();
      return;
    }
  }
}

}  // namespace cvd
