// The language and SQL doubles of the cursor tests (see cursor_doubles.h).
#include "engine/storage/testing/table/cursor_doubles.h"

#include <cstring>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/text_forms.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd::test {

namespace {

// Appends the value's bytes in the machine's own order, without padding between values. Take must
// read them back with the same types in the same order.
template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Reads one value from the front and shortens the view past it. If too few bytes are left, both
// arguments stay as they were, so a truncated code is refused and not read past its end.
template <typename T>
bool Take(std::string_view& in, T& value) {
  if (in.size() < sizeof(T)) return false;
  std::memcpy(&value, in.data(), sizeof(T));
  in.remove_prefix(sizeof(T));
  return true;
}

// ASCII only: an umlaut ends a name.
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

void SkipBlanks(std::u16string_view s, size_t& at) {
  while (at < s.size() && (s[at] == u' ' || s[at] == u'\t')) ++at;
}

// An empty result means no name starts here; the blanks before it have been skipped all the same.
std::u16string ReadName(std::u16string_view s, size_t& at) {
  SkipBlanks(s, at);
  const size_t start = at;
  while (at < s.size() && IsNameChar(s[at])) ++at;
  return std::u16string(s.substr(start, at - start));
}

// Takes up to two operator characters, so "<=" is read as one operator. A pair such as "==" or
// "><" gives an empty string, although at has already moved past it.
std::string ReadOp(std::u16string_view s, size_t& at) {
  SkipBlanks(s, at);
  std::string op;
  while (at < s.size() && op.size() < 2 && (s[at] == u'=' || s[at] == u'<' || s[at] == u'>'))
    op.push_back(static_cast<char>(s[at++]));
  return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">="
             ? op
             : std::string();
}

// Success depends on the digits: "-12" gives -12, while a lone minus returns false with at already
// behind it.
bool ReadNumber(std::u16string_view s, size_t& at, int64_t& value) {
  SkipBlanks(s, at);
  bool negative = false;
  if (at < s.size() && s[at] == u'-') {
    negative = true;
    ++at;
  }
  const size_t start = at;
  value = 0;
  while (at < s.size() && s[at] >= u'0' && s[at] <= u'9') value = value * 10 + (s[at++] - u'0');
  if (negative) value = -value;
  return at > start;
}

std::u16string Upper(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return s;
}

// "AND", "OR" or nothing at At (any case), followed by a blank.
std::u16string ReadJoin(std::u16string_view s, size_t& at) {
  SkipBlanks(s, at);
  // The word is read with a separate position, so at moves on only for a real join. Any other word
  // stays in the text, where the callers' check for leftovers rejects it.
  size_t probe = at;
  const std::u16string word = Upper(ReadName(s, probe));
  if ((word == u"AND" || word == u"OR") && probe < s.size() && s[probe] == u' ') {
    at = probe;
    return word;
  }
  return u"";
}

// The second comparison yields 0 or 1, so the result is -1, 0 or 1. The order is that of the
// character codes.
int Compare(const std::u16string& a, const std::u16string& b) { return a < b ? -1 : a > b; }

}  // namespace

// ==== code ==================================================================

std::string TFilterCode::Encode() const {
  // The layout is "FC", the relation handle and the fails byte, then tagged parts up to the end:
  // 'T' opens a term and 'F' adds a factor to the latest one. No counts of terms or factors are
  // stored. Decode reads the fields in exactly this order, so both must change together.
  std::string out = "FC";
  Put(out, Relation);
  Put(out, static_cast<uint8_t>(Fails));
  for (const auto& term : Terms) {
    out.push_back('T');
    for (const TFilterFactor& f : term) {
      out.push_back('F');
      Put(out, f.Column);
      Put(out, static_cast<uint8_t>(f.Op.size()));
      out += f.Op;
      Put(out, static_cast<uint8_t>(f.IsText));
      Put(out, f.Number);
      // The length counts characters, not bytes: "ab" is written as 2 followed by four bytes.
      Put(out, static_cast<uint32_t>(f.Text.size()));
      for (char16_t c : f.Text) Put(out, c);
    }
  }
  return out;
}

