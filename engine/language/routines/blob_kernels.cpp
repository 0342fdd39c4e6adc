/*
 * Moves blob and memo contents between table columns and files on behalf of the language's
 * routines. The routines resolve their handle through AccessorOrFail, then work on the accessor,
 * whose negative failure codes Positive turns into the positive ones they return. Some failures
 * are recorded on the solver instead while the result stays 0, so a caller has to look at both.
 * Embedding only sets the column, linking also puts the record, and writing a memo opens and posts
 * its own edit when the record is merely being browsed.
 */
#include "engine/language/routines/blob_kernels.h"

#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/file_confinement.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/files/ram_file.h"
#include "engine/foundation/session/text_chunks.h"
#include "platform/os/path.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/io/mello_file.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/stored_table.h"
#include "engine/storage/tablefile/blob_kind.h"
#include "engine/language/io/session_texts.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The accessor of Handle, or nullptr with error 88 "#<handle>".
TCvdAccessor* AccessorOrFail(TCvdCoreSolver& solver, uint16_t handle) {
  TCvdAccessor* accessor = solver.AccessorOfHandle(handle);
  if (accessor == nullptr) {
    solver.Fail(kErrTableNotFound, os::AnsiToWide("#" + std::to_string(handle)));
  }
  return accessor;
}

// Format 0 taken from the name; 0 for a format no blob kind stands for.
uint16_t BlobFormat(int64_t format, std::string_view fileName) {
  // Only format 0 consults the name; an explicit format wins over the extension. A number outside
  // bfBitmap to bfJpeg, from either source, ends as bfNone, which the callers refuse.
  if (format == 0) format = MediaTypeFromExt(fileName);
  return format >= bfBitmap && format <= bfJpeg ? static_cast<uint16_t>(format) : uint16_t{bfNone};
}

int16_t Positive(int16_t accessorCode) { return static_cast<int16_t>(-accessorCode); }

}  // namespace

// Answers the accessor's code unchanged, so callers test for less than 0 and negate it themselves.
int16_t ReadMemoText(TCvdAccessor& accessor, uint16_t column, std::u16string& text) {
  text.clear();
  if (accessor.GetRelation().ColumnType(column) != ctMemo) {
    return accessor.ReadWideMemo(column, text, -1);
  }
  std::string narrow;
  const int16_t rc = accessor.ReadMemo(column, narrow, -1);
  // The conversion runs even after a failed read, so the code must be checked before the text is
  // used.
  text = os::AnsiToWide(narrow);
  return rc;
}

int16_t RoutineCopyBlob(TCvdCoreSolver& solver, uint16_t handle, uint16_t column,
                        std::u16string_view fileName) {
  TCvdAccessor* accessor = AccessorOrFail(solver, handle);
  if (accessor == nullptr) return kErrTableNotFound;
  std::string blob;
  if (const int16_t rc = accessor->ReadBlob(column, blob, -1); rc < 0) return Positive(rc);
  // A blob too short to hold its kind prefix counts as no blob: the call succeeds and the target
  // is not touched.
  if (blob.size() < kBlobKindBytes) return 0;
  const std::string target = os::WideToAnsi(fileName);
  if (!IsLinkedBlobKind(BlobKindOf(blob))) {
    return static_cast<int16_t>(WriteWholeFile(target, BlobContent(blob)));
  }
  // For a link the target is written empty before the source is resolved, so an unwritable target
  // ends the call early, and stopping at one of the checks below leaves an empty file.
  if (const int32_t rc = WriteWholeFile(target, {}); rc != 0) return static_cast<int16_t>(rc);
  ICvdStoredTable* table = accessor->GetRelation().StoredTable();
  if (table == nullptr) return 0;
  std::string source = ExpandRelativePath(table->WorkDirectory(), LinkedBlobName(blob));
  // A link is stored bytes: in a server session it may name anything, and
  // the copy reads the place the check found, not the name again.
  if (const TCvdFileConfinement* confinement = solver.Services().Confinement()) {
    const std::string place = ConfinedPath(*confinement, source);
    // An empty place means the check refused the path. The error goes to the solver with the
    // expanded name, and nothing is copied.
    if (place.empty()) {
      solver.Fail(kErrInvalidAccess, os::AnsiToWide(source));
      return 0;
    }
    source = os::EngineName(place);
  }
  return static_cast<int16_t>(CopyFile(source, target));
}

