/*
 * Builds, types, computes and prints SQL value expressions, and converts literal text to typed
 * values. An expression is a chain of terms joined by plus or minus, a term a chain of factors
 * joined by the multiplying operators, and a factor may hold a function or a whole expression
 * again. Prepare must run before Evaluate: it binds columns, parameters and solver and derives the
 * types bottom-up. Evaluate then computes left to right for the current records and raises the
 * caller's relation level to that of the columns read. GetSqlText and Translate print the same
 * tree as SQL and as interpreter code.
 */
#include "engine/sql/expr/expression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/text/text_forms.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/foundation/time/locale_settings.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/word_table.h"
#include "engine/sql/expr/column_binding.h"
#include "engine/sql/expr/functions.h"
#include "engine/sql/syntax/vocabulary.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

// ---- helpers -----------------------------------------------------------------

namespace {
// Counts the attempts of column factors to bind on this thread, failed ones included. Two equal
// readings on one thread mean that no column was prepared in between.
thread_local uint64_t g_columnBindings = 0;
}  // namespace

uint64_t SqlColumnBindingGeneration() noexcept { return g_columnBindings; }

// A negative type is no column type, so it gets the empty class before the cast, which would turn
// it into a large unsigned number.
TMelloType SqlValueClass(int type) noexcept {
  if (type < 0) return mtEmpty;
  return ColumnTypeToMelloType(static_cast<uint16_t>(type));
}

std::u16string SqlTypeDisplayName(int type) {
  const std::string_view name = ColumnTypeName(type);
  if (name.empty()) return u"<Unknown type>";
  return os::AnsiToWide(name);
}

void RaiseSql(int code, std::u16string_view text) { RaiseEngineError(code, text); }

// The solver is reached through the session's services. A context without a session, or a session
// without a solver, raises here, so Prepare of a term or an expression cannot succeed without one.
TCvdCoreSolver& SqlSolverOf(TCvdDbContext& context) {
  TCvdServices* services = context.Session() != nullptr ? context.Session()->SessionServices() : nullptr;
  auto* solver = services != nullptr ? services->LanguagePart<TCvdCoreSolver>() : nullptr;
  if (solver == nullptr) RaiseSql(kErrInternal, u"SQL expression without a session solver");
  return *solver;
}

// Compares character by character after upper-casing, with no regard to case. The length test
// comes first, which keeps the index valid for both texts and means that «ß» never equals «ss».
bool SqlNamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpCaseWideChar(a[i]) != UpCaseWideChar(b[i])) return false;
  }
  return true;
}

// The list must already be sorted, because lower_bound finds both the duplicate and the insert
// position. The comparison is exact, so «K» and «k» stay two entries.
void AddQualifier(std::vector<std::u16string>& list, std::u16string_view s) {
  const auto at = std::lower_bound(list.begin(), list.end(), s);
  if (at == list.end() || *at != s) list.insert(at, std::u16string(s));
}

// A quote inside the text is doubled so that it does not end the literal: O'Neil becomes
// 'O''Neil'.
std::u16string SqlStringLiteral(std::u16string_view text) {
  std::u16string out = u"'";
  for (const char16_t c : text) {
    out += c;
    if (c == u'\'') out += c;
  }
  out += u'\'';
  return out;
}

namespace {

bool IsNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'ä' || c == u'ö' ||
         c == u'ü' || c == u'Ä' || c == u'Ö' || c == u'Ü';
}
// A hyphen continues a name, so «a-b» is one name and not a subtraction. This is why the
// expression printer puts blanks around its minus sign.
bool IsNameContinuation(char16_t c) {
  return IsNameStart(c) || c == u'ß' || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

// True when the parser would read Name bare as this very column.
bool IsBareColumnName(std::u16string_view name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  if (!std::all_of(name.begin(), name.end(), IsNameContinuation)) return false;
  if (SqlKeywordToken(name)) return false;
  const TSqlDataType type = SqlTypeFromName(name);
  // These type names also begin typed literals, such as the DATE'...' that GetSqlText writes, so a
  // column of that name must be quoted. The names of other types may stand bare.
  if (type == TSqlDataType::Time || type == TSqlDataType::Date || type == TSqlDataType::TimeStamp) {
    return false;
  }
  if (SqlFunctionFromName(name) != 0) return false;
  // A built-in routine's name would be read as a call.
  uint8_t group = 0, code = 0;
  return !FindResWord(os::WideToAnsi(name), group, code);
}

// A number the whole text (blanks around it and a "+" allowed) reads as,
// always with "." as the decimal point, whatever the locale.
template <class Number>
bool ReadWholeNumber(std::u16string_view text, Number& out) {
  // Blanks are trimmed and a leading plus is skipped by hand because from_chars accepts neither.
  // For « +12 » the range handed over is «12». A blank text and a lone «+» give false.
  const std::string s = os::WideToAnsi(text);
  size_t start = s.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  const size_t end = s.find_last_not_of(' ') + 1;
  if (s[start] == '+') ++start;
  const char* first = s.data() + start;
  const char* last = s.data() + end;
  if (first >= last) return false;
  const auto [ptr, ec] = std::from_chars(first, last, out);
  if constexpr (std::is_floating_point_v<Number>) {
    // from_chars also reads «inf» and «nan» as floating-point numbers; neither is a number in SQL
    // text.
    if (!std::isfinite(out)) return false;
  }
  // The whole range must be used up: «12a» stops at the «a» and fails. A number too large for the
  // type fails through the error code.
  return ec == std::errc() && ptr == last;
}

// A qualifier the parser keeps as it is: no path and no ".dat" ending.
bool IsPlainQualifier(std::u16string_view q) {
  if (q.find_first_of(u"\\:") != std::u16string_view::npos) return false;
  return q.size() < 4 || !SqlNamesEqual(q.substr(q.size() - 4), u".dat");
}

}  // namespace

std::u16string SqlQuotedName(std::u16string_view name) {
  // Three forms are tried in order: bare, in brackets, in double quotes. Quotes are needed only
  // for a name with «]», which would end the bracket form: «a[b» becomes [a[[b], while «a]b»
  // becomes "a]b".
  if (IsBareColumnName(name)) return std::u16string(name);
  if (name.find(u']') == std::u16string_view::npos) {
    // "[" inside is doubled: the lexer reads "[[" as one.
    std::u16string out = u"[";
    for (const char16_t c : name) {
      out += c;
      if (c == u'[') out += c;
    }
    return out + u"]";
  }
  std::u16string out = u"\"";
  for (const char16_t c : name) {
    out += c;
    if (c == u'"') out += c;
  }
  return out + u"\"";
}

