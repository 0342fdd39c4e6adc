// Table structure operations over the engine's handle API.
#include "data/components/table_structure.h"

#include <algorithm>
#include <cctype>

#include "data/components/dataset.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/tablefile/data_file.h"
#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

namespace {

// Clips to n bytes without an error. The builders below pass the widths they allow in the engine's
// records: 40 for column, index, check and rule names, 44 for a referenced table or word table,
// 255 for lists and texts.
std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for letters beyond ASCII.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks and tabs only, not line breaks. Text made up of nothing else comes back empty.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

std::string Replace(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

// Split at Separator; double quotes protect a name and are dropped.
std::vector<std::string> SplitQuoted(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : text) {
    // A quote only toggles the state and is never copied, so "a;b";c splits at ';' into a;b and c.
    // An unclosed quote protects everything up to the end of the text.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last piece has no separator after it and is added here. Empty or blank text gives an empty
  // list, while "a;" gives "a" and an empty item, so callers may meet empty names.
  if (!Trim(cur).empty() || !out.empty()) out.push_back(Trim(cur));
  return out;
}

// Adds one whole record directly behind the previous one. The engine calls take such gapless runs
// of fixed-size records, so nothing else may be written into these arrays.
template <size_t N>
void Append(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& record) {
  out.insert(out.end(), record.begin(), record.end());
}

}  // namespace

std::string FieldListToEngine(const std::string& text) {
  // A text starting with '(' is an expression and must not be split or braced, even if it contains
  // ';'.
  if (text.empty() || text[0] == '(') return text;
  std::string out;
  size_t start = 0;
  // The last item sets end to text.size(), so start becomes text.size() + 1 and the loop ends.
  // With <= an empty item after a final ';' is still visited.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    // "Nr:5;$X" becomes "${Nr}:5,$X": the first item is braced up to its colon, the second is
    // already in engine form and stays as it is. An empty item is not braced either.
    if (!item.empty() && item[0] != '$') {
      size_t colon = item.find(':');
      std::string name = colon == std::string::npos ? item : item.substr(0, colon);
      std::string rest = colon == std::string::npos ? std::string() : item.substr(colon);
      item = "${" + name + "}" + rest;
    }
    if (!out.empty()) out += ',';
    out += item;
    start = end + 1;
  }
  return out;
}

// Fields "Name:10;Nr" with descFields "Nr" give "${Name}:10,-${Nr}". With ixExpression the whole
// of fields is taken as one expression and descFields is ignored.
std::string IndexDescription(const std::string& fields, std::uint32_t options, const std::string& descFields) {
  if (options & db::ixExpression) return "(" + fields + ")";
  std::vector<std::string> desc = SplitQuoted(descFields, ';');
  std::string out;
  for (const std::string& item : SplitQuoted(fields, ';')) {
    // "name:length" keys the first length characters: the length follows
    // the braced name, as the engine's key texts write it.
    const size_t colon = item.find_last_of(':');
    // Only digits after the last colon count as a length. "A:B" and "A:" fail the test, so the
    // colon stays inside the braces as part of the name.
    const bool shortened = colon != std::string::npos && colon + 1 < item.size() &&
                           item.find_first_not_of("0123456789", colon + 1) == std::string::npos;
    const std::string name = shortened ? item.substr(0, colon) : item;
    const std::string width = shortened ? item.substr(colon) : std::string();
    std::string braced = "{" + name + "}";
    // A descending field may be listed as "{Name}", "Name" or with its length as "Name:10". All
    // three spellings must match, or the field would silently be keyed in ascending order.
    bool down = std::any_of(desc.begin(), desc.end(), [&](const std::string& d) {
      return db::SameText(d, braced) || db::SameText(d, name) || db::SameText(d, item);
    });
    if (!out.empty()) out += ',';
    out += (down ? "-$" : "$") + braced + width;
  }
  return out;
}

// CreateTable asks this before adding an index. The name is lowered first, so "Kunden.IN3" is
// ignored like "kunden.in3".
bool IsIgnoredIndexName(const std::string& name) {
  std::string n = Lower(name);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  if (n.rfind("sys_", 0) == 0) return true;
  size_t dot = n.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = n.substr(dot);
  // The digit must be 1 to 9 and the extension exactly four characters long, so ".in0" and ".in10"
  // are ordinary names.
  return ext == ".id" || ext == ".inr" || (ext.size() == 4 && ext.compare(0, 3, ".in") == 0 && ext[3] >= '1' && ext[3] <= '9');
}

