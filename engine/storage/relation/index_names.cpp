// Index names of a relation: the kinds of names at both level families, the
// system and temporary names and numbers, logical numbers and slots, and
// the index file names.
#include <algorithm>
#include <cstdio>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"

namespace cvd {

namespace {

// The extension of a (file) name with its dot, or empty.
std::string_view Extension(std::string_view name) {
  // The last dot starts the extension only when no path separator follows it: "a.b\c" has its dot
  // at 1 and its separator at 3, so the result is empty.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos && separator > dot) return {};
  return name.substr(dot);
}

bool SameText(std::string_view a, std::string_view b) { return CompareShortText(a, b) == 0; }

bool StartsWithText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// Index file names are kept as texts of at most this many characters; a
// longer one would be cut and name another file.
constexpr size_t kMaxIndexFileName = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ".in" and one digit 1..9 (ignoring case): that digit, else 0.
int OldSystemDigit(std::string_view extension) {
  // The length test comes first so that extension[3] exists, and it admits exactly one digit:
  // ".in7" gives 7, while ".in0", ".inr" and ".in12" give 0.
  if (extension.size() == 4 && StartsWithText(extension, ".in") && extension[3] >= '1' &&
      extension[3] <= '9') {
    return extension[3] - '0';
  }
  return 0;
}

}  // namespace

// Returns the kind of an index name: 0 for a name of no known form, 1 ordinary, 2 temporary, 3 a
// record-number, ID or numbered system index, 4 another "sys_" name. Below level 4 the extension
// alone decides; from level 4 the start of the name does, and an extension makes it 0.
// DefaultIndexFileName uses kind 2 to choose the directory.
uint8_t TCvdRelation::ClassifyIndexName(std::string_view name) {
  const std::string_view extension = Extension(name);
  if (GetLevel() < 4) {
    // ".$$i" must be recognised here, because it also has four characters with '$' second and the
    // next test would call it temporary.
    if (extension.empty() || SameText(extension, ".ind") || SameText(extension, ".$$i")) return 1;
    if (extension.size() == 4 && extension[1] == '$') return 2;
    if (SameText(extension, ".inr") || SameText(extension, ".id") ||
        OldSystemDigit(extension) > 0) {
      return 3;
    }
    return 0;
  }
  if (!extension.empty()) return 0;
  if (StartsWithText(name, "sys_")) {
    const std::string_view rest = name.substr(4);
    if (SameText(rest, "Id") || SameText(rest, "Inr")) return 3;
    // The rest must be digits with at least one above zero: "sys_In5" gives 3, while "sys_In",
    // "sys_In0" and "sys_Primary" fall through to 4.
    if (StartsWithText(rest, "In") && rest.size() > 2) {
      const std::string_view digits = rest.substr(2);
      bool allDigits = true;
      bool aboveZero = false;
      for (char c : digits) {
        allDigits = allDigits && IsDigit(c);
        aboveZero = aboveZero || (IsDigit(c) && c != '0');
      }
      if (allDigits && aboveZero) return 3;
    }
    return 4;
  }
  // This prefix is compared byte for byte, as in TempIndexNumber, so "TMP001" counts as an
  // ordinary name.
  if (name.starts_with("tmp")) return 2;
  return 1;
}

// The reverse of SystemIndexName: -1, the ID number, the primary number or 1 to 9, and
// kNoSystemIndexNo for other names. Below level 4 the part before the extension is ignored and
// there is no primary index number.
int32_t TCvdRelation::SystemIndexNo(std::string_view name) {
  if (GetLevel() < 4) {
    const std::string_view extension = Extension(name);
    if (SameText(extension, ".inr")) return -1;
    if (SameText(extension, ".id")) return kIdIndexNo;
    if (const int digit = OldSystemDigit(extension); digit > 0) return digit;
    return kNoSystemIndexNo;
  }
  if (SameText(name, "sys_Inr")) return -1;
  if (SameText(name, "sys_Id")) return kIdIndexNo;
  if (SameText(name, "sys_Primary")) return kPrimaryIndexNo;
  // Seven characters leave room for exactly one digit after "sys_In", so name[6] exists and the
  // result is 1 to 9.
  if (name.size() == 7 && StartsWithText(name, "sys_In") && name[6] >= '1' && name[6] <= '9') {
    return name[6] - '0';
  }
  return kNoSystemIndexNo;
}

// A number that names no system index at the current level leaves Name empty.
void TCvdRelation::SystemIndexName(int32_t no, std::string& name) {
  name.clear();
  if (GetLevel() >= 4) {
    if (no == -1) name = "sys_Inr";
    if (no == kIdIndexNo) name = "sys_Id";
    if (no == kPrimaryIndexNo) name = "sys_Primary";
    if (no >= 1 && no <= 9) name = "sys_In" + std::to_string(no);
    return;
  }
  std::string fileName;
  GetFileName(fileName);
  std::string base;
  TableNameOfFile(fileName, base);
  if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  // The table's base name is cut to 8 characters below level 2 and to 40 at levels 2 and 3: at
  // level 1 a base of "customers" gives "customer.in1" for number 1.
  base.resize(std::min(base.size(), size_t{GetLevel() < 2 ? 8u : 40u}));
  if (no == -1) name = base + ".inr";
  if (no == kIdIndexNo) name = base + ".id";
  if (no >= 1 && no <= 9) name = base + ".in" + std::to_string(no);
}

// The number is padded with zeros to the width TempIndexNumber reads back: 7 becomes "tmp007" from
// level 4 and ".$07" after the relation's name below it. Numbers survive the round trip from 0 to
// 999 and from 0 to 99 respectively.
void TCvdRelation::TempIndexName(int32_t n, std::string& name) {
  char digits[16];
  if (GetLevel() >= 4) {
    std::snprintf(digits, sizeof digits, "%.3d", static_cast<int>(n));
    name = std::string("tmp") + digits;
  } else {
    std::snprintf(digits, sizeof digits, "%.2d", static_cast<int>(n));
    name = name_ + ".$" + digits;
  }
}

int32_t TCvdRelation::TempIndexNumber(std::string_view name) {
  std::string_view digits;
  if (GetLevel() >= 4) {
    if (!name.starts_with("tmp") || name.size() < 6) return -1;
    digits = name.substr(3, 3);
  } else {
    const std::string_view extension = Extension(name);
    // ".$$i" passes this test, but its characters "$i" fail the digit check below, so it still
    // answers -1.
    if (extension.size() != 4 || extension[1] != '$') return -1;
    digits = extension.substr(2, 2);
  }
  int32_t n = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Turns a logical number into a slot; system indexes use their own slots, and 0 has none. Ordinary
// indexes count from the highest system slot: with system indexes in slots 0 and 1, logical 1 is
// slot 2. The result is not checked against the slots in use.
int32_t TCvdRelation::PhysicalIndexNo(int32_t logicalNo) {
  if (logicalNo == -1) return RecordNoIndexSlot();
  if (logicalNo == kIdIndexNo) return IdIndexSlot();
  if (logicalNo == kPrimaryIndexNo) return PrimaryIndexSlot();
  if (logicalNo == 0) return -1;
  const int32_t highest =
      std::max({int32_t{RecordNoIndexSlot()}, int32_t{IdIndexSlot()}, int32_t{PrimaryIndexSlot()}});
  return highest + logicalNo;
}

int8_t TCvdRelation::FirstFreeIndexSlot() {
  for (int16_t slot = 0; slot < IndexSlotCount(); ++slot) {
    if (GetIndex(slot) == nullptr) return static_cast<int8_t>(slot);
  }
  return -1;
}

int16_t TCvdRelation::FindIndex(std::string_view name) {
  std::string wanted(name);
  // Old-level names are compared with their extension, so a bare name is looked up as an ".ind"
  // index.
  if (GetLevel() < 4 && Extension(wanted).empty()) wanted += ".ind";
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index != nullptr && SameText(index->Name(), wanted)) return slot;
  }
  return -kErrIndexMissing;
}