namespace {

// The numbers of a text split at Separator (blanks around it allowed); false
// when a part is no decimal number or the count is not Count.
bool SplitNumbers(std::string_view s, char separator, size_t count, std::vector<int>& parts) {
  parts.clear();
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(separator, start);
    // The last part runs to the end of the text. Because an empty part is refused below,
    // «24..2024» and a trailing separator as in «24.12.» both fail, while «24. 12. 2024» gives 24,
    // 12 and 2024.
    std::string_view part = s.substr(start, end == std::string_view::npos ? end : end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    int n = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) return false;
    parts.push_back(n);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts.size() == count;
}

// A date in the locale's short date format: day, month and year in the
// order the format names them, between its date separators.
bool LocaleDate(std::string_view s, TCvdPackedDate& date) {
  const TCvdLocaleSettings& locale = LocaleSettings();
  std::vector<int> parts;
  if (!SplitNumbers(s, locale.DateSeparator, 3, parts)) return false;
  int year = 0, month = 0, day = 0;
  size_t next = 0;
  char last = 0;
  for (const char c : locale.ShortDateFormat) {
    // Setting bit 0x20 lower-cases a letter. A run of the same letter counts as one field, and
    // separators do not reset the run. With «dd.MM.yyyy» the text «24.12.2024» therefore fills day
    // 24, month 12 and year 2024, in the order of the format.
    const char lower = static_cast<char>(c | 0x20);
    if ((lower != 'd' && lower != 'm' && lower != 'y') || lower == last) continue;
    last = lower;
    if (next == 3) break;
    (lower == 'd' ? day : lower == 'm' ? month : year) = parts[next++];
  }
  if (next != 3) return false;
  date = EncodeDateChecked(year, month, day);
  // A negative result of the encoding marks a day, month and year that form no date.
  return date >= 0;
}

// A time with the locale's time separator in place of ":".
bool LocaleTime(std::string s, int32_t& ms) {
  const char separator = LocaleSettings().TimeSeparator;
  // Callers come here after the reading with «:» has failed, so a text or a locale using «:» has
  // nothing more to try. With «.» as separator, «14.30» is read as «14:30».
  if (separator == ':' || s.find(':') != std::string::npos) return false;
  std::replace(s.begin(), s.end(), separator, ':');
  return StrToMilliseconds(s, ms) == 0;
}

// The locale's date, a blank, the locale's time.
bool LocaleTimeStamp(std::string_view s, TCvdTimeStamp& ts) {
  // The first blank separates date and time, so a leading blank leaves an empty date part and
  // fails. The time may use «:» or the locale's separator, whatever the form of the date.
  const size_t blank = s.find(' ');
  if (blank == std::string_view::npos) return false;
  TCvdPackedDate date = 0;
  int32_t ms = 0;
  if (!LocaleDate(s.substr(0, blank), date)) return false;
  std::string time(s.substr(blank + 1));
  if (StrToMilliseconds(time, ms) != 0 && !LocaleTime(time, ms)) return false;
  EncodeTimeStamp(date, ms, ts);
  return true;
}

}  // namespace

void SqlLiteralToValue(std::u16string_view text, int type, const TCvdColumnDef* definition,
                       uint8_t options, TCvdVariant& value, char decimalSeparator) {
  // The locale's formats are a fallback, tried after the standard reading has failed and only
  // under this option. A text that is valid in the standard form therefore means the same in every
  // locale. Texts that cannot be read raise an error; there is no failure result to test.
  const bool lenient = (options & kSqlPrepareLenientLiterals) != 0;
  const std::string narrow = os::WideToAnsi(text);
  switch (type) {
    case ctChar:
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo: SetVariantString(value, text, false); return;
    case ctSmallInt:
    case ctByte:
    case ctAutoInc:
    case ctLink:
    case ctLongInt:
    case ctLargeInt: {
      // Integer types share one 64-bit reading. A fraction such as «1.5» is refused because the
      // reading stops at the point.
      int64_t n = 0;
      if (!ReadWholeNumber(text, n)) RaiseSql(kErrNotANumber, text);
      SetVariantInteger(value, false, n);
      return;
    }
    case ctFloat: {
      double x = 0;
      if (!ReadWholeNumber(text, x)) {
        std::u16string local(text);
        // The decimal separator is replaced only where the text has no point yet. With a comma as
        // separator «1,5» is read as 1.5, whereas «1.234,5» stays an error and is not guessed at.
        const bool changed = lenient && decimalSeparator != '.' &&
                             local.find(u'.') == std::u16string::npos;
        std::replace(local.begin(), local.end(), static_cast<char16_t>(decimalSeparator), u'.');
        if (!changed || !ReadWholeNumber(local, x)) RaiseSql(kErrNotANumber, text);
      }
      SetVariantFloat(value, false, mtFloat, x);
      return;
    }
    case ctBoolean: {
      // The words are accepted in either language and any case, but without blanks around them.
      // Digits are no truth value here: «1» raises a type mismatch.
      if (SqlNamesEqual(text, u"Ja") || SqlNamesEqual(text, u"True")) {
        SetVariantInteger(value, false, 1);
      } else if (SqlNamesEqual(text, u"Nein") || SqlNamesEqual(text, u"False")) {
        SetVariantInteger(value, false, 0);
      } else {
        RaiseSql(kErrTypeMismatch, u"\"" + std::u16string(text) + u"\"->Boolean");
      }
      return;
    }
    case ctDate: {
      TCvdPackedDate date{};
      if (StrToDate(narrow, date) != 0 && !(lenient && LocaleDate(narrow, date))) {
        RaiseSql(kErrInvalidDate, text);
      }
      SetVariantDate(value, DateToDayNumber(date));
      return;
    }
    case ctTime: {
      int32_t ms = 0;
      if (StrToMilliseconds(narrow, ms) != 0 && !(lenient && LocaleTime(narrow, ms))) {
        RaiseSql(kErrInvalidTime, text);
      }
      SetVariantTime(value, MillisecondsToTicks(ms));
      return;
    }
    case ctTimeStamp: {
      TCvdTimeStamp ts{};
      if (StrToTimeStamp(narrow, ts) != 0 && !(lenient && LocaleTimeStamp(narrow, ts))) {
        RaiseSql(kErrInvalidTimeStamp, text);
      }
      SetVariantTimeStamp(value, ts);
      return;
    }
    case ctEnum: {
      int64_t n = 0;
      // A number is tried first and taken as the index of the entry; other text is looked up as a
      // name in the column's definition. Indexes start at 1, so a name without an enum definition,
      // which leaves 0, raises below, as does a written 0.
      if (!ReadWholeNumber(text, n)) {
        const auto* enumDef = dynamic_cast<const TCvdEnumColumnDef*>(definition);
        n = enumDef != nullptr ? enumDef->IndexOfName(narrow) : 0;
      }
      if (n < 1) RaiseSql(kErrUnknownIdentifier, text);
      SetVariantInteger(value, false, n);
      return;
    }
    case ctBlob: {
      std::string bytes;
      // Each character gives two bytes, the low one first, so the blob is twice as long as the
      // text: «A» becomes the bytes 0x41 and 0x00.
      for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
      }
      SetVariantBlob(value, bytes.data(), bytes.size(), false);
      return;
    }
    case ctRelation: SetVariantNull(value); return;
    case ctGuid: {
      // Upper-casing gives one spelling, so the same GUID written in lower or upper case yields
      // the same value.
      std::u16string upper(text);
      UpperCaseWideStr(upper);
      SetVariantString(value, upper, false);
      return;
    }
    default: ClearVariant(value); return;
  }
}