// Turns one component definition into the engine's column record. Length has no single meaning: it
// takes the size of a string, the precision of a float or time, or the first id of an AutoInc
// column, and the switch decides which.
TCvdFieldSpec BuildFieldSpec(TCvdFieldDef& def) {
  TCvdFieldSpec f;
  f.ColumnNo = static_cast<std::uint16_t>(def.ColumnNo);
  f.Name = Cut(def.Name(), 40);
  const TCvdDataType kind = def.DataTypeCvd();
  f.Type = static_cast<std::uint16_t>(DataTypeToEngineType(kind));
  if (!def.CalcExpression.empty()) {
    // The same text slot serves both uses of CalcExpression. Only the computed flag on the next
    // line tells the engine that the column is calculated from it.
    f.DefaultText = Cut(def.CalcExpression, 255);
    if (def.GetFieldDef().InternalCalcField) f.Flags |= kCvdFlagComputed;
  }
  // The engine's flag is the inverse of Required: a column is nullable unless the definition
  // demands a value.
  if (!def.Required()) f.Flags |= kCvdFlagNullable;
  switch (kind) {
    case TCvdDataType::dtString:
    case TCvdDataType::dtWideString: f.Length = def.Size(); break;
    case TCvdDataType::dtFloat:
    case TCvdDataType::dtTime: f.Length = def.Precision(); break;
    case TCvdDataType::dtEnum:
      if (def.ExtraText.empty())
        db::DatabaseError("Enumeration field must specify enumeration values in ExtraText property.");
      f.ExtraText = def.ExtraText;
      break;
    case TCvdDataType::dtAutoInc:
      // For an AutoInc column ExtraText is a list of fields, so it needs the engine's braced form.
      // The enumeration, link and relation cases pass theirs on unchanged.
      f.ExtraText = FieldListToEngine(def.ExtraText);
      // Numbering starts at 1 because id 0 stands for an empty link in tables that link to this
      // one.
      f.Length = 1;
      if (def.IsSpecial) f.Flags |= kCvdFlagSpecial;
      break;
    case TCvdDataType::dtLink:
    case TCvdDataType::dtRelation:
      if (def.ExtraText.empty())
        db::DatabaseError("Link and relation fields must specify linked table in ExtraText property.");
      f.ExtraText = def.ExtraText;
      // A required link column thus carries the null indicator flag and lacks the nullable flag
      // set above for optional columns.
      if (def.Required()) f.Flags |= kCvdFlagNullIndicator;
      if (def.IsSpecial) f.Flags |= kCvdFlagSpecial;
      break;
    // These types need neither a length nor an extra text, so both keep the record's defaults. A
    // new data type must be added to a case here, or it ends in the error below.
    case TCvdDataType::dtSmallInt:
    case TCvdDataType::dtByte:
    case TCvdDataType::dtBoolean:
    case TCvdDataType::dtDate:
    case TCvdDataType::dtMemo:
    case TCvdDataType::dtBlob:
    case TCvdDataType::dtInteger:
    case TCvdDataType::dtDateTime:
    case TCvdDataType::dtWideMemo:
    case TCvdDataType::dtLargeInt:
    case TCvdDataType::dtGuid: break;
    default:
      db::DatabaseErrorFmt("Data type of field %s is not available with CorvoDB tables.", {def.Name()});
  }
  return f;
}

std::vector<TCvdIntegrityRuleSpec> BuildIntegritySpec(TCvdForeignKeyDefs& foreignKeys) {
  std::vector<TCvdIntegrityRuleSpec> out;
  for (int i = 0; i < foreignKeys.Count(); ++i) {
    const TCvdForeignKeyDef& k = foreignKeys.Items(i);
    TCvdIntegrityRuleSpec r;
    r.Name = Cut(k.Name, 40);
    r.ReferencedTable = Cut(k.ParentTableName, 44);
    // The components separate fields with ';', the engine with ','. The swap keeps the length, so
    // the cut at 255 falls at the same place either way.
    r.ReferencedColumns = Cut(Replace(k.ParentFields, ';', ','), 255);
    r.Columns = Cut(Replace(k.ChildFields, ';', ','), 255);
    // The actions are passed by their numeric value, so renumbering the enumeration would change
    // the rule the engine stores.
    r.UpdateRule = static_cast<std::uint16_t>(k.UpdateAction);
    r.DeleteRule = static_cast<std::uint16_t>(k.DeleteAction);
    out.push_back(r);
  }
  return out;
}