bool TFilterCode::Decode(std::string_view in, TFilterCode& out) {
  // Old contents are dropped first, but a failure further on leaves out partly filled, so it is
  // only usable when the result is true.
  out = TFilterCode{};
  if (in.substr(0, 2) != "FC") return false;
  in.remove_prefix(2);
  uint8_t fails = 0;
  if (!Take(in, out.Relation) || !Take(in, fails)) return false;
  out.Fails = fails != 0;
  while (!in.empty()) {
    const char tag = in.front();
    in.remove_prefix(1);
    if (tag == 'T') {
      out.Terms.emplace_back();
      continue;
    }
    // A factor needs an open term; without this check, back() below would be called on an empty
    // list.
    if (tag != 'F' || out.Terms.empty()) return false;
    TFilterFactor f;
    uint8_t opSize = 0, isText = 0;
    uint32_t length = 0;
    if (!Take(in, f.Column) || !Take(in, opSize) || in.size() < opSize) return false;
    f.Op = std::string(in.substr(0, opSize));
    in.remove_prefix(opSize);
    if (!Take(in, isText) || !Take(in, f.Number) || !Take(in, length)) return false;
    f.IsText = isText != 0;
    for (uint32_t i = 0; i < length; ++i) {
      char16_t c = 0;
      if (!Take(in, c)) return false;
      f.Text.push_back(c);
    }
    out.Terms.back().push_back(std::move(f));
  }
  // A code without terms is valid only when it is meant to fail.
  return out.Fails || !out.Terms.empty();
}

// ==== coder =================================================================

int16_t TFilterCoder::Fail(size_t position, std::u16string_view text) {
  // Positions are counted from 0 here and reported from 1.
  services_.SetErrorWithContext(kErrSyntax, os::WideToAnsi(text),
                                static_cast<uint16_t>(position + 1), os::WideToAnsi(text), true);
  return -kErrSyntax;
}

int16_t TFilterCoder::CompileText(int, uint16_t relationHandle, const TCvdRelationSet&,
                                  std::string& code, TCvdRelationSet& used,
                                  std::u16string_view text, uint16_t&) {
  ++compiles;
  code.clear();
  HandleSetOf(relationHandle, used);
  TFilterCode compiled;
  compiled.Relation = relationHandle;
  size_t at = 0;
  SkipBlanks(text, at);
  // This exact text, in capitals and with nothing behind it, compiles without error into a code
  // that fails once it is evaluated. That gives tests an evaluation error apart from a syntax
  // error.
  if (text.substr(at) == u"ERROR") {
    compiled.Fails = true;
    code = compiled.Encode();
    return 0;
  }
  TCvdSessionContext* session = SessionContextOf(services_);
  TCvdRelation* relation = session ? session->RelationOf(relationHandle) : nullptr;
  if (relation == nullptr) return Fail(0, text);
  // AND adds to the last term and OR opens a new one, so AND binds tighter: "A=1 OR B=2 AND C=3"
  // becomes the terms {A=1} and {B=2, C=3}. There are no parentheses.
  compiled.Terms.emplace_back();
  while (true) {
    TFilterFactor f;
    const std::u16string name = ReadName(text, at);
    f.Column = relation->ColumnNoByName(os::WideToAnsi(name));
    if (name.empty() || f.Column < 1) return Fail(at, text);
    f.Op = ReadOp(text, at);
    if (f.Op.empty()) return Fail(at, text);
    SkipBlanks(text, at);
    if (at < text.size() && (text[at] == u'\'' || text[at] == u'"')) {
      f.IsText = true;
      // Quoted pieces joined by "+" become one text: 'ab' + "c" gives abc. A piece ends at the
      // kind of quote that opened it, so a text holding one kind is written inside the other.
      while (true) {
        const char16_t quote = text[at++];
        const size_t end = text.find(quote, at);
        if (end == std::u16string_view::npos) return Fail(at, text);
        f.Text.append(text.substr(at, end - at));
        at = end + 1;
        // Looks ahead for a "+" without moving at, because what follows may just as well be a join
        // or the end.
        size_t probe = at;
        SkipBlanks(text, probe);
        if (probe < text.size() && text[probe] == u'+') {
          ++probe;
          SkipBlanks(text, probe);
          if (probe >= text.size() || (text[probe] != u'\'' && text[probe] != u'"'))
            return Fail(probe, text);
          at = probe;
          continue;
        }
        break;
      }
    } else if (!ReadNumber(text, at, f.Number)) {
      return Fail(at, text);
    }
    compiled.Terms.back().push_back(std::move(f));
    const std::u16string join = ReadJoin(text, at);
    if (join == u"OR") compiled.Terms.emplace_back();
    if (join.empty()) break;
  }
  SkipBlanks(text, at);
  // Leftovers are an error, so "Nr=1 Nr=2" is refused and not cut after the first comparison. A
  // trailing "AND" ends here too, as ReadJoin wants a blank behind it.
  if (at != text.size()) return Fail(at, text);
  // Written only on success; after a syntax error code stays empty from the clear at the start.
  code = compiled.Encode();
  return 0;
}

// ==== solver ================================================================

TCvdAccessor* TFilterSolver::AccessorOfHandle(uint16_t handle) {
  return DefaultAccessorOf(services_, handle);
}

