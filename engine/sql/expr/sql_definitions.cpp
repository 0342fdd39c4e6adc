/*
 * Turns parsed column and check definitions into the records table storage keeps, and compares
 * such definitions by value. The table level passed in picks whether an expression is stored as
 * SQL text or as its native translation. Below level 1 the two kinds part ways: a check keeps SQL,
 * while a default keeps marked native text. Column texts are cut to fixed lengths and converted to
 * ANSI on the way, and the definition itself stays unchanged.
 */
#include "engine/sql/expr/sql_definitions.h"

#include "engine/sql/expr/expression.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr size_t kNameChars = 40;
constexpr size_t kTextChars = 255;

// The cut comes before the conversion, so the limit counts UTF-16 units, not bytes of the result.
std::string Cut(std::u16string_view text, size_t chars) {
  return os::WideToAnsi(text.substr(0, chars));
}

// Serves checks only: levels 0 and 5 give true, levels 1 to 4 false. FillFieldSpec tests the level
// itself because a default at level 0 is stored as native text.
bool StoresSql(int level) noexcept { return level < 1 || level >= 5; }

bool ConditionsEqual(const TCvdSearchCondition* a, const TCvdSearchCondition* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equals(*b);
}

}  // namespace

// ---- column definition --------------------------------------------------------------

TCvdSqlColumnDefinition::TCvdSqlColumnDefinition(std::u16string name, TSqlDataType type)
    : Name(std::move(name)), DataType(type) {}

TCvdSqlColumnDefinition::TCvdSqlColumnDefinition(const TCvdSqlColumnDefinition& source)
    : Name(source.Name),
      DataType(source.DataType),
      Size(source.Size),
      Precision(source.Precision),
      Extra(source.Extra),
      Nullable(source.Nullable),
      Default(source.Default ? std::make_unique<TCvdExpression>(*source.Default) : nullptr) {}

// Defined here, where expression.h is included, because deleting through the unique_ptr needs the
// complete TCvdExpression.
TCvdSqlColumnDefinition::~TCvdSqlColumnDefinition() = default;

void TCvdSqlColumnDefinition::SetDefault(std::unique_ptr<TCvdExpression> expression) {
  Default = std::move(expression);
}

void TCvdSqlColumnDefinition::FillFieldSpec(TCvdFieldSpec& field, int level) const {
  field.Name = Cut(Name, kNameChars);
  field.Type = SqlTypeToColumnType(DataType);
  switch (DataType) {
    case TSqlDataType::Float:
    case TSqlDataType::Time: field.Length = Precision; break;
    case TSqlDataType::Char:
    case TSqlDataType::VarChar:
    case TSqlDataType::WChar:
    case TSqlDataType::VarWChar: field.Length = Size; break;
    case TSqlDataType::AutoInc: {
      if (Extra.empty()) {
        field.ExtraText = "$1";
      } else {
        // The display text names columns in brackets; the counter's key
        // text names them as the native language does.
        std::u16string text;
        // Only the brackets change, so "[Id]" becomes "${Id}".
        for (const char16_t c : Extra) {
          if (c == u'[') {
            text += u"${";
          } else if (c == u']') {
            text += u'}';
          } else {
            text += c;
          }
        }
        // Each "[" has grown to two characters by now, so the limit applies to the rewritten text.
        field.ExtraText = Cut(text, kTextChars);
      }
      field.Length = Precision;
      break;
    }
    case TSqlDataType::Link:
    case TSqlDataType::Relation:
    case TSqlDataType::Enum: field.ExtraText = Cut(Extra, kTextChars); break;
    default: break;
  }
  // Assigned, not combined, so flags the record held before are lost.
  field.Flags = Nullable ? 32 : 0;
  if (Default) {
    std::u16string text;
    if (level >= 5) {
      text = Default->SqlText();
    } else {
      // If the translation raises, the members set above stay changed in Field.
      text = Default->Translation();
      // Without a known level only the mark says how to read it back.
      if (level < 1) text.insert(text.begin(), kNativeDialectMark);
    }
    // The mark is already in front, so it takes one of the 255 characters.
    field.DefaultText = Cut(text, kTextChars);
  }
}

bool TCvdSqlColumnDefinition::Equals(const TCvdSqlColumnDefinition& other) const {
  if (Name != other.Name || DataType != other.DataType || Size != other.Size ||
      Precision != other.Precision || Extra != other.Extra || Nullable != other.Nullable) {
    return false;
  }
  // Reached with at least one Default missing, this is true only when both are.
  if (!Default || !other.Default) return !Default && !other.Default;
  return Default->Equals(*other.Default);
}

// ---- check constraint ---------------------------------------------------------------

std::unique_ptr<TCvdCheckDef> TCvdSqlCheckConstraint::CreateCheckDef(int level,
                                                                     TCvdServices* services) const {
  const bool sql = StoresSql(level);
  std::u16string text;
  // Without a condition the text stays empty, and a check definition is still made from it.
  if (Condition) text = sql ? Condition->SqlText() : Condition->Translation();
  return std::make_unique<TCvdCheckDef>(
      os::WideToAnsi(Name),
      TCvdCondition::CreateByDialect(sql ? kDialectSql : kDialectNative, services, std::move(text)));
}

bool TCvdSqlCheckConstraint::Equals(const TCvdSqlCheckConstraint& other) const {
  return Name == other.Name && ConditionsEqual(Condition.get(), other.Condition.get());
}

}  // namespace cvd
