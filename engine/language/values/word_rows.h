// The rows of the built-in word table as compile-time data, and the
// compile-time lookup of a word's code. The element kinds that are words
// (operators, keywords, bracketed built-ins) take their bytes from here, so
// a word's code is written once, in word_table_data.inc.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace cvd {

struct TCvdWordRow {
  const char* Name;  // UTF-8 here; the run-time table holds Windows-1252
  uint8_t Code;
  uint8_t Group;
  uint16_t Form;
  int16_t Kind;
  const char* Parameters;
  int16_t Required;
  const char* Result;
  const char* Help;
};

inline constexpr TCvdWordRow kWordRows[] = {
#include "engine/language/values/word_table_data.inc"
};

// The code of the word Name in Group (exact spelling, as in the table). A
// name the table does not hold makes a constant expression fail to compile.
consteval uint8_t WordCode(std::string_view name, uint8_t group = 0) {
  for (const TCvdWordRow& row : kWordRows) {
    if (row.Group == group && std::string_view(row.Name) == name) return row.Code;
  }
  throw "no such word in the word table";
}

// The group of the word Name, which must be unique by name.
consteval uint8_t WordGroup(std::string_view name) {
  for (const TCvdWordRow& row : kWordRows) {
    if (std::string_view(row.Name) == name) return row.Group;
  }
  throw "no such word in the word table";
}

}  // namespace cvd
