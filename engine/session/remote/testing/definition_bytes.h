// The bytes a client sends with CreateTable: a table's info record and its
// column definitions, in their stored layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvd::remote::testing {

// A plain level-5 table without encryption, room for Capacity records.
std::vector<uint8_t> TableInfoBytes(const std::string& name, uint32_t capacity = 100);

// The definition of one column; several are sent one after the other.
std::vector<uint8_t> FieldSpecBytes(const std::string& name, uint16_t type, int32_t length = 0);

}  // namespace cvd::remote::testing
