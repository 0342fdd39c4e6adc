// The seam through which a cursor's filter given in SQL reaches the SQL
// processor, which is built above table storage: the processor parses the
// search condition, prepares it in a database context around the cursor's
// accessor and translates it into a condition of the engine's own expression
// language. An engine with the SQL processor lists its translator among its
// parts (under TCvdSqlFilterTranslator); a cursor finds it through its
// session's services. Without one SQL filters are not available.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

class TCvdAccessor;

class TCvdSqlFilterTranslator {
 public:
  // Flags of the preparation: always kPrepare, plus the two comparison
  // options of the filter.
  static constexpr uint16_t kPrepare = 1;
  static constexpr uint16_t kCaseInsensitive = 2;
  static constexpr uint16_t kTrailingStarIsPrefix = 4;

  virtual ~TCvdSqlFilterTranslator() = default;

  // Parses Text as one search condition that takes the whole text,
  // simplifies its OR list, prepares every term in a temporary database
  // context holding Primary as its primary accessor, and translates the
  // list into Condition, terms joined by " OR ", with the solver's strict
  // types on for the translation.
  //
  // Contract on literals: every literal of Text reaches Condition only as
  // the engine literal that QuoteText (text_forms.h) makes of its value, so
  // that a literal holding quotes, brackets, "@", ";" or line breaks
  // compiles back to exactly the same value and never to more than one
  // token. No other text of Text is copied into Condition except the names
  // the preparation resolved.
  //
  // 0, or a negated engine error code recorded in the services context of
  // Primary's session (a parse error with its text and position). Whatever
  // the translator creates is freed before it answers, in every case.
  virtual int16_t TranslateFilter(TCvdAccessor& primary, std::u16string_view text, uint16_t flags,
                                  std::u16string& condition) = 0;
};

}  // namespace cvd
