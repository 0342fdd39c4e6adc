// The storage tests' expression dialect (see test_dialect.h).
#include "engine/storage/testing/test_dialect.h"

#include <charconv>
#include <stdexcept>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/variant.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/record/field_variant.h"
#include "platform/os/text_codec.h"

namespace cvd::test_support {

namespace {

// The comparison is exact, including case. Null means no such column, and callers turn that into
// their own error.
const TCvdColumnDef* FindColumn(const TCvdColumnDefs& columns, const std::string& name) {
  for (int i = 0; i < columns.Count(); ++i) {
    if (columns.Items(i).Name() == name) return &columns.Items(i);
  }
  return nullptr;
}

// The whole string must be a decimal number that fits 64 bits: "-7" passes, while "", " 5", "+5"
// and "12a" raise.
int64_t ParseInt(const std::string& s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so the end pointer has to be checked as
  // well: for "12a" it reports success but stops at the "a".
  if (ec != std::errc() || p != s.data() + s.size()) RaiseEngineError(kErrNotANumber, s);
  return v;
}

// A condition that is either the word true or false or one comparison such as "$Alter > 30".
// Prepare splits the text, and EvaluateRecord applies the result to a record. The columns are not
// owned and must outlive the condition.
class TTestCondition final : public TCvdCondition {
 public:
  TTestCondition(TCvdServices* services, std::u16string text, bool sql,
                 const TCvdColumnDefs* columns, int16_t level)
      : TCvdCondition(services, std::move(text)), sql_(sql), columns_(columns), level_(level) {}
  // The unused int sets this apart from the copy constructor. Only the settings are copied, not
  // the parsed parts, so a clone needs its own Prepare before it can compare.
  TTestCondition(const TTestCondition& source, int)
      : TCvdCondition(CopyOf{source}),
        sql_(source.sql_),
        columns_(source.columns_),
        level_(source.level_) {}

  bool IsSql() const override { return sql_; }
  std::unique_ptr<TCvdCondition> Clone() const override {
    return std::make_unique<TTestCondition>(*this, 0);
  }
  void Prepare(uint16_t handle) override {
    const std::string text = os::WideToAnsi(Text());
    // constant_ holds 1 or 0 for a fixed result and -1 for a comparison, which the evaluate
    // methods test.
    if (text == "true" || text == "false") {
      constant_ = text == "true" ? 1 : 0;
    } else {
      const size_t a = text.find(' ');
      const size_t b = text.find(' ', a + 1);
      // Both spaces are required. Without a first one, a + 1 wraps to 0 and the second search
      // finds nothing either, so such a text is rejected here.
      if (text.empty() || text[0] != '$' || a == std::string::npos || b == std::string::npos) {
        RaiseEngineError(kErrBadCondition, text);
      }
      // For "$Alter > 30" the spaces are at 6 and 8, which gives column "Alter", operator ">" and
      // operand 30. Column and operator are checked only when a record is evaluated.
      column_ = text.substr(1, a - 1);
      op_ = text.substr(a + 1, b - a - 1);
      operand_ = ParseInt(text.substr(b + 1));
      constant_ = -1;
    }
    SetPreparedHandle(handle);
  }
  void Unprepare() override { SetPreparedHandle(0); }
  // Without a record only the text "true" yields true; a comparison has constant_ -1 and gives
  // false.
  bool Evaluate() override {
    RequirePrepared();
    return constant_ == 1;
  }
  bool EvaluateRecord(uint16_t, const uint8_t* buffer) override {
    RequirePrepared();
    if (constant_ >= 0) return constant_ == 1;
    const int64_t v = ReadIntegerColumn(*columns_, column_, buffer, level_);
    if (op_ == ">") return v > operand_;
    if (op_ == "<") return v < operand_;
    if (op_ == "=") return v == operand_;
    if (op_ == "<>") return v != operand_;
    // Reached only with an operator other than the four above.
    RaiseEngineError(kErrBadCondition, Text());
  }

 private:
  bool sql_;
  const TCvdColumnDefs* columns_;
  int16_t level_;
  int constant_ = -1;
  std::string column_;
  std::string op_;
  int64_t operand_ = 0;
};

// A calculation that is a quoted text, an integer, or a column with an optional added integer. An
// empty column_ tells Evaluate that the value does not depend on the record.
class TTestCalculation final : public TCvdCalculation {
 public:
  TTestCalculation(TCvdServices* services, std::u16string text, bool sql,
                   const TCvdColumnDefs* columns, int16_t level)
      : TCvdCalculation(services, std::move(text)), sql_(sql), columns_(columns), level_(level) {}

