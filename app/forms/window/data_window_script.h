// The script class "DataWnd": the declarations of the data window's own
// methods (ids 1001 to 1038) as a table, followed by the data controller's
// (1201 to 1221), and the numbering the interpreter and ":LmxGlobal" use to
// reach them.
//
// The interpreter names a member by its position among the declarations of
// the object's class (a form's class lists its own element members first,
// then those of "DataWnd"); the window's dispatcher works with the numbers
// the declarations carry. DataWndDeclaredId turns the one into the other.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/language/objects/script_objects.h"

namespace cvd::window {

// One window method: id, English and German name, parameters in module
// syntax, required argument count, result type and description (UTF-8;
// empty where the method has none).
struct TDataWndWindowMethodRow {
  std::int16_t Id;
  const char* Name;
  const char* AltName;
  const char* Parameters;
  std::int16_t MinArgs;
  const char* Result;
  const char* Description;
};

inline constexpr int kWindowMethodCount = 38;
inline constexpr std::uint16_t kFirstWindowMethod = 1001;
inline constexpr std::uint16_t kLastWindowMethod = 1038;
inline constexpr std::uint16_t kFirstElementMember = 1500;

// The 59 declarations of "DataWnd" (the window's then the controller's),
// texts in the 8-bit code page. GetMethodDecl (N from 1) is the N-th; false
// beyond MethodCount.
std::vector<ScriptFunctionDecl> DataWindowMethodDecls();
int DataWindowMethodCount();
bool GetDataWindowMethodDecl(int n, ScriptFunctionDecl& decl);

// The id a member id of a call reaches: 1039 to 1200 are the controller's
// (+162, so that ":LmxGlobal"'s ids past the window's own reach it), all
// others stay.
std::uint16_t RemapDataWndMember(std::uint16_t memberId);

// The declared number of the member at Position (from 1) of the class
// ClassId and its parents; 0 stays 0 (the error text), and a position the
// class lacks stays as it is.
std::uint16_t DataWndDeclaredId(std::int32_t classId, std::uint16_t position);

}  // namespace cvd::window
