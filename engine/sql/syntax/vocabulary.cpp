// The vocabulary tables and their lookups. The tables keep the order in
// which they are searched: the first keyword of a token names it in
// messages, the first type name of a code is the one SQL texts are written
// with, and a function's table index is what SqlFunctionIndex answers.
#include "engine/sql/syntax/vocabulary.h"

#include <array>

#include "engine/storage/record/column_type.h"

namespace cvd {

namespace {

using K = TSqlTokenKind;

// Moves a letter from a to z down by 32, so 'a' (97) becomes 'A' (65). A unit outside that range,
// an umlaut for instance, comes back unchanged.
constexpr char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; }

// Text equals Name (ASCII, upper case) when its ASCII letters are upper-cased
// and nothing else is touched: a non-ASCII unit never equals an ASCII one.
constexpr bool SameAsciiName(std::u16string_view text, std::string_view name) {
  // The length test comes first because it keeps name[i] in bounds in the loop below. It also
  // stops a prefix from matching, so "INT" does not find "INTEGER".
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both sides are folded, so a table may spell its names in mixed case, as kEncryptionNames
    // does with "Blowfish". The cast to unsigned char keeps a negative char from being
    // sign-extended when it is widened to char16_t.
    if (AsciiUpper(text[i]) != AsciiUpper(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// The first entry of Table whose Field equals Text in that way; nullptr
// when none does.
template <typename Entry, size_t N>
const Entry* FindByName(const std::array<Entry, N>& table, std::string_view Entry::*field,
                        std::u16string_view text) {
  // A linear scan whose field pointer lets one template serve the keyword, type, function and
  // encryption tables. The declared length of an array must equal its number of rows: a surplus
  // element would be value-initialised with an empty name, and an empty text would then match it.
  // The pointer returned leads into the constant table and stays valid for the whole run.
  for (const Entry& entry : table) {
    if (SameAsciiName(text, entry.*field)) return &entry;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Keywords and token names
// ---------------------------------------------------------------------------

constexpr std::array<TSqlKeyword, 93> kKeywords{{
    {"ACTION", K::Action},
    {"ADD", K::Add},
    {"ALL", K::All},
    {"ALTER", K::Alter},
    {"AND", K::And},
    {"ANY", K::Any},
    {"AS", K::As},
    {"ASC", K::Asc},
    {"ASCENDING", K::Asc},
    {"AT", K::At},
    {"BETWEEN", K::Between},
    {"BOTH", K::Both},
    {"BY", K::By},
    {"CASCADE", K::Cascade},
    {"CASE", K::Case},
    {"CHECK", K::Check},
    {"COLUMN", K::Column},
    {"CONSTRAINT", K::Constraint},
    {"CONTAINING", K::Containing},
    {"CONTAINS", K::Contains},
    {"CORRESPONDING", K::Corresponding},
    {"CREATE", K::Create},
    {"DAT", K::Dat},
    {"DEFAULT", K::Default},
    {"DELETE", K::Delete},
    {"DESC", K::Desc},
    {"DESCENDING", K::Desc},
    {"DICTIONARY", K::Dictionary},
    {"DIV", K::Div},
    {"DISTINCT", K::Distinct},
    {"DROP", K::Drop},
    {"ENCRYPTION", K::Encryption},
    {"ELSE", K::Else},
    {"END", K::End},
    {"ESCAPE", K::Escape},
    {"EXCEPT", K::Except},
    {"EXISTS", K::Exists},
    {"FALSE", K::False},
    {"FOR", K::For},
    {"FOREIGN", K::Foreign},
    {"FROM", K::From},
    {"FULL", K::Full},
    {"FULLTEXTINDEX", K::FulltextIndex},
    {"GROUP", K::Group},
    {"HAS", K::Has},
    {"HAVING", K::Having},
    {"IN", K::In},
    {"INDEX", K::Index},
    {"INNER", K::Inner},
    {"INSERT", K::Insert},
    {"INTERSECT", K::Intersect},
    {"INTO", K::Into},
    {"IS", K::Is},
    {"JOIN", K::Join},
    {"KEY", K::Key},
    {"LANGUAGE", K::Language},
    {"LEADING", K::Leading},
    {"LEFT", K::Left},
    {"LEVEL", K::Level},
    {"LIKE", K::Like},
    {"MOD", K::Mod},
    {"MODIFY", K::Modify},
    {"NO", K::No},
    {"NOT", K::Not},
    {"NULL", K::Null},
    // Not a type name: where a column definition expects an identifier,
    // NUMERIC is refused like any keyword.
    {"NUMERIC", K::Null},
    {"ON", K::On},
    {"OR", K::Or},
    {"ORDER", K::Order},
    {"OUTER", K::Outer},
    {"PASSWORD", K::Password},
    {"PRECISION", K::Precision},
    {"PRIMARY", K::Primary},
    {"RASTER", K::Raster},
    {"REFERENCES", K::References},
    {"RENAME", K::Rename},
    {"RIGHT", K::Right},
    {"SELECT", K::Select},
    {"SET", K::Set},
    {"SOME", K::Some},
    {"STEP", K::Step},
    {"TABLE", K::Table},
    {"THEN", K::Then},
    {"TO", K::To},
    {"TOP", K::Top},
    {"TRAILING", K::Trailing},
    {"TRUE", K::True},
    {"UNION", K::Union},
    {"UNIQUE", K::Unique},
    {"UPDATE", K::Update},
    {"VALUES", K::Values},
    {"WHEN", K::When},
    {"WHERE", K::Where},
}};

// Pairs a token kind that has no fixed spelling with the text that stands for it in a message.
struct TClassName {
  TSqlTokenKind Token;
  std::string_view Name;
};

// SqlTokenName searches these after the keywords. The angle brackets set a class of tokens apart
// from a literal word, so "<string>" is not taken for something to be typed.
constexpr std::array<TClassName, 6> kClassNames{{
    {K::DataType, "<data type>"},
    {K::EndOfStatement, "<end of statement>"},
    {K::Identifier, "<identifier>"},
    {K::Name, "<name of table, index, column etc.>"},
    {K::String, "<string>"},
    {K::Number, "<number>"},
}};

// One row per kind, so a kind with two spellings is named by the one listed: NotEqual reads "!="
// even where the text had "<>", and a parameter reads ":" even where it was written "?".
constexpr std::array<TSqlPunctuation, 18> kPunctuation{{
    {"(", K::LeftParen},
    {")", K::RightParen},
    {",", K::Comma},
    {";", K::Semicolon},
    {"*", K::Asterisk},
    {".", K::Dot},
    {"=", K::Equal},
    {"!=", K::NotEqual},
    {"+", K::Plus},
    {"-", K::Minus},
    {"/", K::Slash},
    {"!", K::Exclamation},
    {">", K::Greater},
    {">=", K::GreaterEqual},
    {"<", K::Less},
    {"<=", K::LessEqual},
    {"|", K::Pipe},
    {":", K::Parameter},
}};

// ---------------------------------------------------------------------------
// Data types
// ---------------------------------------------------------------------------

using T = TSqlDataType;

// Row order matters where several names share a type. DECIMAL stands before DOUBLE, FLOAT and
// REAL, which makes it the name SqlTypeName gives for Float; a new alias placed above it would
// change that answer.
constexpr std::array<TSqlTypeName, 24> kTypeNames{{
    {"AUTOINC", T::AutoInc},
    {"BIGINT", T::BigInt},
    {"BOOLEAN", T::Boolean},
    {"BYTE", T::Byte},
    {"CHAR", T::Char},
    {"DATE", T::Date},
    {"DECIMAL", T::Float},
    {"DOUBLE", T::Float},
    {"ENUM", T::Enum},
    {"FLOAT", T::Float},
    {"GUID", T::Guid},
    {"INTEGER", T::Integer},
    {"LINK", T::Link},
    {"LONGVARBINARY", T::LongVarBinary},
    {"LONGVARCHAR", T::LongVarChar},
    {"LONGVARWCHAR", T::LongVarWChar},
    {"REAL", T::Float},
    {"RELATION", T::Relation},
    {"SMALLINT", T::SmallInt},
    {"TIME", T::Time},
    {"TIMESTAMP", T::TimeStamp},
    {"VARCHAR", T::VarChar},
    {"VARWCHAR", T::VarWChar},
    {"WCHAR", T::WChar},
}};

// Fills slot 0 of kColumnTypes, the place of None, and is also the answer for a code past the end
// of that table, so callers have one value to test for.
constexpr uint16_t kNoColumnType = 255;

// Indexed by the SQL type code.
constexpr std::array<uint16_t, kSqlDataTypeLast + 1> kColumnTypes{
    kNoColumnType, ctLongInt,  ctSmallInt, ctByte,      ctFloat,      ctString,
    ctString,      ctTime,     ctDate,     ctTimeStamp, ctBoolean,    ctAutoInc,
    ctMemo,        ctBlob,     ctWideString, ctWideString, ctWideMemo, ctLargeInt,
    ctLink,        ctRelation, ctEnum,     ctGuid,
};

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------

constexpr std::array<TSqlFunction, 35> kFunctions{{
    {"ARCTAN", 40, 1},
    {"AVG", 7, 1},
    {"CAST", 36, 1},
    {"CEILING", 9, 1},
    {"CHAR_LENGTH", 47, 1},
    {"COS", 39, 1},
    {"COUNT", 10, 1},
    {"CURRENT_DATE", 48, 0},
    {"CURRENT_TIME", 49, 0},
    {"CURRENT_TIMESTAMP", 50, 0},
    {"EXP", 41, 1},
    {"EXTRACT", 14, 1},
    {"FIRST", 5, 1},
    {"FLOOR", 25, 1},
    {"FRAC", 42, 1},
    {"FULLTEXTRANK", 26, 2},
    {"INT", 43, 1},
    {"LAST", 6, 1},
    {"LEN", 37, 1},
    {"LOG", 27, 1},
    {"LOWER", 13, 1},
    {"MAKEDATEX", 28, 3},
    {"MAKEDATETIMEX", 29, 7},
    {"MAKETIMEX", 30, 4},
    {"MAX", 1, 1},
    {"MIN", 2, 1},
    {"MAXN", 3, 2},
    {"MINN", 4, 2},
    {"PICK", 11, 2},
    {"SIN", 38, 1},
    {"SQRT", 44, 1},
    {"SUM", 8, 1},
    {"SUBSTRING", 31, 0},
    {"TRIM", 32, 1},
    {"UPPER", 12, 1},
}};

// ---------------------------------------------------------------------------
// Encryption names
// ---------------------------------------------------------------------------

using E = TCvdEncryptionMethod;

// Several names may lead to one method, so a method does not identify a single name here. The
// spelling is the one SqlEncryptionNames hands out, while the lookup ignores letter case.
constexpr std::array<TSqlEncryptionName, 8> kEncryptionNames{{
    {"Default", E::temDefault},
    {"None", E::temNone},
    {"Protection", E::temProtection},
    {"Classic", E::temClassic},
    // The fast method has no SQL name: "Fast" selects the classic cipher.
    {"Fast", E::temClassic},
    {"Blowfish", E::temBlowfish},
    {"AES", E::temRijndael},
    {"Rijndael", E::temRijndael},
}};

}  // namespace

// The span refers to the constant table itself, so nothing is copied and the caller may keep it.
std::span<const TSqlKeyword> SqlKeywords() { return kKeywords; }

// Upper-cases nothing in the caller's text; the folding happens unit by unit during the
// comparison. For example u"select" yields Select and u"Descending" yields Desc.
std::optional<TSqlTokenKind> SqlKeywordToken(std::u16string_view text) {
  const TSqlKeyword* keyword = FindByName(kKeywords, &TSqlKeyword::Keyword, text);
  return keyword ? std::optional(keyword->Token) : std::nullopt;
}

std::span<const TSqlPunctuation> SqlPunctuation() { return kPunctuation; }

std::string_view SqlTokenName(TSqlTokenKind kind) {
  // Keywords, then class names, then punctuation; a later table's match
  // wins, though no kind is in two of them.
  std::string_view name;
  // Stopping at the first hit decides between aliases: ASC comes before ASCENDING, DESC before
  // DESCENDING and NULL before NUMERIC, so a message shows the first of each pair.
  for (const TSqlKeyword& keyword : kKeywords) {
    if (keyword.Token == kind) {
      name = keyword.Keyword;
      break;
    }
  }
  for (const TClassName& entry : kClassNames) {
    if (entry.Token == kind) name = entry.Name;
  }
  for (const TSqlPunctuation& entry : kPunctuation) {
    if (entry.Token == kind) name = entry.Symbol;
  }
  // The 93 keywords cover 90 kinds, since three are aliases; with 6 class names and 18 symbols
  // that makes the 114 declared kinds. The result is therefore empty just for a value outside the
  // enumeration, until a kind is added without a row in one of the tables.
  return name;
}

std::span<const TSqlTypeName> SqlTypeNames() { return kTypeNames; }

// None doubles as the answer for an unknown name, which works because no row of the table maps to
// None.
TSqlDataType SqlTypeFromName(std::u16string_view name) {
  const TSqlTypeName* entry = FindByName(kTypeNames, &TSqlTypeName::Name, name);
  return entry ? entry->Type : TSqlDataType::None;
}

// Not a strict inverse of SqlTypeFromName: "REAL" gives Float, and Float gives back "DECIMAL".
std::string_view SqlTypeName(TSqlDataType type) {
  for (const TSqlTypeName& entry : kTypeNames) {
    if (entry.Type == type) return entry.Name;
  }
  return {};
}

// The code is checked against the table length before it is used as an index, so a value cast from
// outside the enumeration is harmless. BigInt (17) reads slot 17 and gives ctLargeInt, while a
// code of 200 gives 255.
uint16_t SqlTypeToColumnType(TSqlDataType type) {
  const auto code = static_cast<size_t>(type);
  return code < kColumnTypes.size() ? kColumnTypes[code] : kNoColumnType;
}

std::span<const TSqlFunction> SqlFunctions() { return kFunctions; }

// Zero can mean unknown because no function in the table has the code 0; a new function must not
// be given it.
uint8_t SqlFunctionFromName(std::u16string_view name) {
  const TSqlFunction* entry = FindByName(kFunctions, &TSqlFunction::Name, name);
  return entry ? entry->Code : 0;
}

// Function codes do not follow table order, hence the search: code 40 (ARCTAN) is at index 0 and
// code 1 (MAX) at index 24. The codes are distinct, so the first hit is the sole one.
int SqlFunctionIndex(uint8_t code) {
  for (size_t i = 0; i < kFunctions.size(); ++i) {
    if (kFunctions[i].Code == code) return static_cast<int>(i);
  }
  return -1;
}

std::span<const TSqlEncryptionName> SqlEncryptionNames() { return kEncryptionNames; }

// The result is optional because temDefault is itself a method that the name "Default" selects, so
// it could not also stand for an unknown name.
std::optional<TCvdEncryptionMethod> SqlEncryptionFromName(std::u16string_view name) {
  const TSqlEncryptionName* entry = FindByName(kEncryptionNames, &TSqlEncryptionName::Name, name);
  return entry ? std::optional(entry->Method) : std::nullopt;
}

}  // namespace cvd