bool TFilterSolver::EvaluateCondition(std::string_view code, uint16_t&, uint16_t&, int mode) {
  TFilterCode compiled;
  if (!TFilterCode::Decode(code, compiled)) {
    services_.SetError(kErrBadCondition, "");
    return false;
  }
  if (compiled.Fails) {
    services_.SetError(kErrBadCondition, "ERROR");
    return false;
  }
  // Mode 2 stops after the code has been decoded: it answers true without needing an accessor and
  // is not counted as an evaluation.
  if (mode == 2) return true;
  ++evaluations;
  // Once set, this stays set, so a single strict evaluation among many can still be seen
  // afterwards.
  strictSeen = strictSeen || strict_;
  TCvdAccessor* accessor = AccessorOfHandle(compiled.Relation);
  if (accessor == nullptr) {
    services_.SetError(kErrTableNotFound, "");
    return false;
  }
  TCvdRelation& relation = accessor->GetRelation();
  const uint8_t* record = accessor->GetRecordBuffer();
  // The options are read at each evaluation and are not part of the code, so the same code can
  // answer differently after they change.
  const bool caseInsensitive = (services_.CompareOptions & kCompareCaseSensitive) == 0;
  const bool pattern = (services_.CompareOptions & kComparePattern) != 0;
  // One term whose factors all hold is enough; the first factor that fails ends its term and the
  // next term is tried.
  for (const auto& term : compiled.Terms) {
    bool all = true;
    for (const TFilterFactor& f : term) {
      int order = 0;
      if (f.IsText) {
        std::u16string value;
        relation.GetValueWideText(record, f.Column, value);
        std::u16string literal = f.Text;
        if (caseInsensitive) {
          value = Upper(value);
          literal = Upper(literal);
        }
        // A trailing "*" compares only the beginning: for "Ei*" the value "Eins" is cut to "Ei"
        // and is equal. A lone "*" leaves two empty texts and so equals every value. A shorter
        // value is not filled up and stays different.
        if (pattern && !literal.empty() && literal.back() == u'*') {
          literal.pop_back();
          if (value.size() > literal.size()) value.resize(literal.size());
        }
        order = Compare(value, literal);
      } else {
        int32_t value = 0;
        // Without an integer value the factor fails under any operator, even "<>".
        if (!relation.GetIntegerValue(record, f.Column, value)) {
          all = false;
          break;
        }
        order = value < f.Number ? -1 : value > f.Number;
      }
      // ">=" is the last case and is not tested by name. ReadOp lets only the six operators
      // through, so a new one needs its own branch here.
      const bool holds = f.Op == "="    ? order == 0
                         : f.Op == "<>" ? order != 0
                         : f.Op == "<"  ? order < 0
                         : f.Op == ">"  ? order > 0
                         : f.Op == "<=" ? order <= 0
                                        : order >= 0;
      if (!holds) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// ==== SQL translator ========================================================

int16_t TTestSqlTranslator::TranslateFilter(TCvdAccessor& primary, std::u16string_view text,
                                            uint16_t flags, std::u16string& condition) {
  ++translations;
  lastFlags = flags;
  condition.clear();
  // Takes the zero-based position where reading stopped and reports it from 1, as
  // TFilterCoder::Fail does.
  auto fail = [&](size_t at) {
    primary.GetServices().SetErrorWithContext(kErrSyntax, "SQL", static_cast<uint16_t>(at + 1),
                                              os::WideToAnsi(text), true);
    return static_cast<int16_t>(-kErrSyntax);
  };
  size_t at = 0;
  // Each round translates one comparison and the join behind it, adding to condition as it goes.
  // After an error condition may hold the part done so far, so callers must look at the result
  // first.
  while (true) {
    const std::u16string name = ReadName(text, at);
    if (name.empty()) return fail(at);
    const std::string op = ReadOp(text, at);
    if (op.empty()) return fail(at);
    SkipBlanks(text, at);
    condition += name + u" " + os::AnsiToWide(op) + u" ";
    if (at < text.size() && text[at] == u'\'') {
      // An SQL text: '' stands for one quote.
      std::u16string value;
      ++at;
      while (true) {
        if (at >= text.size()) return fail(at);
        if (text[at] == u'\'') {
          // The doubled quote has to be tested before the closing one, or 'it''s' would end after
          // "it". The value collected is it's, and QuoteText then puts it into quotes for the
          // condition.
          if (at + 1 < text.size() && text[at + 1] == u'\'') {
            value.push_back(u'\'');
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        value.push_back(text[at++]);
      }
      condition += QuoteText(value);
    } else {
      int64_t number = 0;
      if (!ReadNumber(text, at, number)) return fail(at);
      // The number is written anew from its value, so "007" becomes "7".
      condition += os::AnsiToWide(std::to_string(number));
    }
    const std::u16string join = ReadJoin(text, at);
    if (join.empty()) break;
    condition += u" " + join + u" ";
  }
  SkipBlanks(text, at);
  // Text behind the last comparison is an error, as in CompileText.
  if (at != text.size()) return fail(at);
  return 0;
}

}  // namespace cvd::test
