/*
 * Adds decimal numbers held as text, scores how alike two texts are, matches file names against
 * masks and reads sectioned key files into a map. The four jobs keep no state between calls and
 * need no order among them; the mask matcher and the order of the key map share one ASCII case
 * folding. The similarity score divides a count built bottom-up in tables, and a recursive twin
 * reaches the same count without them.
 */
#include "modules/objects/system_texts.h"

#include <algorithm>
#include <vector>

namespace cvd::objects {

namespace {

struct TNumberText {
  std::string_view Whole;
  std::string_view Fraction;
  bool HasPoint = false;
};

// Cuts at the first point; a second point lands in Fraction, where the digit test refuses it along
// with signs and blanks. The empty text passes because AddNumberTexts counts it as 0. Both parts
// are views into text and must not outlive it.
bool SplitNumber(std::string_view text, TNumberText& number) {
  if (text.size() > kMaxNumberText) return false;
  const size_t point = text.find('.');
  number.HasPoint = point != std::string_view::npos;
  number.Whole = text.substr(0, number.HasPoint ? point : text.size());
  number.Fraction = number.HasPoint ? text.substr(point + 1) : std::string_view();
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(number.Whole) || !digits(number.Fraction)) return false;
  // A lone point is no number.
  return text.empty() || !number.Whole.empty() || !number.Fraction.empty();
}

char Fold(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

}  // namespace

bool AddNumberTexts(std::string_view a, std::string_view b, std::string& sum) {
  TNumberText x, y;
  if (!SplitNumber(a, x) || !SplitNumber(b, y)) return false;
  // An empty text is 0 in whatever form the other one has.
  if (a.empty()) {
    x.HasPoint = y.HasPoint;
  } else if (b.empty()) {
    y.HasPoint = x.HasPoint;
  }
  const bool point = x.HasPoint || y.HasPoint;
  // Two non-empty texts must agree in form: "1.50" with "2.5" is refused, and so is "5" with "5.",
  // instead of being padded.
  if (!a.empty() && !b.empty() && (x.HasPoint != y.HasPoint || x.Fraction.size() != y.Fraction.size()))
    return false;
  const size_t fraction = std::max(x.Fraction.size(), y.Fraction.size());
  const size_t whole = std::max(x.Whole.size(), y.Whole.size());
  // Digits from the right: the fraction, then the whole part.
  const auto digitAt = [&](const TNumberText& n, size_t fromRight) -> int {
    if (fromRight < fraction) {
      const size_t f = n.Fraction.size();
      const size_t skip = fraction - f;  // only for the empty text
      if (fromRight < skip) return 0;
      return n.Fraction[f - 1 - (fromRight - skip)] - '0';
    }
    const size_t w = fromRight - fraction;
    if (w >= n.Whole.size()) return 0;
    return n.Whole[n.Whole.size() - 1 - w] - '0';
  };
  std::string reversed;
  int carry = 0;
  for (size_t i = 0; i < fraction + whole; ++i) {
    const int d = digitAt(x, i) + digitAt(y, i) + carry;
    reversed.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
    // The point goes in right after the last fraction digit. For "9.5" and "0.7", 5+7 writes 2 and
    // carries 1, the point follows, 9+0+1 writes 0 and carries again: "2.01" reversed is "10.2".
    // With no fraction digits this never fires, so a bare point is added after the reversal.
    if (i + 1 == fraction) reversed.push_back('.');
  }
  if (carry != 0) reversed.push_back('1');
  std::string out(reversed.rbegin(), reversed.rend());
  if (point && fraction == 0) out.push_back('.');
  // Leading zeros go; one digit stays before the point.
  size_t start = 0;
  while (start + 1 < out.size() && out[start] == '0' && out[start + 1] != '.') ++start;
  out.erase(0, start);
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '0');
  sum = std::move(out);
  return true;
}