  bool IsSql() const override { return sql_; }
  void Prepare(uint16_t handle) override {
    const std::string text = os::WideToAnsi(Text());
    // Cleared first so that a repeated Prepare does not mix in parts of the previous one.
    column_.clear();
    literal_.clear();
    addend_ = 0;
    // The size test keeps a lone quote from counting as both ends. Quotes inside the text are
    // taken as they are.
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
      literal_ = text.substr(1, text.size() - 2);
      isText_ = true;
    } else if (!text.empty() && text[0] == '$') {
      const size_t plus = text.find(" + ");
      // For "$Preis + 5" the separator is at 6, so the column is "Preis" and the number starts at
      // 9. A subtraction can be written as "$Preis + -5".
      column_ = text.substr(1, plus == std::string::npos ? std::string::npos : plus - 1);
      // An unknown column fails here, which lets Evaluate dereference the lookup without a test of
      // its own.
      if (FindColumn(*columns_, column_) == nullptr) RaiseEngineError(kErrNotAColumn, column_);
      if (plus != std::string::npos) addend_ = ParseInt(text.substr(plus + 3));
    } else {
      addend_ = ParseInt(text);
      isText_ = false;
    }
    SetPreparedHandle(handle);
  }
  void Unprepare() override { SetPreparedHandle(0); }
  void Evaluate(uint16_t, const uint8_t* buffer, TCvdVariant& value) override {
    if (PreparedHandle() == 0) RaiseEngineError(kErrBadCondition, Text());
    if (column_.empty()) {
      if (isText_) {
        SetVariantString(value, os::AnsiToWide(literal_), false);
      } else {
        SetVariantInteger(value, false, addend_);
      }
      return;
    }
    const TCvdColumnDef& def = *FindColumn(*columns_, column_);
    CvdRelation::GetFieldVariant(buffer, def.Type(), def.Offset(), value, def.Size(),
                                 def.HasNullIndicator(), level_);
    // The addend applies to integer values only; a column of another type keeps its value
    // unchanged.
    if (addend_ != 0 && value.ValueType() == mtInteger) {
      SetVariantInteger(value, false, value.AsInteger() + addend_);
    }
  }

 private:
  std::string column_;
  std::string literal_;
  bool isText_ = false;
  int64_t addend_ = 0;
  bool sql_;
  const TCvdColumnDefs* columns_;
  int16_t level_;
};

}  // namespace

// Both dialects get the same grammar and differ only in what IsSql answers. The factories keep the
// bare columns pointer, so the columns must outlive the registry and whatever it creates.
void AddTestDialects(TCvdDialectRegistry& registry, const TCvdColumnDefs* columns, int16_t level) {
  for (uint8_t dialect : {kDialectNative, kDialectSql}) {
    const bool sql = dialect == kDialectSql;
    registry.RegisterDialect(
        dialect, TCvdCalculation::TFactory(
                     [=](TCvdServices* services,
                         std::u16string text) -> std::unique_ptr<TCvdCalculation> {
                       return std::make_unique<TTestCalculation>(services, std::move(text), sql,
                                                                 columns, level);
                     }));
    registry.RegisterDialect(
        dialect,
        TCvdCondition::TFactory(
            [=](TCvdServices* services, std::u16string text) -> std::unique_ptr<TCvdCondition> {
              return std::make_unique<TTestCondition>(services, std::move(text), sql, columns,
                                                      level);
            }));
  }
}

// The registry is filled before it joins Parts, so the engine has both dialects from the start.
TTestDialectEngine::TTestDialectEngine(const TCvdColumnDefs* columns, int16_t level) {
  AddTestDialects(Dialects, columns, level);
  Parts.Add(Dialects);
}

// Each width needs its own variable because the codec writes through a reference of that type; the
// result is then widened to 64 bits.
int64_t ReadIntegerColumn(const TCvdColumnDefs& columns, const std::string& name,
                          const uint8_t* buffer, int16_t level) {
  const TCvdColumnDef* def = FindColumn(columns, name);
  if (def == nullptr) RaiseEngineError(kErrCloseFailed, name);
  const bool nullable = def->HasNullIndicator();
  switch (def->Type()) {
    case ctSmallInt: {
      int16_t v = 0;
      CvdFieldCodec::GetSmallIntField(buffer, def->Offset(), def->Size(), v, level, nullable);
      return v;
    }
    case ctLargeInt: {
      int64_t v = 0;
      CvdFieldCodec::GetLargeIntField(buffer, def->Offset(), def->Size(), v, level, nullable);
      return v;
    }
    // All other column types are read as 32-bit integers, so callers should name integer columns
    // only.
    default: {
      int32_t v = 0;
      CvdFieldCodec::GetIntegerField(buffer, def->Offset(), def->Size(), v, level, nullable);
      return v;
    }
  }
}

}  // namespace cvd::test_support