// Only encodes and calls no engine operation, so an error raised for a bad field leaves the table
// untouched. A null definition list gives an empty array. Full-text indexes and non-primary
// indexes have no place in these records and are created separately once the table exists.
TCvdTableSpecs BuildTableSpecs(const TCvdTableProperties& table, const TCvdTableDefinitions& defs) {
  TCvdTableSpecs out;
  TCvdTableInfoRecord info;
  info.FileName = Cut(table.TableName, 255);
  info.Level = static_cast<std::uint16_t>(table.TableLevel);
  info.LanguageDriver = Cut(table.LangDriver, 3);
  info.EncryptionMethod = table.EncryptionMethod;
  // The engine stores a capacity of 0 as given and then refuses to open
  // the table as damaged: 0 means its default.
  info.Capacity = table.Capacity > 0 ? table.Capacity : kDefaultCapacity;
  EncodeTableInfoRecord(info, out.Info);
  if (defs.Fields != nullptr) {
    for (int i = 0; i < defs.Fields->Count(); ++i) {
      std::array<std::uint8_t, kFieldSpecSize> b{};
      EncodeFieldSpec(BuildFieldSpec(defs.Fields->Items(i)), b);
      Append(out.Fields, b);
      ++out.FieldCount;
    }
  }
  // Tables below level 4 hold no key constraints: their primary index is
  // the engine's own ID index, which it keeps through a restructure.
  if (defs.Indexes != nullptr && (table.TableLevel < 1 || table.TableLevel >= 4)) {
    // Levels 1 to 3 skip this loop. A level below 1 passes the test and gets its key records just
    // like level 4 and above.
    for (int i = 0; i < defs.Indexes->Count(); ++i) {
      const db::TIndexDef& ix = defs.Indexes->Items(i);
      // Just the primary index becomes a key record; CreateTable adds the others through
      // DoAddIndex.
      if (!(ix.Options & db::ixPrimary)) continue;
      TCvdKeySpec k;
      k.Primary = true;
      k.Name = Cut(ix.Name, 40);
      // An expression index keeps its text in Expression and a plain one in Fields, so the option
      // selects the source as well as the format.
      k.Columns = IndexDescription(ix.Options & db::ixExpression ? ix.Expression : ix.Fields, ix.Options, ix.DescFields);
      std::array<std::uint8_t, kKeySpecSize> b{};
      EncodeKeySpec(k, b);
      Append(out.Keys, b);
      ++out.KeyCount;
    }
  }
  if (defs.Checks != nullptr) {
    for (int i = 0; i < defs.Checks->Count(); ++i) {
      const db::TCheckConstraint& c = defs.Checks->Items(i);
      TCvdCheckSpec k;
      // The item's display name: its imported text, else its custom one.
      k.Name = Cut(c.ImportedConstraint.empty() ? c.CustomConstraint : c.ImportedConstraint, 40);
      k.Condition = os::AnsiToWide(Cut(c.ImportedConstraint, 255));
      std::array<std::uint8_t, kCheckSpecSize> b{};
      EncodeCheckSpec(k, b);
      Append(out.Checks, b);
      ++out.CheckCount;
    }
  }
  if (defs.ForeignKeys != nullptr) {
    for (const TCvdIntegrityRuleSpec& r : BuildIntegritySpec(*defs.ForeignKeys)) {
      std::array<std::uint8_t, kIntegrityRuleSpecSize> b{};
      EncodeIntegrityRuleSpec(r, b);
      Append(out.Rules, b);
      ++out.RuleCount;
    }
  }
  return out;
}