int32_t MatchingCount(std::u16string_view a, std::u16string_view b) {
  a = a.substr(0, std::min(a.size(), kMaxCompareText));
  b = b.substr(0, std::min(b.size(), kMaxCompareText));
  const size_t n1 = a.size();
  const size_t n2 = b.size();
  if (n1 == 0 || n2 == 0) return 0;
  const size_t w = n2 + 1;
  const auto at = [w](size_t i, size_t j) { return i * w + j; };
  const size_t cells = (n1 + 1) * w;
  // run holds the length of the common run that starts at a pair, rowNext the next matching column
  // in row i (n2 if none), firstRow the next row with such a match (n1 if none). colNext and
  // firstCol do the same with rows and columns swapped. The cut to 255 characters keeps the values
  // within int16_t.
  std::vector<int16_t> run(cells, 0), rowNext(cells, 0), firstRow(cells, 0), count(cells, 0);
  // Column-wise tables indexed [q][p]: (n2 + 1) rows of n1 + 1.
  const size_t h = n1 + 1;
  const auto cat = [h](size_t q, size_t p) { return q * h + p; };
  std::vector<int16_t> colNext((n2 + 1) * h, 0), firstCol((n2 + 1) * h, 0);

  for (size_t i = n1 + 1; i-- > 0;) {
    for (size_t j = n2 + 1; j-- > 0;) {
      if (i == n1 || j == n2) {
        run[at(i, j)] = 0;
        rowNext[at(i, j)] = static_cast<int16_t>(n2);
        continue;
      }
      run[at(i, j)] = a[i] == b[j] ? static_cast<int16_t>(1 + run[at(i + 1, j + 1)]) : 0;
      rowNext[at(i, j)] = a[i] == b[j] ? static_cast<int16_t>(j) : rowNext[at(i, j + 1)];
    }
  }
  for (size_t j = 0; j <= n2; ++j) firstRow[at(n1, j)] = static_cast<int16_t>(n1);
  for (size_t i = n1; i-- > 0;)
    for (size_t j = 0; j <= n2; ++j)
      firstRow[at(i, j)] = rowNext[at(i, j)] < static_cast<int16_t>(n2) ? static_cast<int16_t>(i)
                                                                           : firstRow[at(i + 1, j)];
  for (size_t q = 0; q <= n2; ++q) {
    colNext[cat(q, n1)] = static_cast<int16_t>(n1);
    for (size_t p = n1; p-- > 0;)
      colNext[cat(q, p)] = q < n2 && a[p] == b[q] ? static_cast<int16_t>(p) : colNext[cat(q, p + 1)];
  }
  for (size_t p = 0; p <= n1; ++p) firstCol[cat(n2, p)] = static_cast<int16_t>(n2);
  for (size_t q = n2; q-- > 0;)
    for (size_t p = 0; p <= n1; ++p)
      firstCol[cat(q, p)] = colNext[cat(q, p)] < static_cast<int16_t>(n1) ? static_cast<int16_t>(q)
                                                                            : firstCol[cat(q + 1, p)];

  // Both loops count down because a cell reads cells further on. When the run is empty, a[i] and
  // b[j] differ, so the pair found is a later one and already filled. For "Meier" and "Meyer",
  // "Me" gives 2 and the next equal pair starts "er", which makes 4.
  for (size_t i = n1; i-- > 0;) {
    for (size_t j = n2; j-- > 0;) {
      const size_t k = static_cast<size_t>(run[at(i, j)]);
      const size_t p0 = i + k;
      const size_t q0 = j + k;
      int16_t byRows = 0, byColumns = 0;
      if (p0 < n1 && q0 < n2) {
        const size_t p = static_cast<size_t>(firstRow[at(p0, q0)]);
        if (p < n1) byRows = count[at(p, static_cast<size_t>(rowNext[at(p, q0)]))];
        const size_t q = static_cast<size_t>(firstCol[cat(q0, p0)]);
        if (q < n2) byColumns = count[at(static_cast<size_t>(colNext[cat(q, p0)]), q)];
      }
      count[at(i, j)] = static_cast<int16_t>(k + static_cast<size_t>(std::max(byRows, byColumns)));
    }
  }
  return count[at(0, 0)];
}

namespace {

// A call made from one of the scans starts on an equal pair, so its run takes at least one
// character and the recursion ends.
int32_t CountFrom(std::u16string_view a, std::u16string_view b, size_t i, size_t j) {
  if (i >= a.size() || j >= b.size()) return 0;
  size_t k = 0;
  while (i + k < a.size() && j + k < b.size() && a[i + k] == b[j + k]) ++k;
  const size_t p0 = i + k, q0 = j + k;
  int32_t byRows = 0, byColumns = 0;
  for (size_t p = p0, q = q0; p < a.size();) {
    if (q >= b.size()) {
      ++p;
      q = q0;
      continue;
    }
    if (a[p] == b[q]) {
      byRows = CountFrom(a, b, p, q);
      break;
    }
    ++q;
  }
  for (size_t p = p0, q = q0; q < b.size();) {
    if (p >= a.size()) {
      ++q;
      p = p0;
      continue;
    }
    if (a[p] == b[q]) {
      byColumns = CountFrom(a, b, p, q);
      break;
    }
    ++p;
  }
  return static_cast<int32_t>(k) + std::max(byRows, byColumns);
}

}  // namespace

int32_t MatchingCountByRecursion(std::u16string_view a, std::u16string_view b) {
  return CountFrom(a.substr(0, std::min(a.size(), kMaxCompareText)),
                   b.substr(0, std::min(b.size(), kMaxCompareText)), 0, 0);
}

double TextSimilarity(std::u16string_view a, std::u16string_view b) {
  if (a.empty() || b.empty()) return 1.0;
  const size_t n1 = std::min(a.size(), kMaxCompareText);
  const size_t n2 = std::min(b.size(), kMaxCompareText);
  // The lengths are cut as in MatchingCount; with full lengths, two equal texts of 300 characters
  // would score 510/600 instead of 1.
  return 2.0 * MatchingCount(a, b) / static_cast<double>(n1 + n2);
}

bool MatchesFileMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*" || mask == "*") return true;
  size_t n = 0, m = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    // A star in the mask is a wildcard even where the name has a star.
    if (m < mask.size() && mask[m] == '*') {
      // The star takes nothing at first and one more character after each mismatch: for "*.txt"
      // and "ab.txt", resume goes from 0 to 2 before the point fits. Remembering the latest star
      // is enough, since it can absorb whatever an earlier one would have taken.
      star = m++;
      resume = n;
    } else if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(name[n]))) {
      ++n;
      ++m;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool TNoCaseLess::operator()(const std::string& a, const std::string& b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) {
                                        return static_cast<unsigned char>(Fold(x)) <
                                               static_cast<unsigned char>(Fold(y));
                                      });
}

// Entries already in the map stay, so several texts can be merged. A repeated key takes the new
// value but keeps the spelling it was first stored with.
void ParseKeyEntries(std::string_view text, TKeyEntries& entries) {
  std::string section;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      // Without a closing bracket the rest of the line is the name. "[]" clears the section, and
      // the keys after it are stored bare.
      section = std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                                            : close - 1));
    } else if (const size_t eq = line.find('='); eq != std::string_view::npos) {
      std::string key(Trim(line.substr(0, eq)));
      if (!section.empty()) key = section + "." + key;
      entries[key] = std::string(Trim(line.substr(eq + 1)));
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
}

}  // namespace cvd::objects