// ---- variables -----------------------------------------------------------------

TCvdSqlVariable& TCvdSqlVariableList::Add(std::unique_ptr<TCvdSqlVariable> variable) {
  // Each variable is held through its own pointer, so the returned reference, which factors keep
  // as their Variable, stays valid while the list grows.
  items_.push_back(std::move(variable));
  return *items_.back();
}

// Ignores case and returns the first match, or null when there is none. The list keeps ownership
// of the result.
TCvdSqlVariable* TCvdSqlVariableList::FindByName(std::u16string_view name) const {
  for (const auto& v : items_) {
    if (SqlNamesEqual(v->Name, name)) return v.get();
  }
  return nullptr;
}

// ---- factors ----------------------------------------------------------------------

void TCvdFactor::WriteSign(std::u16string& text) const {
  if (Sign == TSqlSign::Minus) text += u'-';
  if (Sign == TSqlSign::Plus) text += u'+';
}

void TCvdFactor::ApplySign(TCvdVariant& value) const {
  if (Sign == TSqlSign::Minus) NegateVariant(value);
}

TCvdSimpleFactor::TCvdSimpleFactor() = default;
TCvdSimpleFactor::~TCvdSimpleFactor() = default;

// The operand trees are copied deeply, while the variable and the accessor stay those of the
// source. A copy of a prepared factor therefore reads the same records and the same parameter
// value, and must not be used after the list that owns the variable is gone.
TCvdSimpleFactor::TCvdSimpleFactor(const TCvdSimpleFactor& source)
    : TCvdFactor(source),
      ParameterList(source.ParameterList),
      Kind(source.Kind),
      Text(source.Text),
      WrittenType(source.WrittenType),
      ParameterName(source.ParameterName),
      Positional(source.Positional),
      SubExpression(source.SubExpression ? std::make_unique<TCvdExpression>(*source.SubExpression)
                                         : nullptr),
      Function(source.Function ? source.Function->Clone() : nullptr),
      Variable(source.Variable),
      Accessor(source.Accessor),
      RelationPosition(source.RelationPosition),
      Column(source.Column),
      ColumnSize(source.ColumnSize),
      FlagColumn(source.FlagColumn),
      ReadFromKey(source.ReadFromKey),
      KeyPosition(source.KeyPosition),
      KeyIndex(source.KeyIndex) {}

std::unique_ptr<TCvdSimpleFactor> TCvdSimpleFactor::MakeColumn(std::u16string name) {
  auto f = std::make_unique<TCvdSimpleFactor>();
  f->SetColumn(std::move(name));
  return f;
}

std::unique_ptr<TCvdSimpleFactor> TCvdSimpleFactor::MakeLiteral(std::u16string text, int8_t type) {
  auto f = std::make_unique<TCvdSimpleFactor>();
  f->SetLiteral(std::move(text), type);
  return f;
}

void TCvdSimpleFactor::SetColumn(std::u16string name) {
  Kind = TSqlOperandKind::Column;
  Text = std::move(name);
}

void TCvdSimpleFactor::SetSubExpression(std::unique_ptr<TCvdExpression> expression) {
  Kind = TSqlOperandKind::Parenthesised;
  SubExpression = std::move(expression);
}

// Type and WrittenType start out equal. Prepare may later replace Type by the type of a compared
// column, while WrittenType keeps the written form for printing and for recognising NULL.
void TCvdSimpleFactor::SetLiteral(std::u16string text, int8_t type) {
  Kind = TSqlOperandKind::Literal;
  Text = std::move(text);
  Type = type;
  WrittenType = type;
}

void TCvdSimpleFactor::SetParameter(std::u16string name, bool positional) {
  Kind = TSqlOperandKind::Parameter;
  ParameterName = std::move(name);
  Positional = positional;
}

void TCvdSimpleFactor::SetFunction(std::unique_ptr<TCvdFunction> function) {
  Kind = TSqlOperandKind::Function;
  Function = std::move(function);
}

bool TCvdSimpleFactor::IsAggregate() const {
  if (Function) return Function->IsAggregate();
  return SubExpression && SubExpression->IsAggregate();
}

// Constant means independent of the records this query reads. Parameters and outer references
// count as constant although their values may differ from one run to the next; a column does not.
bool TCvdSimpleFactor::IsConstant() const {
  switch (Kind) {
    case TSqlOperandKind::Function: return Function->IsConstant();
    case TSqlOperandKind::Parenthesised: return SubExpression->IsConstant();
    case TSqlOperandKind::Literal:
    case TSqlOperandKind::Parameter:
    case TSqlOperandKind::OuterReference: return true;
    default: return false;
  }
}

std::u16string TCvdSimpleFactor::GetLiteralText() const {
  return Kind == TSqlOperandKind::Literal ? Text : std::u16string();
}

