// The text kernels of ":System": decimal addition of number texts, the
// similarity of two texts, the file-name mask matcher and the parser of
// key files. Pure functions, shared with the fuzz target.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace cvd::objects {

inline constexpr size_t kMaxNumberText = 40;
inline constexpr size_t kMaxCompareText = 255;

// Sum := A + B for two unsigned decimal texts of at most 40 characters
// (digits with at most one "."; an empty text counts as 0). With points,
// both must have as many digits after it. Leading zeros go, one "0"
// before the point stays. False (Sum untouched) for anything else.
bool AddNumberTexts(std::string_view a, std::string_view b, std::string& sum);

// The matching count of two texts (each cut to 255 characters): at each
// pair of positions, the common run there plus the better of the two
// scans on to the next equal pair (row by row, or column by column).
// Computed bottom-up over the pairs, so quadratic in the lengths.
int32_t MatchingCount(std::u16string_view a, std::u16string_view b);
// 2 * count / (length A + length B); 1.0 when either text is empty.
double TextSimilarity(std::u16string_view a, std::u16string_view b);
// The same count by plain recursion: exponential, for short texts only
// (the reference of the tests).
int32_t MatchingCountByRecursion(std::u16string_view a, std::u16string_view b);

// File-name masks: "*" any run, "?" one character, letters compared
// without case (ASCII); "*.*" and "*" take every name.
bool MatchesFileMask(std::string_view name, std::string_view mask);

// Case-insensitive (ASCII) order for key-file entries.
struct TNoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept;
};
using TKeyEntries = std::map<std::string, std::string, TNoCaseLess>;
// "[Section]" lines name the section; "Key = Value" lines store
// "Section.Key" (or "Key" before any section); blanks and tabs around
// lines, keys and values are dropped; a later key replaces an earlier one;
// other lines are ignored. Lines end at LF, CR or CR LF.
void ParseKeyEntries(std::string_view text, TKeyEntries& entries);

}  // namespace cvd::objects