// Works in two stages: the engine first creates the table with its columns, keys, checks and
// rules, then the indexes are added one by one through a table handle, the full-text ones last.
void CreateTable(TCvdDatabase& database, const TCvdTableProperties& table, const TCvdTableDefinitions& defs,
                 TCvdDataSet* progress, const std::function<std::string(const std::string&)>& resolveIndexName) {
  database.Open();
  const std::int32_t session = database.SessionHandle;
  TCvdTableSpecs s = BuildTableSpecs(table, defs);
  std::int16_t r = CvdEng::CreateTable(session, s.Info.data(), table.Password.c_str(), s.Fields, s.Keys, s.Checks, s.Rules);
  if (r < 0) RaiseCorvoDBErrorFmt(session, "Erzeugen von Tabelle \"%s\"", {table.TableName}, r);
  const bool anyIndex = defs.Indexes != nullptr && defs.Indexes->Count() > 0;
  const bool anyFulltext = defs.FulltextIndexes != nullptr && defs.FulltextIndexes->Count() > 0;
  // Without index definitions no handle is needed, so the table is never opened here.
  if (!anyIndex && !anyFulltext) return;
  std::int32_t handle = database.OpenTableHandle(os::AnsiToWide(table.TableName), table.Password, 0,
                                                 database.TableOpenMode(true, 15, TCvdFlushMode::tfmDefault));
  if (handle < 0) RaiseCorvoDBErrorFmt(session, "Opening table \"%s\"", {table.TableName}, handle);
  try {
    // The scope lives inside the try block, so it has ended before CloseTable runs, on success as
    // well as after an exception.
    TCvdProgressScope scope(progress);
    if (anyIndex) {
      for (int i = 0; i < defs.Indexes->Count(); ++i) {
        const db::TIndexDef& ix = defs.Indexes->Items(i);
        // The primary index must not be added again: it went in with the key records or, at levels
        // 1 to 3, is the engine's own. Ignored names are passed over without an error.
        if ((ix.Options & db::ixPrimary) || IsIgnoredIndexName(ix.Name)) continue;
        // An empty resolveIndexName means the name is used as it stands. The unresolved name goes
        // along too, for the error message.
        DoAddIndex(handle, session, ix.Name, resolveIndexName ? resolveIndexName(ix.Name) : ix.Name, ix.Options & db::ixExpression ? ix.Expression : ix.Fields,
                   ix.DescFields, ix.Options, table.Capacity);
      }
    }
    if (anyFulltext) {
      for (int i = 0; i < defs.FulltextIndexes->Count(); ++i) {
        const TCvdFulltextIndexDef& f = defs.FulltextIndexes->Items(i);
        CreateFulltextIndex(handle, session, f.Name, f.Fields, f.Dictionary, progress);
      }
    }
  } catch (...) {
    // The handle must be given back before the error travels on. Nothing here removes the table or
    // the indexes made so far, so a caller that retries may find the table already present.
    CvdEng::CloseTable(handle);
    throw;
  }
  CvdEng::CloseTable(handle);
}

void RestructureTable(std::int32_t tableHandle, std::int32_t session, const TCvdTableProperties& table,
                      const TCvdTableDefinitions& defs, TCvdDataSet* progress) {
  // The records describe the complete table, not the differences, so the definitions must also
  // contain everything that is to stay the same.
  TCvdTableSpecs s = BuildTableSpecs(table, defs);
  TCvdProgressScope scope(progress);
  std::int16_t r = CvdEng::RestructureTable(tableHandle, s.Info.data(), table.Password.c_str(), s.Fields, s.Keys, s.Checks,
                                            s.Rules, ProgressCallback);
  // The escape \xE4 is the letter a-umlaut as a single byte in the Western code page, so these
  // messages are not UTF-8.
  if (r < 0) RaiseCorvoDBErrorFmt(session, "Tabelle %s \xE4ndern", {table.TableName}, r);
}

void DeleteTable(TCvdDatabase& database, const std::string& tableName, const std::u16string& password) {
  database.Open();
  // Closes the tables of the whole database, not just the named one, so data sets open on other
  // tables are affected too.
  database.CloseTables();
  std::int16_t r = CvdEng::DeleteTable(database.SessionHandle, os::AnsiToWide(tableName).c_str(), password.c_str());
  if (r < 0) RaiseCorvoDBErrorFmt(database.SessionHandle, "L\xF6schen von Tabelle \"%s\"", {tableName}, r);
}

void RenameTable(TCvdDatabase& database, const std::string& tableName, const std::string& newName,
                 const std::u16string& password) {
  database.Open();
  // Backslash, slash and colon are refused, so neither "Sub\New" nor "C:New" reaches the engine.
  if (newName.find_first_of("\\/:") != std::string::npos)
    db::DatabaseError("Umbennen einer Tabelle kann nicht verschieben. Es kann kein Verzeichnis angegeben werden");
  std::int16_t r = CvdEng::RenameTable(database.SessionHandle, os::AnsiToWide(tableName).c_str(),
                                       os::AnsiToWide(newName).c_str(), password.c_str());
  if (r < 0) RaiseCorvoDBErrorFmt(database.SessionHandle, "Tabelle %s umbenennen", {tableName}, r);
}

void EmptyTable(TCvdDataSet& dataSet, const std::string& tableName) {
  // Settles a pending edit or insert before the records go; otherwise the data set would still
  // hold a row in edit state while its table is emptied.
  dataSet.CheckBrowseMode();
  std::int16_t r = CvdEng::DeleteAllRecords(dataSet.CursorHandle);
  if (r < 0) RaiseCorvoDBErrorFmt(dataSet.GetDatabase().SessionHandle, "Tabelle %s l\xF6schen", {tableName}, r);
  // The engine deleted the records behind the data set's back, so it is moved to the start and its
  // buffered rows are read again.
  dataSet.First();
  dataSet.Refresh();
}

