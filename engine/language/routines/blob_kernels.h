// The kernels behind the memo and blob routines of the miscellaneous group:
// a blob's content or linked file copied out (CopyBlob), a picture or sound
// file embedded in a blob (EmbedBlob) or linked from it (LinkBlob), a memo
// written to a file (CopyMemo) and a file read into a memo (ReadMemo). The
// blob's kind word is the storage codec's (blob_kind.h).
//
// Each works on the column of the current record of the relation Handle of
// the solver's current database context; a handle with no relation there is
// error 88 "#<handle>" (and that code as the result). Column types are the
// caller's check.
//
// Thread-safety: the session's interpreter thread, as the solver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

class TCvdAccessor;
class TCvdCoreSolver;

// The text of a Memo or WideMemo column of the accessor's current record
// (8-bit text read as Windows-1252): 0 or the read's negative code.
int16_t ReadMemoText(TCvdAccessor& accessor, uint16_t column, std::u16string& text);

// Writes the blob's content into FileName (created, replacing a file of
// that name): the bytes after the kind word of an embedded blob, or a copy
// of the file a linked blob names (expanded against its table's directory;
// a relation that is no table writes nothing). A blob shorter than its kind
// word writes nothing at all. 0; the blob read's code; or the system error
// number of a file that could not be written.
int16_t RoutineCopyBlob(TCvdCoreSolver& solver, uint16_t handle, uint16_t column,
                        std::u16string_view fileName);
// Stores the kind word of Format (0: from the name's extension) and the
// whole file as the column's pending value. The empty name empties the
// blob (0). An unknown format, or a file that cannot be read, is error 111
// with the name, and 111 is the result; a refused store sets its error and
// answers 0; otherwise the file's size.
int64_t RoutineEmbedBlob(TCvdCoreSolver& solver, uint16_t handle, uint16_t column, int64_t format,
                         std::u16string_view fileName);
// Makes the blob a link to FileName in Format (0: from the extension) and
// writes the current record back (its failure set as the error). 105 when
// the accessor stands on no record; 111 (the name as the error text) for an
// unknown format; else the store's result, 0 on success.
int16_t RoutineLinkBlob(TCvdCoreSolver& solver, uint16_t handle, uint16_t column, int64_t format,
                        std::u16string_view fileName);
// Writes the memo's text (a wide memo's as 8-bit text) to FileName, or into
// the in-memory text for "RAMTEXT". The read's code, else the write's
// system error number (0 success).
int16_t RoutineMemoToFile(TCvdCoreSolver& solver, uint16_t handle, uint16_t column,
                          std::u16string_view fileName);
// Puts the whole text of FileName (the empty name: no text) into the memo,
// after its present text for Mode 0, in its place otherwise, and stores the
// record: an edit begun here is posted (cancelled on a failure), an edit
// under way stays open, a record being inserted or a blank accessor is
// written at its record number (0 appends). 19 for a record number below
// 0; otherwise 0 or the first failure's code.
int16_t RoutineWriteMemo(TCvdCoreSolver& solver, uint16_t handle, uint16_t column, int64_t mode,
                         std::u16string_view fileName);

}  // namespace cvd