// The part before the first dot is the qualifier: «K.Name» adds «K». An unqualified column adds
// nothing, and neither does an outer reference, which belongs to another query.
void TCvdSimpleFactor::CollectTableQualifiers(std::vector<std::u16string>& qualifiers) const {
  if (Kind == TSqlOperandKind::Column) {
    const size_t dot = Text.find(u'.');
    if (dot != std::u16string::npos) AddQualifier(qualifiers, std::u16string_view(Text).substr(0, dot));
  } else if (SubExpression) {
    SubExpression->CollectTableQualifiers(qualifiers);
  } else if (Function) {
    Function->CollectTableQualifiers(qualifiers);
  }
}

// The level is only ever raised, by max, so one variable can be passed through a whole tree and
// ends at the innermost relation read. Literals, parameters and outer references leave it as it
// is. The sign is applied last, to the finished value.
void TCvdSimpleFactor::Evaluate(TCvdVariant& value, uint16_t& level) {
  switch (Kind) {
    case TSqlOperandKind::Function: Function->Evaluate(value, level); break;
    case TSqlOperandKind::Parenthesised: SubExpression->Evaluate(value, level); break;
    case TSqlOperandKind::Literal: value = Value; break;
    case TSqlOperandKind::Column: {
      if (Accessor == nullptr) RaiseSql(kErrUnknownIdentifier, Text);
      // The key holds the value where the index walk stands; a record
      // read is the fallback once the accessor left that order.
      const bool fromKey = ReadFromKey && Accessor->Order() == TCvdAccessor::kOrderIndex &&
                           Accessor->IndexNo() == KeyIndex;
      const int16_t r = fromKey ? Accessor->GetKeyOrFieldValue(2, Column, value)
                                : Accessor->GetFieldValue(Column, value);
      // A negative result is the negated error code.
      if (r < 0) RaiseSql(-r);
      level = std::max(level, RelationPosition);
      break;
    }
    case TSqlOperandKind::Parameter:
    case TSqlOperandKind::OuterReference:
      // An empty value means that nothing was assigned yet and raises an error; a variable holding
      // NULL is not empty and passes as a normal value.
      if (Variable == nullptr || VariantIsEmpty(Variable->Value)) {
        RaiseSql(kErrNoValue, u":" + (Kind == TSqlOperandKind::Parameter
                                          ? ParameterName
                                          : (Variable ? Variable->Name : Text)));
      }
      value = Variable->Value;
      break;
    default: RaiseSql(kErrNoValue, Text);
  }
  ApplySign(value);
}

namespace {

[[noreturn]] void RaiseBadNativeName(std::u16string_view name) {
  // "}" would end the name inside "${...}" and let the rest be read as code.
  RaiseSql(kErrBadIdentifier, name);
}

}  // namespace

void TCvdSimpleFactor::Translate(std::u16string& text) const {
  WriteSign(text);
  switch (Kind) {
    case TSqlOperandKind::Parenthesised:
      text += u'(';
      SubExpression->Translate(text);
      text += u')';
      return;
    case TSqlOperandKind::Function: Function->Translate(text); return;
    case TSqlOperandKind::Column:
    case TSqlOperandKind::OuterReference:
      if (Text.find(u'}') != std::u16string::npos) RaiseBadNativeName(Text);
      text += u"${" + Text + u"}";
      return;
    case TSqlOperandKind::Parameter: return;
    case TSqlOperandKind::Literal: {
      if (Type == kSqlTypeNull) {
        text += u"null";
        return;
      }
      const bool textType = Type == ctString || Type == ctWideString;
      // For types other than the two string types an empty text stands for no value and is written
      // as null; an empty string stays an empty quoted text.
      if (Text.empty() && !textType) {
        text += u"null";
        return;
      }
      switch (Type) {
        case ctChar:
        case ctString:
        case ctMemo:
        case ctBlob:
        case ctWideString:
        case ctWideMemo:
        case ctGuid: text += QuoteText(Text); return;
        default: break;
      }
      // A literal that was not prepared has no value yet, so it is converted here, without a
      // column definition and without the lenient formats. This lets a tree be translated before
      // Prepare.
      TCvdVariant v = Value;
      if (VariantIsEmpty(v)) SqlLiteralToValue(Text, Type, nullptr, 0, v);
      std::string s;
      VariantToString(v, s);
      text += os::AnsiToWide(s);
      return;
    }
    default: return;
  }
}

void TCvdSimpleFactor::GetSqlText(std::u16string& text) const {
  switch (Kind) {
    case TSqlOperandKind::Function:
      WriteSign(text);
      Function->GetSqlText(text);
      return;
    case TSqlOperandKind::Parenthesised:
      WriteSign(text);
      text += u'(';
      SubExpression->GetSqlText(text);
      text += u')';
      return;
    case TSqlOperandKind::Literal:
      // The written type decides here, not Type. A literal written as a string but compared with a
      // date column has the column's type after Prepare, yet it must still print as a plain quoted
      // string.
      switch (WrittenType) {
        case kSqlTypeNull: WriteSign(text); text += u" NULL"; return;
        case ctString:
        case ctMemo:
        case ctEnum:
        case ctBlob:
        case ctWideString:
        case ctWideMemo: WriteSign(text); text += SqlStringLiteral(Text); return;
        case ctDate: WriteSign(text); text += u" DATE" + SqlStringLiteral(Text); return;
        case ctTime: WriteSign(text); text += u" TIME" + SqlStringLiteral(Text); return;
        // TIMESTAMP is the type name the parser reads such a literal by; the
        // sign, which changes no time stamp, is kept so the text reads back
        // as the same tree.
        case ctTimeStamp: WriteSign(text); text += u" TIMESTAMP" + SqlStringLiteral(Text); return;
        default: WriteSign(text); text += Text; return;
      }
    case TSqlOperandKind::Column: {
      WriteSign(text);
      const size_t dot = Text.find(u'.');
      if (dot == std::u16string::npos || !IsPlainQualifier(std::u16string_view(Text).substr(0, dot))) {
        // One name (also one that holds a "." the parser would otherwise
        // take for a qualifier it shortens).
        text += SqlQuotedName(Text);
      } else {
        // Qualifier and name are quoted separately, and only the first dot separates them. For a
        // column «K.a.b» the name part is «a.b», which is no bare name and prints as [a.b].
        text += SqlQuotedName(std::u16string_view(Text).substr(0, dot)) + u"." +
                SqlQuotedName(std::u16string_view(Text).substr(dot + 1));
      }
      return;
    }
    case TSqlOperandKind::Parameter:
      WriteSign(text);
      // A positional text numbers its "?" in the order they are written,
      // which printing keeps.
      text += Positional ? u"?" : u":" + ParameterName;
      return;
    case TSqlOperandKind::OuterReference:
      WriteSign(text);
      // Resolving an outer reference clears Text, so from then on the name is taken from the
      // variable.
      text += Variable != nullptr ? Variable->Name : Text;
      return;
    default: return;
  }
}