int64_t RoutineEmbedBlob(TCvdCoreSolver& solver, uint16_t handle, uint16_t column, int64_t format,
                         std::u16string_view fileName) {
  TCvdAccessor* accessor = AccessorOrFail(solver, handle);
  if (accessor == nullptr) return kErrTableNotFound;
  // An empty file name clears the column instead of loading anything.
  if (fileName.empty()) {
    if (const int16_t rc = accessor->SetBlob(column, {}); rc < 0) solver.SetError(Positive(rc));
    return 0;
  }
  const std::string name = os::WideToAnsi(fileName);
  const uint16_t kind = BlobFormat(format, name);
  TCvdRamFile file;
  if (kind != bfNone) RamFileLoad(file, name);
  // A refused format skips the load, so file.Result matters only when a load was tried. Both cases
  // share this close and report the same error.
  if (kind == bfNone || file.Result != 0) {
    RamFileClose(file, false);
    solver.Fail(kErrBlobOpen, fileName);
    return kErrBlobOpen;
  }
  const std::string blob = EncodeEmbeddedBlob(kind, file.Buffer);
  // This is the size of the file's own bytes, not of the encoded blob, and it is taken before the
  // close while the buffer is still held.
  const auto size = static_cast<int64_t>(file.Buffer.size());
  RamFileClose(file, false);
  if (const int16_t rc = accessor->SetBlob(column, blob); rc < 0) {
    solver.SetError(Positive(rc));
    return 0;
  }
  return size;
}

int16_t RoutineLinkBlob(TCvdCoreSolver& solver, uint16_t handle, uint16_t column, int64_t format,
                        std::u16string_view fileName) {
  TCvdAccessor* accessor = AccessorOrFail(solver, handle);
  if (accessor == nullptr) return kErrTableNotFound;
  const int32_t recordNo = accessor->RecordNo();
  // Record numbers run from 1 to the record count; with 10 records, 0 and 11 are refused before
  // the column is changed.
  if (recordNo < 1 || recordNo > accessor->GetRelation().GetRecordCount()) return kErrRecordLocked;
  const std::string name = os::WideToAnsi(fileName);
  const uint16_t kind = BlobFormat(format, name);
  std::string blob;
  if (kind == bfNone || !EncodeLinkedBlob(kind, name, blob)) {
    // Only the file name is set on the solver here; the code itself travels as the result.
    solver.SetErrorArgument(fileName);
    return kErrBlobOpen;
  }
  const int16_t stored = accessor->SetBlob(column, blob);
  if (stored < 0) return Positive(stored);
  // The record is put back under the number read at the start. A failure here goes to the solver
  // with result 0, whereas a SetBlob failure above is returned.
  if (const int16_t rc = accessor->PutRecord(recordNo); rc < 0) solver.SetError(Positive(rc));
  return 0;
}

int16_t RoutineMemoToFile(TCvdCoreSolver& solver, uint16_t handle, uint16_t column,
                          std::u16string_view fileName) {
  TCvdAccessor* accessor = AccessorOrFail(solver, handle);
  if (accessor == nullptr) return kErrTableNotFound;
  std::u16string text;
  // Reading comes first, so a memo that cannot be read leaves the target file untouched.
  if (const int16_t rc = ReadMemoText(*accessor, column, text); rc < 0) return Positive(rc);
  return WriteTextChunks(solver.Services().RamText(), os::WideToAnsi(fileName),
                         os::WideToAnsi(text));
}