void DoAddIndex(std::int32_t tableHandle, std::int32_t session, const std::string& name, const std::string& resolvedName,
                const std::string& fields, const std::string& descFields, std::uint32_t options, std::uint32_t capacity) {
  std::string text = IndexDescription(fields, options, descFields);
  // Uniqueness travels as a separate argument; direction and key length are already part of the
  // key text.
  std::int16_t r = CvdEng::CreateIndex(tableHandle, resolvedName.c_str(), text.c_str(), (options & db::ixUnique) ? 1 : 0,
                                       static_cast<std::int32_t>(capacity), 0);
  if (r < 0) RaiseCorvoDBErrorFmt(session, "Index \"%s\" erzeugen", {name}, r);
}

void DeleteIndex(std::int32_t tableHandle, std::int32_t session, const std::string& name,
                 const std::string& resolvedName) {
  std::int16_t r = CvdEng::DropIndex(tableHandle, resolvedName.c_str());
  if (r < 0) RaiseCorvoDBErrorFmt(session, "L\xF6schen von Index \"%s\"", {name}, r);
}

void RegenerateIndex(std::int32_t tableHandle, std::int32_t session, const std::string& name, TCvdDataSet* progress) {
  // The result is declared outside the block so that the progress scope ends before an error is
  // raised. The full-text and keyword builds below follow the same pattern.
  std::int16_t r = 0;
  {
    TCvdProgressScope scope(progress);
    r = CvdEng::RebuildIndex(tableHandle, name.c_str(), ProgressCallback);
  }
  if (r < 0) RaiseCorvoDBErrorFmt(session, "Index %s erneuern", {name}, r);
}

void CreateFulltextIndex(std::int32_t tableHandle, std::int32_t session, const std::string& name,
                         const std::string& fields, const std::string& dictionary, TCvdDataSet* progress) {
  std::int16_t r = 0;
  {
    TCvdProgressScope scope(progress);
    // The list gets no braces or '$' here, unlike an ordinary index: "Name;Notiz" reaches the
    // engine as "Name,Notiz".
    r = CvdEng::CreateFullTextIndex(tableHandle, name.c_str(), Replace(fields, ';', ',').c_str(), dictionary.c_str(),
                                    ProgressCallback);
  }
  CheckResultFmt(r, session, "Creating full-text index %s", {name});
}

TCvdFullTextSpec KeywordIndexSpec(const std::string& fullTextBaseName, const std::string& fields,
                                  const std::string& relationField, std::int32_t upperLimit,
                                  const std::string& stopWordFile) {
  TCvdFullTextSpec d;
  d.WordTable = os::AnsiToWide(Cut(fullTextBaseName, 44));
  d.RelationColumn = os::AnsiToWide(Cut(relationField, 40));
  size_t total = 0;
  // Either separator is accepted, since ';' is turned into ',' first. That happens before quotes
  // are looked at, so a ';' inside a quoted name becomes a comma as well.
  for (std::string item : SplitQuoted(Replace(fields, ';', ','), ',')) {
    if (item.empty()) continue;
    // "Name" becomes "$Name", while an item that already starts with '$' is kept.
    if (item != "$" && item[0] != '$') item = "$" + item;
    // Each item ends with a zero, the list with one more: 255 in all.
    if (total + item.size() + 2 > 255) break;
    // Counts the item and its closing zero, so "$Name" adds 6. A single item may have up to 253
    // characters. The first item that does not fit ends the list, and shorter ones after it are
    // dropped too.
    total += item.size() + 1;
    d.IndexedFields.push_back(os::AnsiToWide(item));
  }
  d.CharList = u"_0123456789";
  d.StopWordFile = os::AnsiToWide(Cut(stopWordFile, 255));
  d.Unread = 1;
  // The cast keeps the bits, so a limit of -1 arrives as 4294967295.
  d.ValueA = static_cast<std::uint32_t>(upperLimit);
  d.ValueB = 1000;
  d.Options = {0, 1, 0, 0, 0};
  return d;
}

// The word table to fill is named in the description; fullTextTableName serves the error message
// alone.
void CreateKeywordIndex(std::int32_t tableHandle, std::int32_t session, const TCvdFullTextSpec& description,
                        const std::string& fullTextTableName, TCvdDataSet* progress) {
  std::array<std::uint8_t, kFullTextSpecSize> record{};
  EncodeFullTextSpec(description, record);
  std::int16_t r = 0;
  {
    TCvdProgressScope scope(progress);
    r = CvdEng::BuildFullTextIndex(tableHandle, record.data(), ProgressCallback);
  }
  if (r < 0) RaiseCorvoDBErrorFmt(session, "Erzeugen des Volltext-Index %s", {fullTextTableName}, r);
}

}  // namespace cvd::data