std::unique_ptr<TCvdFactor> TCvdSimpleFactor::Clone() const {
  return std::make_unique<TCvdSimpleFactor>(*this);
}

// The node itself comes before its operands, and the operands are visited whatever Visit answers
// for the node.
void TCvdSimpleFactor::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  if (SubExpression) SubExpression->Accept(visitor);
  if (Function) Function->Accept(visitor);
}

bool TCvdSimpleFactor::Equals(const TCvdFactor& other) const {
  const auto* o = dynamic_cast<const TCvdSimpleFactor*>(&other);
  if (o == nullptr || o->Sign != Sign || o->Kind != Kind || o->Positional != Positional) {
    return false;
  }
  if (!SqlNamesEqual(Text, o->Text) || !SqlNamesEqual(ParameterName, o->ParameterName)) return false;
  if (SubExpression && (!o->SubExpression || !SubExpression->Equals(*o->SubExpression))) return false;
  if (Function && (!o->Function || !Function->Equals(*o->Function))) return false;
  return true;
}

void TCvdSimpleFactor::ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) {
  if (Kind == TSqlOperandKind::Column) {
    // The length includes the dot, and at least one character must follow it. Replacing «K» by
    // «Kunden» turns «K.Name» into «Kunden.Name», but leaves «KK.Name» alone because its second
    // character is no dot. Only the text changes; an existing binding stays until the next
    // Prepare.
    const size_t n = oldName.size() + 1;
    if (Text.size() > n && Text[oldName.size()] == u'.' &&
        SqlNamesEqual(std::u16string_view(Text).substr(0, oldName.size()), oldName)) {
      Text = std::u16string(newName) + u"." + Text.substr(n);
    }
  }
  if (SubExpression) SubExpression->ReplaceQualifier(oldName, newName);
  if (Function) Function->ReplaceQualifier(oldName, newName);
}

// Lends a literal or parameter the column it is used with, so that its own Prepare takes that
// column's type; a name compared with an enum column then becomes the index of the entry. The
// column's expression must be prepared before this call, since an unbound column has no accessor,
// and this factor must be prepared after it.
void TCvdSimpleFactor::AdoptColumnOf(const TCvdExpression& expression) {
  if (Kind != TSqlOperandKind::Literal && Kind != TSqlOperandKind::Parameter) return;
  if (!expression.IsSingleColumn()) return;
  const auto* column = dynamic_cast<const TCvdSimpleFactor*>(expression.SingleFactor());
  if (column == nullptr || column->Accessor == nullptr) return;
  Accessor = column->Accessor;
  Column = column->Column;
}

void TCvdSimpleFactor::MakeOuterReferences() {
  // After this change Prepare asks the resolver and no longer looks for the column among the
  // relations of its own context.
  if (Kind == TSqlOperandKind::Column) Kind = TSqlOperandKind::OuterReference;
  if (SubExpression) SubExpression->MakeOuterReferences();
  if (Function) Function->MakeOuterReferences();
}

void TCvdSimpleFactor::Prepare(TCvdDbContext& context, uint8_t options,
                               const TCvdOuterReferenceResolver* resolver) {
  // Turns the factor into an outer reference when the resolver supplies a variable. Both a null
  // resolver and an empty function mean that there is no outer query. Nothing is changed unless a
  // variable was obtained, so the caller can still report the name in Text.
  auto resolve = [&]() {
    TCvdSqlVariable* variable = nullptr;
    if (resolver != nullptr && *resolver && (*resolver)(context, *this, Text, variable) &&
        variable != nullptr) {
      Variable = variable;
      Type = variable->ColumnDef ? static_cast<int8_t>(variable->ColumnDef->Type())
                                 : kSqlTypeUndetermined;
      Text.clear();
      Kind = TSqlOperandKind::OuterReference;
      return true;
    }
    return false;
  };
  switch (Kind) {
    case TSqlOperandKind::Function:
      Function->Prepare(context, options, resolver);
      Type = Function->ResultType;
      return;
    case TSqlOperandKind::Parenthesised:
      SubExpression->Prepare(context, options, resolver);
      Type = SubExpression->Type;
      return;
    case TSqlOperandKind::Literal: {
      // NULL is recognised before the adopted column is looked at, so it stays NULL beside a
      // column of any type.
      if (WrittenType == kSqlTypeNull) {
        Type = kSqlTypeNull;
        SetVariantNull(Value);
        return;
      }
      const TCvdColumnDef* definition = nullptr;
      // An adopted column overrides the written type, and its definition is needed to look up the
      // names of an enum.
      if (Accessor != nullptr) {
        definition = &Accessor->GetRelation().GetColumnDef(Column);
        Type = static_cast<int8_t>(definition->Type());
      }
      const TCvdServices* services =
          context.Session() != nullptr ? context.Session()->SessionServices() : nullptr;
      SqlLiteralToValue(Text, Type, definition, options, Value,
                        services != nullptr ? services->Separator : ',');
      return;
    }
    case TSqlOperandKind::Column: {
      ++g_columnBindings;
      TCvdSqlColumnSlot slot;
      // The context's own relations are searched first, so an inner column hides an outer one of
      // the same name. Only an unbound name goes to the resolver.
      if (SqlBindColumn(context, Text, true, slot) && slot.Accessor != nullptr) {
        const uint16_t column = slot.Column;
        Accessor = slot.Accessor;
        RelationPosition = slot.Position;
        Column = column;
        const TCvdColumnDef& def = *slot.Definition;
        Type = slot.Type;
        FlagColumn = (def.Flags() & 0x100) != 0;
        ColumnSize = static_cast<uint16_t>(def.Size());
        TCvdRelation& relation = Accessor->GetRelation();
        uint16_t keyOffset = 0;
        // The value may be read from the key only if the accessor walks an index at this moment
        // and the column is part of its key. The index number is remembered because Evaluate
        // checks order and index again for each value; the accessor may have been moved to another
        // order since.
        ReadFromKey = Accessor->Order() == TCvdAccessor::kOrderIndex &&
                      Accessor->IndexNo() < 255 &&
                      relation.KeyFieldPosition(column, Accessor->IndexNo(), keyOffset) >= 1;
        KeyIndex = ReadFromKey ? Accessor->IndexNo() : uint8_t{0};
        // Holds the offset within the key when ReadFromKey is set, otherwise the offset within the
        // record, so it must be read together with that flag.
        KeyPosition =
            ReadFromKey ? keyOffset : static_cast<uint16_t>(relation.ColumnOffset(column));
        return;
      }
      if (!resolve()) RaiseSql(kErrUnknownIdentifier, Text);
      return;
    }
    case TSqlOperandKind::Parameter: {
      if (ParameterList == nullptr) RaiseSql(kErrUnknownIdentifier, ParameterName);
      Variable = ParameterList->FindByName(ParameterName);
      // The first use of a name creates the variable and later uses find it again. «:x» written
      // twice therefore shares one value, with the name compared regardless of case.
      if (Variable == nullptr) {
        Variable = &ParameterList->Add(std::make_unique<TCvdSqlVariable>(ParameterName, nullptr));
      }
      // A use beside a column gives the variable a copy of that column's definition, replacing an
      // earlier one. A use without a column takes the type left by a use prepared before it, so
      // the order of preparation matters.
      if (Accessor != nullptr) {
        Variable->ColumnDef = Accessor->GetRelation().GetColumnDef(Column).Clone();
        Type = static_cast<int8_t>(Variable->ColumnDef->Type());
      }
      if (Type == kSqlTypeUndetermined && Variable->ColumnDef) {
        Type = static_cast<int8_t>(Variable->ColumnDef->Type());
      }
      return;
    }
    case TSqlOperandKind::OuterReference:
      // A reference that already has its variable is not resolved again, because its Text was
      // cleared when it was resolved.
      if (Variable == nullptr && !resolve()) RaiseSql(kErrUnknownIdentifier, Text);
      return;
    default: return;
  }
}