namespace {

// Closes a handle of the language's file layer when the read is done; a
// close that fails after a failed read leaves the read's failure to report.
class TOpenMelloFile {
 public:
  TOpenMelloFile(TCvdMelloFiles& files, const std::string& name)
      : files_(files), handle_(files.OpenFile(name, kFileRead, 0)) {}
  ~TOpenMelloFile() {
    // A handle of 0 or less is taken as nothing opened, so there is nothing to close.
    if (handle_ <= 0) return;
    // Destructors are noexcept, so an exception leaving this one would end the program. It also
    // runs while a failed ReadChars unwinds.
    try {
      files_.CloseFile(handle_);
    } catch (...) {
      // Nothing more of the file is needed.
    }
  }
  TOpenMelloFile(const TOpenMelloFile&) = delete;
  TOpenMelloFile& operator=(const TOpenMelloFile&) = delete;
  int16_t Handle() const { return handle_; }

 private:
  TCvdMelloFiles& files_;
  int16_t handle_;
};

// The whole text of a file through the language's file layer; 0 or the
// failure's code.
int16_t ReadWholeText(TCvdMelloFiles& files, std::u16string_view fileName, std::u16string& text) {
  text.clear();
  // No file name means an empty text, not an error. RoutineWriteMemo then empties the memo, or
  // with mode 0 keeps its present text.
  if (fileName.empty()) return 0;
  try {
    // Declared inside the try, so the handle is closed before the handler runs.
    const TOpenMelloFile file(files, os::WideToAnsi(fileName));
    text = files.ReadChars(0, file.Handle());
  } catch (...) {
    return CurrentFailure().Code;
  }
  return 0;
}

}  // namespace

int16_t RoutineWriteMemo(TCvdCoreSolver& solver, uint16_t handle, uint16_t column, int64_t mode,
                         std::u16string_view fileName) {
  TCvdAccessor* accessor = AccessorOrFail(solver, handle);
  if (accessor == nullptr) return kErrTableNotFound;
  const int32_t recordNo = accessor->RecordNo();
  if (recordNo < 0) return kErrRecordNotFound;
  // True only when this routine has to open the edit itself; it then also has to end it, by Post
  // or by Cancel.
  const bool begun = accessor->State() == TCvdAccessor::kBrowse && recordNo != 0;
  if (begun) {
    if (const int16_t rc = accessor->Edit(); rc < 0) return Positive(rc);
  }
  const bool wide = accessor->GetRelation().ColumnType(column) != ctMemo;
  // Cancels only an edit begun here; one the caller had already opened stays open with its other
  // changes.
  auto fail = [&](int16_t code) {
    if (begun) accessor->Cancel();
    return code;
  };
  std::u16string text;
  if (const int16_t rc = ReadWholeText(LanguageTexts(solver.Services()).Files, fileName, text);
      rc != 0)
    return fail(rc);
  // Mode 0 appends: a memo "ab" and a file "cd" give "abcd". Other modes replace the memo.
  if (mode == 0) {
    std::u16string present;
    if (const int16_t rc = ReadMemoText(*accessor, column, present); rc < 0) {
      return fail(Positive(rc));
    }
    text.insert(0, present);
  }
  const int16_t stored = wide ? accessor->SetWideMemo(column, text)
                              : accessor->SetMemo(column, os::WideToAnsi(text));
  if (stored < 0) return fail(Positive(stored));
  if (begun) {
    if (const int16_t rc = accessor->Post(); rc < 0) return fail(Positive(rc));
    return 0;
  }
  // An edit the caller opened is left for the caller to post. In the remaining states the record
  // is put directly.
  if (accessor->State() == TCvdAccessor::kEdit) return 0;
  const int16_t rc = accessor->PutRecord(accessor->RecordNo());
  return rc < 0 ? Positive(rc) : 0;
}

}  // namespace cvd
