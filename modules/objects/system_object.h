// ":System": the global script class of system functions (files, tables,
// SQL statements, marks, texts, time zones, drives, pauses). One object per
// session; a program calls its members by name and the interpreter
// dispatches them by number to TSystemMelloObject::Invoke.
//
// Statuses of Invoke: 0; -N for engine error N, reported with the object's
// error text (member 0); -9999 for the session's last engine error, kept in
// its services; -128 for a member without implementation.
//
// Members that touch the world (files, tables, SQL, pauses, drives, key
// files) do nothing and answer their neutral value when Invoke is called
// without Execute: while code is only compiled or evaluated on trial.
//
// Thread-safety: an object belongs to its session's thread; the drive map
// of an application is guarded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/language/objects/script_objects.h"
#include "modules/objects/system_texts.h"
#include "platform/os/directory_scan.h"

namespace cvd {

class TCvdAccessor;
class TCvdDatabaseSqlSession;
class TCvdLocalSession;
class TCvdServices;
class TCvdStatement;

// The declarations of the 38 members, in member order.
std::span<const ScriptFunctionDecl> SystemMemberDeclarations();

// Drives: letters A..Z stand for folders. By default C is the root folder
// and every other letter is not ready. An engine part that the application
// owns; a session whose engine has none sees the default map.
class TCvdDriveMap {
 public:
  // An empty folder takes the letter out of the map; small letters count
  // as capitals.
  void Map(char letter, std::string folder);
  // The folder of a letter; empty when the letter is not mapped.
  std::string Folder(char letter) const;
  void Reset();

 private:
  mutable std::mutex lock_;
  std::map<char, std::string> folders_{{'C', "/"}};
};

// One open search over a folder: the entries of the folder whose names
// fit the mask and whose attributes the attribute mask lets through.
struct TFileSearch {
  std::string Folder;     // as written in the mask, with its trailing "/"
  std::string Directory;  // what the scan opened
  std::string Mask;
  int32_t Attributes = 0;
  os::TDirectoryScan Scan;

  TFileSearch() = default;
  TFileSearch(const TFileSearch&) = delete;
  TFileSearch& operator=(const TFileSearch&) = delete;
  ~TFileSearch() { Close(); }
  void Close() noexcept;
};

// What one entry found gives.
struct TFoundFile {
  std::string Name;
  int64_t Size = 0;
  int64_t ModifiedSeconds = 0;  // since 1970, UTC
  bool Directory = false;
  bool Hidden = false;
  bool ReadOnly = false;
};

// Attribute bits of a mask ("A" 32, "D" 16, "H" 2, "R" 1, "S" 4, "V" 8).
int32_t AttributeMaskOf(std::string_view letters);
// Opens Search for Pattern ("folder/mask"): 0 and the first entry, the
// system's numbers negated for no entry that fits (-2, file not found) or
// no such folder (-3, path not found), -1 any other failure.
int16_t FindFirst(std::string_view pattern, int32_t attributes, TFileSearch& search,
                  TFoundFile& found);
// 0 and the next entry; -1 at the end (again and again) or on failure.
int16_t FindNext(TFileSearch& search, TFoundFile& found);

// Copies the regular file Source over Dest (replacing it) as a save
// replaces a file, so Dest is at every moment its old content or the whole
// copy; a new Dest gets Source's modes, a replaced one keeps its own. Share
// modes hold: a handle that denies reading Source or writing Dest refuses
// the copy (32). False on any failure (Dest untouched).
bool CopyFileReplacing(const std::string& source, const std::string& dest);

class TSystemMelloObject final : public TMelloObject {
 public:
  static constexpr size_t kMaxOpenSearches = 100;

  TSystemMelloObject(uint16_t ownerId, uint16_t classId) noexcept;
  ~TSystemMelloObject() override;
  int16_t Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet) override;

  size_t OpenSearches() const noexcept { return finds_.size(); }

 private:
  int16_t Dispatch(uint16_t member, TUserStack& stack, bool execute);
  // Sets the error text and answers -Code.
  int16_t Fail(int16_t code, std::string_view text);
  // The session's last error: answers -9999 (its code and text stay kept).
  int16_t FailRecorded(int16_t code, std::string_view text);
  TCvdLocalSession& Session() const;
  TCvdServices& Services() const;
  // The folder of a letter in the drive map of the session's application.
  std::string DriveFolder(char letter) const;

  // Gives the program an accessor of that name on the handle (see the
  // definition for where it goes); ReleaseAccessor takes it back.
  void AddContextAccessor(int16_t handle, const char* name);
  void ReleaseAccessor(int64_t handle);
  int16_t FindFileMember(bool first, TUserStack& stack);
  int16_t ListingMember(bool first, TUserStack& stack);
  int16_t CheckMemos(TUserStack& stack);
  int16_t OpenDB(TUserStack& stack);
  int16_t CloseDB(TUserStack& stack);
  int16_t IncField(TUserStack& stack);
  int16_t Mark(bool first, TUserStack& stack);
  int16_t FileMode(TUserStack& stack);
  int16_t TestField(TUserStack& stack);
  int16_t ConvertTime(bool toLocal, bool execute, TUserStack& stack);
  int16_t RunSql(bool query, TUserStack& stack);
  int16_t DelTable(TUserStack& stack);
  int16_t CheckDatabase(TUserStack& stack);
  int16_t GetIdent(TUserStack& stack);
  int16_t CopyFile(TUserStack& stack);
  void Sleep(int64_t delay);

  // A statement whose result a program reads: it lives until CloseDB.
  struct TSqlResult {
    TSqlResult();
    TSqlResult(TSqlResult&&) noexcept;
    TSqlResult& operator=(TSqlResult&&) noexcept;
    ~TSqlResult();
    std::unique_ptr<TCvdDatabaseSqlSession> Sql;
    std::unique_ptr<TCvdStatement> Statement;
  };

  std::vector<std::unique_ptr<TFileSearch>> finds_;
  std::map<int64_t, TSqlResult> results_;
  std::map<int64_t, std::unique_ptr<TCvdAccessor>> held_;
  std::set<int64_t> inContext_;
  TFileSearch listing_;
  std::string listingFolder_;
  int16_t listingStatus_ = -1;
  std::string identFile_;
  bool identCached_ = false;
  objects::TKeyEntries identEntries_;
  std::string errorText_;
};

class TSystemMelloObjectClass final : public TMelloObjectClass {
 public:
  explicit TSystemMelloObjectClass(std::vector<TMemberAttributes> members)
      : TMelloObjectClass(":System", std::move(members), std::string()) {}
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t ownerId, uint16_t classId) override {
    return std::make_unique<TSystemMelloObject>(ownerId, classId);
  }
};

}  // namespace cvd
