// Code listing and error reporting: compiled code turned back into a
// readable text, and compile and run-time errors handed to the session's
// services with the text they happened in and the position in it.
//
// Run-time errors happen in compiled code, whose source is not kept; the
// listing renders the code and maps the code position where evaluation
// stopped to the start of that element's text, which the services keep for
// the application to mark.
//
// Element texts (kind bytes as in byte_code.h):
//   ! ( ) : ; ] { }        the character       * + - /    " * " and so on
//   ,                       ", "                . [        the character
//   0x80..0x85              < <= = <> >= >      D C B      the integer
//   @                       the real (ShortRealText)
//   A                       'text', tabs shown as blanks
//   ^ _ `                   hh:nn:ss, dd.mm.yyyy (nothing when negative),
//                           dd.mm.yyyy_hh:nn:ss
//   E                       the relation's name, else "<unknown table>"
//   0xB9                    $Relation.Column, else "<unknown field>"
//   0xFE                    ">>" (the path's entries passed over)
//   0xFF 0xB5 0xFB          the variable's name, else "<unknown Variable>"
//   0xB6 0xB7 0xE8          the member's name, else "<unknown member>"
//   0xB8                    the OLE member's name
//   0xE7                    the external procedure, else "<unknown external call>"
//   0xDF                    the procedure (nothing for 0), else "<unknown procedure>"
//   0xE0                    "[" the list's listing "]"
//   0xD5 0xD6               "Choice "           0xFD       ":="
//   0xFC 0xBA H 0xFA        nothing
//   group byte and code     the routine's word and a blank
//   any other byte          its group-0 word and a blank (0x7F..0x8A with a
//                           blank before, " Like "); nothing without a word
// Nested code (Print, Fields, the record-set routines, a loop body, a
// Choice's list) is rendered in place, element by element.
//
// Variables whose names are code: a statistic function (0xE3, aggregate
// code, level, the argument's code) is listed as its word, "[level]" when
// the level is not 0, and the argument's listing in brackets; a user
// aggregate (0xEC, the class id as u16, the argument list's code) as the
// class's name and the argument list's listing.
//
// Code is outside input (program files): every operand is read through the
// bounds-checked element walker; an element that runs past its code ends
// the listing with "<invalid code>". Each element comes decoded from
// TCvdElementDecoder (byte_code.h), the decoded elements the interpreter's
// tree is built from, so a listing shows what the interpreter runs.
//
// Thread-safety: the listing reads the process-wide class registry; the
// names source belongs to one session's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdServices;
class TCvdLanguageVariables;

inline constexpr size_t kMaxListingLength = 255;
inline constexpr std::string_view kInvalidCodeMarker = "<invalid code>";

// What a listing needs to know of its session, by number. False (or an
// empty answer) makes the listing write its marker instead.
class ICvdListingNames {
 public:
  // The relation under the session-local handle.
  virtual bool RelationName(uint16_t handle, std::string& name) = 0;
  // The relation's name without directory and extension, and the column's
  // name; false when the session has no such relation or column.
  virtual bool ColumnName(uint16_t handle, uint16_t column, std::string& relation,
                          std::string& name) = 0;
  virtual bool Variable(uint16_t number, std::string& name, TMelloType& type) = 0;
  virtual bool ProcedureName(uint16_t number, std::string& name) = 0;
  virtual bool ExternalCallName(uint16_t number, std::string& name) = 0;

 protected:
  ~ICvdListingNames() = default;
};

// The names of a session: relations through its session context, variables
// and procedures from its symbol store, external procedures from its table
// of them when that table answers ICvdExternalCallNames.
class TCvdSessionListingNames : public ICvdListingNames {
 public:
  // Variables: the session's own store when null (and when the session's
  // store is no language store, variables list as unknown).
  explicit TCvdSessionListingNames(TCvdServices& services,
                                   const TCvdLanguageVariables* variables = nullptr);
  virtual ~TCvdSessionListingNames() = default;

  bool RelationName(uint16_t handle, std::string& name) override;
  bool ColumnName(uint16_t handle, uint16_t column, std::string& relation,
                  std::string& name) override;
  bool Variable(uint16_t number, std::string& name, TMelloType& type) override;
  bool ProcedureName(uint16_t number, std::string& name) override;
  bool ExternalCallName(uint16_t number, std::string& name) override;

 private:
  TCvdServices& services_;
  const TCvdLanguageVariables* variables_;
};

// Renders Code from Start (1-based) to its end into Text (at most 255
// characters); ClassId (0, 32 or a class id) is the class of the current
// object, which names the first member elements. TextPosition receives the
// length of the text before the first element that begins at or after
// Stop (a Stop inside a value list maps to the text after the list), or
// the final length when no element does. 0, or -41 when an element runs
// past its code (Text then ends with the marker, as far as it fits).
int16_t CodeToText(ICvdListingNames& names, uint16_t classId, std::string_view code, int32_t start,
                   int32_t stop, uint16_t& textPosition, std::string& text);

// A compile error: SetErrorWithContext with Code, the message Argument,
// Source as the context text (both in the engine's 8-bit text) and
// Position, forced. Positions beyond 65535 are kept as 65535.
void ReportCompileError(TCvdServices& services, uint16_t code, std::u16string_view argument,
                        std::u16string_view source, int32_t position);

// A run-time error at ErrorPosition of Code (evaluated from Start): the
// listing of Code and the text position of the failing element go with
// ErrorCode and ErrorText to SetErrorWithContext.
void ReportRuntimeError(TCvdServices& services, ICvdListingNames& names, uint16_t errorCode,
                        std::u16string_view errorText, uint16_t classId, std::string_view code,
                        int32_t start, int32_t errorPosition, bool force);

}  // namespace cvd