void TCvdSimpleFactor::ResetAggregates() {
  if (SubExpression) SubExpression->ResetAggregates();
  if (Function) Function->ResetAggregate();
}

void TCvdSimpleFactor::CalcAggregates() {
  if (SubExpression) SubExpression->CalcAggregates();
  if (Function) Function->CalcAggregate();
}

void TCvdSimpleFactor::AssignValue(const TCvdVariant& value) {
  // Needs a bound column, and writes into the accessor's current record buffer through the column
  // number set by Prepare.
  if (Accessor == nullptr || Accessor->SetValue(Column, value) < 0) RaiseSql(kErrorAlreadyRecorded);
}

// ---- terms -----------------------------------------------------------------------

TCvdTerm::TCvdTerm(const TCvdTerm& source, TNodeOnly)
    : TCvdSyntaxNode(),
      Solver(source.Solver),
      Factor(source.Factor ? source.Factor->Clone() : nullptr),
      Operator(source.Operator),
      Type(source.Type) {}

// The delegated constructor copies this one node without Rest; the remaining nodes are then added
// by the chain helper.
TCvdTerm::TCvdTerm(const TCvdTerm& source) : TCvdTerm(source, kNodeOnly) {
  CopyRestChain(*this, source);
}

TCvdTerm::~TCvdTerm() { FreeRestChain(*this); }

// The operator stored in a node stands between it and the next node, so it is fetched before
// moving on. In a * b / c node a holds the multiplication and node b the division. Evaluation goes
// strictly left to right: 7 DIV 2 * 2 gives 3, then 6.
void TCvdTerm::Evaluate(TCvdVariant& value, uint16_t& level) {
  Factor->Evaluate(value, level);
  TSqlTermOperator op = Operator;
  for (TCvdTerm* t = Rest.get(); t != nullptr; t = t->Rest.get()) {
    TCvdVariant next;
    t->Factor->Evaluate(next, level);
    int16_t r = 0;
    switch (op) {
      case TSqlTermOperator::Multiply: r = Solver->MultiplyValues(value, next, value); break;
      case TSqlTermOperator::Divide: r = Solver->DivideValues(value, next, value); break;
      case TSqlTermOperator::Div: r = Solver->IntDivValues(value, next, value); break;
      case TSqlTermOperator::Mod: r = Solver->ModValues(value, next, value); break;
    }
    if (r < 0) RaiseSql(-r);
    op = t->Operator;
  }
}

namespace {

// DIV and MOD need blanks in SQL text, since their letters would otherwise run into the
// neighbouring names.
std::u16string_view OperatorText(TSqlTermOperator op, bool native) {
  switch (op) {
    case TSqlTermOperator::Multiply: return native ? u" * " : u"*";
    case TSqlTermOperator::Divide: return native ? u" / " : u"/";
    case TSqlTermOperator::Div: return native ? u" div " : u" DIV ";
    case TSqlTermOperator::Mod: return native ? u" mod " : u" MOD ";
  }
  return u"";
}

}  // namespace

void TCvdTerm::Translate(std::u16string& text) const {
  for (const TCvdTerm* t = this; t != nullptr; t = t->Rest.get()) {
    t->Factor->Translate(text);
    if (t->Rest) text += OperatorText(t->Operator, true);
  }
}

void TCvdTerm::GetSqlText(std::u16string& text) const {
  for (const TCvdTerm* t = this; t != nullptr; t = t->Rest.get()) {
    t->Factor->GetSqlText(text);
    if (t->Rest) text += OperatorText(t->Operator, false);
  }
}

void TCvdTerm::Prepare(TCvdDbContext& context, uint8_t options,
                       const TCvdOuterReferenceResolver* resolver) {
  Solver = &SqlSolverOf(context);
  Factor->Prepare(context, options, resolver);
  int8_t type = Factor->Type;
  TSqlTermOperator op = Operator;
  for (TCvdTerm* t = Rest.get(); t != nullptr; t = t->Rest.get()) {
    t->Solver = Solver;
    t->Factor->Prepare(context, options, resolver);
    // The type is derived step by step in the order of evaluation. For integers a * b / c goes
    // from large integer to float; a division is float even between integers, while DIV and MOD
    // give a large integer. A term of one factor keeps that factor's type.
    switch (op) {
      case TSqlTermOperator::Divide: type = ctFloat; break;
      case TSqlTermOperator::Multiply:
        type = SqlValueClass(type) == mtInteger && SqlValueClass(t->Factor->Type) == mtInteger
                   ? static_cast<int8_t>(ctLargeInt)
                   : static_cast<int8_t>(ctFloat);
        break;
      default: type = ctLargeInt; break;
    }
    op = t->Operator;
  }
  Type = type;
}