// An empty result makes DefaultIndexFileName fall back to the directory it gets from GetDirectory.
std::string TCvdRelation::PrivateIndexDirectory() {
  if (services_.OSFileSystem() == nullptr) return {};
  TCvdSessionContext* session = SessionContextOf(services_);
  return session != nullptr ? session->PrivateDirectory() : std::string();
}

void TCvdRelation::DefaultIndexFileName(std::string_view name, std::string& fileName) {
  if (!name.empty() && ClassifyIndexName(name) == 2) fileName = PrivateIndexDirectory();
  else fileName.clear();
  if (fileName.empty()) GetDirectory(0, fileName);
  // From level 4 the table name is part of the file name, so index "ByName" of table "Orders"
  // becomes "Orders!ByName.ind"; below it the name stands alone and gets ".ind" only when it has
  // no extension.
  if (GetLevel() >= 4) {
    std::string tableName;
    GetName(tableName);
    fileName += tableName;
    fileName += '!';
    fileName += name;
    fileName += ".ind";
  } else {
    fileName += name;
    if (Extension(name).empty()) fileName += ".ind";
  }
  if (fileName.size() > kMaxIndexFileName) fileName.resize(kMaxIndexFileName);
}

// The index file name of the empty name is everything the file name adds
// around an index name (directory, table name, "!", ".ind"); a full-text
// index's file name adds as much.
size_t TCvdRelation::MaxIndexNameLength() {
  std::string around;
  GetIndexFileName("", around);
  // The inner minimum keeps the unsigned subtraction from wrapping: 55 surrounding characters
  // leave 200, and 300 leave 0.
  return std::min(kMaxFileNamePart, kMaxIndexFileName - std::min(around.size(), kMaxIndexFileName));
}

int16_t TCvdRelation::CheckIndexFileName(std::string_view name) {
  if (IsValidFileNamePart(name, MaxIndexNameLength())) return 0;
  services_.SetError(kErrBadIndexName, name);
  return -kErrBadIndexName;
}

}  // namespace cvd
