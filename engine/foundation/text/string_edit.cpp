// Padding, trimming, searching and replacing in engine texts (see cvd_string.h).
//
//   1. padding and cutting
//   2. trimming
//   3. searching
//   4. replacing
#include "engine/foundation/text/string_edit.h"

#include <algorithm>

#include "engine/foundation/text/char_case.h"

namespace cvd {

namespace {

// The clamp comes before the cast, because -1 cast straight to size_t becomes the largest value
// there is and resize would throw.
size_t WidthOf(int width) { return width < 0 ? 0 : static_cast<size_t>(width); }

// 0-based index to start a search at for a 1-based Start.
size_t StartIndex(int start) { return start < 1 ? 0 : static_cast<size_t>(start) - 1; }

template <class Str>
void PadLeftT(Str& s, int width, typename Str::value_type fill) {
  // Both branches end at exactly w characters: width 5 puts two fills before "abc", width 2 leaves
  // "ab". Testing the size first keeps the unsigned w - s.size() from wrapping; equal lengths
  // insert nothing.
  const size_t w = WidthOf(width);
  if (s.size() > w)
    s.resize(w);
  else
    s.insert(0, w - s.size(), fill);
}

template <class Str>
void PadRightT(Str& s, int width, typename Str::value_type fill) {
  // One resize serves both directions: it appends fill when growing and drops the tail when
  // shrinking.
  s.resize(WidthOf(width), fill);
}

template <class Str>
void TrimLeadingT(Str& s, typename Str::value_type c) {
  size_t n = 0;
  while (n < s.size() && s[n] == c) ++n;
  // Counting first and erasing once moves the remaining characters a single time.
  s.erase(0, n);
}

template <class Str>
void TrimTrailingT(Str& s, typename Str::value_type c) {
  while (!s.empty() && s.back() == c) s.pop_back();
}

template <class View>
int CharPosExT(typename View::value_type ch, View s, int start) {
  // find answers npos for a start beyond the end, so no range check is needed. Start 3 searches
  // from index 2, and a hit at index 4 is answered as 5.
  size_t at = s.find(ch, StartIndex(start));
  return at == View::npos ? 0 : static_cast<int>(at) + 1;
}

template <class View>
int PosExT(View subStr, View s, int offset) {
  // The length test also protects the subtraction below, which would wrap if subStr were longer
  // than s.
  if (subStr.empty() || subStr.size() > s.size()) return 0;
  const size_t from = StartIndex(offset);
  // The difference is the last index at which subStr still fits. With 5 and 2 characters that is
  // 3, so offset 4 is searched and offset 5 answers 0.
  if (from > s.size() - subStr.size()) return 0;
  size_t at = s.find(subStr, from);
  return at == View::npos ? 0 : static_cast<int>(at) + 1;
}

template <class Str>
void ReplaceCharT(Str& s, typename Str::value_type oldChar, typename Str::value_type newChar) {
  std::replace(s.begin(), s.end(), oldChar, newChar);
}

template <class Str>
void ReplaceCaretT(Str& s) {
  size_t at = s.find(typename Str::value_type('^'));
  if (at != Str::npos) s[at] = static_cast<typename Str::value_type>(kCaretReplacement);
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Padding and cutting
// ---------------------------------------------------------------------------
void PadLeft(std::string& s, int width, char fill) { PadLeftT(s, width, fill); }
void PadLeftW(std::u16string& s, int width, char16_t fill) { PadLeftT(s, width, fill); }
void PadRight(std::string& s, int width, char fill) { PadRightT(s, width, fill); }
void PadRightW(std::u16string& s, int width, char16_t fill) { PadRightT(s, width, fill); }

int CutToVisibleWidth(std::string& s, int width) {
  const size_t w = std::min<size_t>(WidthOf(width), kShortStrMax);
  size_t visible = VisibleLength(s);
  // Dropping an invisible character leaves the count alone, so the loop runs on until a visible
  // one goes. "abc" plus a tab at width 2 loses the tab, then the "c". A count above w means a
  // visible character is left, so back() has one to read.
  while (visible > w) {
    // back() has to be read before pop_back. The cast keeps bytes above 127 from turning negative
    // where char is signed.
    if (IsVisibleChar(static_cast<unsigned char>(s.back()))) --visible;
    s.pop_back();
  }
  return static_cast<int>(visible);
}

void PadLeftShort(std::string& s, int width, char fill) {
  const size_t w = std::min<size_t>(WidthOf(width), kShortStrMax);
  // After the cut visible is at most w, so w - visible below cannot wrap.
  const size_t visible = static_cast<size_t>(CutToVisibleWidth(s, width));
  // Invisible characters count here. With 250 visible and 4 control characters at width 255, five
  // fills are wanted but room allows one.
  const size_t room = s.size() < kShortStrMax ? kShortStrMax - s.size() : 0;
  s.insert(0, std::min(w - visible, room), fill);
}

void PadRightShort(std::string& s, int width, char fill) {
  const size_t w = std::min<size_t>(WidthOf(width), kShortStrMax);
  CutToVisibleWidth(s, width);
  // The raw length decides: "a", tab, "b" at width 4 gets one fill, not two.
  if (s.size() < w) s.append(w - s.size(), fill);
}

// ---------------------------------------------------------------------------
// 2. Trimming
// ---------------------------------------------------------------------------
void TrimLeadingCharShort(std::string& s, char c) { TrimLeadingT(s, c); }
void TrimLeadingCharW(std::u16string& s, char16_t c) { TrimLeadingT(s, c); }
void TrimTrailingChar(std::string& s, char c) { TrimTrailingT(s, c); }
void TrimTrailingCharW(std::u16string& s, char16_t c) { TrimTrailingT(s, c); }

// ---------------------------------------------------------------------------
// 3. Searching
// ---------------------------------------------------------------------------
int CharPosEx(char ch, std::string_view s, int start) { return CharPosExT(ch, s, start); }

int CharPosExW(char16_t ch, std::u16string_view s, int start) { return CharPosExT(ch, s, start); }

int CharPosOrEnd(char ch, std::string_view s, int start) {
  int at = CharPosEx(ch, s, start);
  // The piece before the answer is then the whole text: "abc" without a match answers 4.
  return at == 0 ? static_cast<int>(s.size()) + 1 : at;
}

int CharPosOrEndW(char16_t ch, std::u16string_view s, int start) {
  int at = CharPosExW(ch, s, start);
  return at == 0 ? static_cast<int>(s.size()) + 1 : at;
}

int LastCharPos(char ch, std::string_view s) {
  size_t at = s.rfind(ch);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int CountChar(char ch, std::string_view s) {
  return static_cast<int>(std::count(s.begin(), s.end(), ch));
}

bool CharInFirst20(char ch, std::string_view s) {
  // substr shortens the count by itself, so texts under 20 characters need no test.
  return s.substr(0, 20).find(ch) != std::string_view::npos;
}

int WidePosEx(std::u16string_view subStr, std::u16string_view s, int offset) {
  return PosExT(subStr, s, offset);
}

// Every Windows-1252 byte has its own UTF-16 unit, so searching the bytes
// finds exactly what searching the wide forms would.
int PosExText(std::string_view subStr, std::string_view s, int offset) {
  return PosExT(subStr, s, offset);
}

// ---------------------------------------------------------------------------
// 4. Replacing
// ---------------------------------------------------------------------------
void ReplaceChar(std::string& s, char oldChar, char newChar) { ReplaceCharT(s, oldChar, newChar); }

void ReplaceCharW(std::u16string& s, char16_t oldChar, char16_t newChar) {
  ReplaceCharT(s, oldChar, newChar);
}

void ReplaceAllW(std::u16string& s, std::u16string_view oldText, std::u16string_view newText) {
  // An empty oldText would be found at from again and again without moving it, and the loop would
  // not end.
  if (oldText.empty()) return;
  // The result is built aside, so indexes into s, and views that point into it, stay valid until
  // the final move.
  std::u16string out;
  size_t from = 0;
  // The search resumes behind the match, so inserted text is not searched again. "aaa" with "aa"
  // to "b" matches at 0, goes on from 2 and ends as "ba".
  for (size_t at; (at = s.find(oldText, from)) != std::u16string::npos;
       from = at + oldText.size()) {
    out.append(s, from, at - from);
    out.append(newText);
  }
  // from is at most s.size(), which append accepts and which adds nothing after a match at the
  // very end.
  out.append(s, from);
  s = std::move(out);
}

void ReplaceCaret(std::string& s) { ReplaceCaretT(s); }
void ReplaceCaretW(std::u16string& s) { ReplaceCaretT(s); }

}  // namespace cvd