void TCvdTerm::Accept(TCvdSyntaxNodeVisitor& visitor) {
  AcceptChain(*this, visitor, [&](TCvdTerm& t) { t.Factor->Accept(visitor); });
}

bool TCvdTerm::Equals(const TCvdTerm& other) const {
  return ChainsEqual(*this, other, [](const TCvdTerm& a, const TCvdTerm& b) {
    // The operator of the last node joins nothing, so it is left out of the comparison.
    return a.Factor->Equals(*b.Factor) && (!a.Rest || a.Operator == b.Operator);
  });
}

// ---- expressions -----------------------------------------------------------------

TCvdExpression::TCvdExpression(const TCvdExpression& source, TNodeOnly)
    : TCvdSyntaxNode(),
      Solver(source.Solver),
      Term(source.Term ? std::make_unique<TCvdTerm>(*source.Term) : nullptr),
      Minus(source.Minus),
      Type(source.Type) {}

TCvdExpression::TCvdExpression(const TCvdExpression& source) : TCvdExpression(source, kNodeOnly) {
  CopyRestChain(*this, source);
}

TCvdExpression::~TCvdExpression() { FreeRestChain(*this); }

TCvdExpression::TCvdExpression(std::unique_ptr<TCvdFactor> factor) {
  Term = std::make_unique<TCvdTerm>();
  Term->Factor = std::move(factor);
}

void TCvdExpression::Evaluate(TCvdVariant& value, uint16_t& level) {
  Term->Evaluate(value, level);
  // As in a term, the sign stored in a node belongs to the step towards the next one: in a - b + c
  // node a holds the minus and node b the plus.
  bool minus = Minus;
  for (TCvdExpression* e = Rest.get(); e != nullptr; e = e->Rest.get()) {
    TCvdVariant next;
    e->Term->Evaluate(next, level);
    const int16_t r = minus ? Solver->SubtractValues(value, next) : Solver->AddValues(value, next);
    if (r < 0) RaiseSql(kErrorAlreadyRecorded, Solver->ErrorText());
    minus = e->Minus;
  }
  // Empty means that no value came about at all, which is an error; NULL is a valid result and
  // skips the conversion below.
  if (VariantIsEmpty(value)) RaiseSql(kErrNoValue, SqlText());
  // The result is brought to the value class of Type, so callers can rely on the class Prepare or
  // SetType announced. If SetType asked for a float class, an integer 3 leaves here as a float. A
  // negative Type promises no class and leaves the value as computed.
  if (!VariantIsNull(value) && Type >= 0) {
    const TMelloType target = SqlValueClass(Type);
    if (target != mtEmpty && value.ValueType() != target) {
      TCvdVariant converted;
      const int16_t r = Solver->ConvertValue(converted, value, target, true);
      if (r < 0) RaiseSql(-r, Solver->ErrorText());
      value = converted;
    }
  }
}

// For callers that need no relation level: the highest level is passed in and the result dropped.
void TCvdExpression::EvaluateTop(TCvdVariant& value) {
  uint16_t level = kNoRelationLevel;
  Evaluate(value, level);
}

void TCvdExpression::Translate(std::u16string& text) const {
  for (const TCvdExpression* e = this; e != nullptr; e = e->Rest.get()) {
    e->Term->Translate(text);
    if (e->Rest) text += e->Minus ? u" - " : u" + ";
  }
}

void TCvdExpression::GetSqlText(std::u16string& text) const {
  for (const TCvdExpression* e = this; e != nullptr; e = e->Rest.get()) {
    e->Term->GetSqlText(text);
    if (e->Rest) text += e->Minus ? u" - " : u" + ";
  }
}

std::u16string TCvdExpression::SqlText() const {
  std::u16string s;
  GetSqlText(s);
  return s;
}

std::u16string TCvdExpression::Translation() const {
  std::u16string s;
  Translate(s);
  return s;
}

void TCvdExpression::CollectTableQualifiers(std::vector<std::u16string>& qualifiers) const {
  ForEachFactor([&](const TCvdFactor& f) { f.CollectTableQualifiers(qualifiers); });
}

// Gives the qualifiers sorted and without exact duplicates, because AddQualifier keeps the list
// that way: K.x + A.y + K.z gives «A,K».
std::u16string TCvdExpression::GetTableQualifiers() const {
  std::vector<std::u16string> list;
  CollectTableQualifiers(list);
  std::u16string out;
  for (const auto& q : list) {
    if (!out.empty()) out += u',';
    out += q;
  }
  return out;
}

namespace {

bool IsIntegerType(int t) {
  return t == ctSmallInt || t == ctByte || t == ctLongInt || t == ctLargeInt || t == ctAutoInc;
}
bool IsNarrowText(int t) { return t == ctChar || t == ctString || t == ctMemo; }
bool IsWideText(int t) { return t == ctWideString || t == ctWideMemo || t == ctGuid; }

[[noreturn]] void RaiseMismatch(int from, int to) {
  RaiseSql(kErrTypeMismatch, SqlTypeDisplayName(from) + u"->" + SqlTypeDisplayName(to));
}

// The type of T1 + T2 or T1 - T2.
int8_t SumType(int t1, int t2, bool minus) {
  // The left operand is judged by its column type, the right one by its value class. The order of
  // operands therefore matters: a date plus 1 is a date, while 1 plus a date ends as a mismatch in
  // the integer branch.
  const TMelloType c2 = SqlValueClass(t2);
  const bool int2 = c2 == mtInteger && t2 >= 0;
  const bool real2 = c2 == mtFloat;
  // Text can only be joined to text. Two narrow texts give a narrow string, and one wide text or
  // GUID on either side makes the result wide. Subtraction is refused whatever the right operand
  // is.
  if (IsNarrowText(t1) || IsWideText(t1)) {
    if (minus) RaiseSql(kErrOperatorMismatch, u"- & " + SqlTypeDisplayName(t1));
    if (IsNarrowText(t1) && IsNarrowText(t2)) return ctString;
    if (IsNarrowText(t2) || IsWideText(t2)) return ctWideString;
    RaiseMismatch(t2, t1);
  }
  if (IsIntegerType(t1)) {
    if (int2) return ctLargeInt;
    if (real2) return ctFloat;
    RaiseMismatch(t1, t2);
  }
  if (t1 == ctFloat) {
    if (int2 || real2) return ctFloat;
    RaiseMismatch(t1, t2);
  }
  // Whole days keep a date a date, but a fraction adds a time of day, so date + 0.5 is a time
  // stamp. The difference of two dates is a whole number of days.
  if (t1 == ctDate) {
    if (int2) return ctDate;
    if (real2) return ctTimeStamp;
    if (minus && t2 == ctDate) return ctLongInt;
    if (minus && t2 == ctTimeStamp) return ctTimeStamp;
    RaiseMismatch(t1, t2);
  }
  // Adding a number keeps a time a time. The difference of two times is a float, as is that of a
  // time stamp and a date or another time stamp below.
  if (t1 == ctTime) {
    if (int2 || real2) return ctTime;
    if (minus && t2 == ctTime) return ctFloat;
    RaiseMismatch(t1, t2);
  }
  if (t1 == ctTimeStamp) {
    if (int2 || real2) return ctTimeStamp;
    if (minus && (t2 == ctDate || t2 == ctTimeStamp)) return ctFloat;
    RaiseMismatch(t1, t2);
  }
  // Left operands of other types, among them one whose type is still undetermined, cannot take
  // part in a sum and raise here.
  RaiseMismatch(t1, t2);
}

}  // namespace

void TCvdExpression::Prepare(TCvdDbContext& context, uint8_t options,
                             const TCvdOuterReferenceResolver* resolver) {
  Solver = &SqlSolverOf(context);
  Term->Prepare(context, options, resolver);
  int8_t type = Term->Type;
  bool minus = Minus;
  // Types are folded in the order Evaluate computes. For d1 + 1 - d2 with two dates the steps are
  // date, then long integer. Each node receives the solver, but only the head of the chain
  // receives the type of the whole sum.
  for (TCvdExpression* e = Rest.get(); e != nullptr; e = e->Rest.get()) {
    e->Solver = Solver;
    e->Term->Prepare(context, options, resolver);
    type = SumType(type, e->Term->Type, minus);
    minus = e->Minus;
  }
  Type = type;
}

void TCvdExpression::ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) {
  for (TCvdExpression* e = this; e != nullptr; e = e->Rest.get()) {
    for (TCvdTerm* t = e->Term.get(); t != nullptr; t = t->Rest.get()) {
      t->Factor->ReplaceQualifier(oldName, newName);
    }
  }
}

void TCvdExpression::MakeOuterReferences() {
  // ForEachFactor hands out const factors. The cast is permissible because this method is not
  // const, so the factors belong to a tree that may be changed; the two aggregate methods below do
  // the same.
  ForEachFactor([](const TCvdFactor& f) { const_cast<TCvdFactor&>(f).MakeOuterReferences(); });
}

void TCvdExpression::ResetAggregates() {
  ForEachFactor([](const TCvdFactor& f) { const_cast<TCvdFactor&>(f).ResetAggregates(); });
}

void TCvdExpression::CalcAggregates() {
  ForEachFactor([](const TCvdFactor& f) { const_cast<TCvdFactor&>(f).CalcAggregates(); });
}

void TCvdExpression::Accept(TCvdSyntaxNodeVisitor& visitor) {
  AcceptChain(*this, visitor, [&](TCvdExpression& e) { e.Term->Accept(visitor); });
}

bool TCvdExpression::Equals(const TCvdExpression& other) const {
  return ChainsEqual(*this, other, [](const TCvdExpression& a, const TCvdExpression& b) {
    return a.Term->Equals(*b.Term) && (!a.Rest || a.Minus == b.Minus);
  });
}

// The sign is part of the factor, so a signed operand still counts as single. A parenthesised sum
// does too, since it is one factor at this level.
bool TCvdExpression::IsSingleFactor() const noexcept {
  return Rest == nullptr && Term != nullptr && Term->Rest == nullptr;
}

// Returns a pointer the tree keeps owning, or null when the expression has more than one factor.
TCvdFactor* TCvdExpression::SingleFactor() const noexcept {
  return IsSingleFactor() ? Term->Factor.get() : nullptr;
}

bool TCvdExpression::IsSingleLiteral() const noexcept {
  return IsSingleFactor() && Term->Factor->IsLiteral();
}
bool TCvdExpression::IsSingleColumn() const noexcept {
  return IsSingleFactor() && Term->Factor->IsColumn();
}
bool TCvdExpression::IsSingleParameterOrLiteral() const noexcept {
  return IsSingleFactor() && (Term->Factor->IsParameter() || Term->Factor->IsLiteral());
}

// Constant if no factor depends on a record, whereas one aggregate factor is enough to make the
// expression an aggregate in the method below.
bool TCvdExpression::IsConstant() const {
  bool constant = true;
  ForEachFactor([&](const TCvdFactor& f) { constant = constant && f.IsConstant(); });
  return constant;
}

bool TCvdExpression::IsAggregate() const {
  bool aggregate = false;
  ForEachFactor([&](const TCvdFactor& f) { aggregate = aggregate || f.IsAggregate(); });
  return aggregate;
}

void TCvdExpression::SetType(TMelloType type) {
  // Overrides the derived type, and with it the class Evaluate converts to. The next Prepare
  // derives the type anew, so the call belongs after it.
  Type = static_cast<int8_t>(MelloTypeToColumnType(type));
}

// ---- value sets ----------------------------------------------------------------

TCvdSqlValueSet::TCvdSqlValueSet(const TCvdSqlValueSet& source) {
  // Copies the expressions themselves, so preparing the copy does not rebind the source.
  for (const auto& e : source.items_) items_.push_back(std::make_unique<TCvdExpression>(*e));
}

void TCvdSqlValueSet::Prepare(TCvdDbContext& context, uint8_t options,
                              const TCvdOuterReferenceResolver* resolver) {
  for (auto& e : items_) e->Prepare(context, options, resolver);
}

void TCvdSqlValueSet::Accept(TCvdSyntaxNodeVisitor& visitor) {
  for (auto& e : items_) e->Accept(visitor);
}

bool TCvdSqlValueSet::Equals(const TCvdSqlValueSet& other) const {
  // Compares position by position, so the sets (1, 2) and (2, 1) are not equal although they hold
  // the same values.
  if (items_.size() != other.items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]->Equals(*other.items_[i])) return false;
  }
  return true;
}

}  // namespace cvd
