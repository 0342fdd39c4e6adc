// A seeded generator of small tables and of SQL texts over them in the
// subset both this engine and SQLite understand alike. Every text comes
// in two spellings: this engine's (TOP n, DATE '...') and SQLite's
// (LIMIT n, plain date texts); everything else is the same text.
//
// Tables t1..tN (four to ten) share one shape: id INTEGER PRIMARY KEY, g
// INTEGER NOT NULL (few values: grouping and ordering), k INTEGER (join
// key, NULLs and duplicates), s TEXT, f REAL (quarters: exact on both
// sides), d DATE.
//
// With Ranged set, conditions lean on range atoms: two or three bounds
// (one-sided, BETWEEN, equality) on one integer column joined by AND, in
// WHERE and in ON, for tables that carry indexes on those columns.
//
// SQLite lacks «x op ANY / ALL (subquery)»; its spelling is a CASE over
// two EXISTS on the subquery as a derived table, which keeps the three
// truth values: ANY is true when a row compares true, else unknown when
// one compares unknown, else false; ALL the other way round.
#pragma once

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/session/database/sqltests/diff_world.h"

namespace cvd::test {

struct TDiffText {
  std::string Ours;
  std::string Theirs;
  void Add(const std::string& both) {
    Ours += both;
    Theirs += both;
  }
  void Add(const TDiffText& other) {
    Ours += other.Ours;
    Theirs += other.Theirs;
  }
};

struct TDiffQuery {
  TDiffText Text;
  // Compared as a sequence of runs of equal sort keys (the first KeyCount
  // columns); as a multiset when KeyCount is 0.
  size_t KeyCount = 0;
  // Which generator made it: a mismatch report counts by it.
  std::string Kind = "replay";
};

class TDiffGenerator {
 public:
  explicit TDiffGenerator(uint32_t seed, bool ranged = false) : random_(seed), ranged_(ranged) {}

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }
  template <class T>
  const T& OneOf(const std::vector<T>& items) {
    return items[static_cast<size_t>(Pick(0, static_cast<int>(items.size()) - 1))];
  }

  static std::vector<TDiffColumn> Shape() {
    return {{"id", TDiffKind::Integer, false}, {"g", TDiffKind::Integer, false},
            {"k", TDiffKind::Integer, true},   {"s", TDiffKind::Text, true},
            {"f", TDiffKind::Real, true},      {"d", TDiffKind::Date, true}};
  }

  std::vector<TDiffTable> Tables() {
    std::vector<TDiffTable> tables;
    const int count = Pick(4, 10);
    for (int t = 1; t <= count; ++t) {
      TDiffTable table{"t" + std::to_string(t), Shape(), {}};
      std::vector<int> ids(30);
      for (int i = 0; i < 30; ++i) ids[static_cast<size_t>(i)] = i + 1;
      std::shuffle(ids.begin(), ids.end(), random_);
      // Ranged: more rows, so that a range read through an index has rows
      // on both sides of each bound.
      const int rows = Chance(10) ? 0 : ranged_ ? Pick(10, 30) : Pick(1, 10);
      for (int r = 0; r < rows; ++r) {
        table.Rows.push_back({std::to_string(ids[static_cast<size_t>(r)]),
                              std::to_string(Pick(0, 3)), Maybe(TDiffKind::Integer),
                              Maybe(TDiffKind::Text), Maybe(TDiffKind::Real),
                              Maybe(TDiffKind::Date)});
      }
      tables.push_back(std::move(table));
    }
    tables_ = static_cast<int>(tables.size());
    return tables;
  }

  // A value of the column kind: NULL one time in five.
  TDiffCell Maybe(TDiffKind kind) {
    if (Chance(20)) return std::nullopt;
    return Value(kind);
  }
  std::string Value(TDiffKind kind) {
    static const std::vector<std::string> kWords = {"a", "ab", "abc", "b", "ba", "bb", "c", "ca"};
    switch (kind) {
      case TDiffKind::Integer: return std::to_string(Pick(0, ranged_ ? 9 : 4));
      case TDiffKind::Text: return OneOf(kWords);
      case TDiffKind::Real: return DiffCanonicalNumber(Pick(-8, 8) * 0.25);
      case TDiffKind::Date: {
        char text[16];
        std::snprintf(text, sizeof text, "2026-01-%02d", Pick(1, 7));
        return text;
      }
    }
    return "";
  }
  TDiffText Literal(TDiffKind kind) {
    const TDiffCell cell = Value(kind);
    return {DiffOurLiteral(cell, kind), DiffSqliteLiteral(cell, kind)};
  }

  // ---- conditions ------------------------------------------------------------

  static TDiffKind KindOf(const std::string& column) {
    for (const TDiffColumn& c : Shape()) {
      if (c.Name == column) return c.Kind;
    }
    return TDiffKind::Integer;
  }
  static std::string Ref(const std::string& alias, const std::string& column) {
    return alias.empty() ? column : alias + "." + column;
  }
  std::string AnyColumn() { return OneOf(std::vector<std::string>{"id", "g", "k", "k", "s", "f", "d"}); }
  std::string Table() { return "t" + std::to_string(Pick(1, tables_)); }
  std::string NewAlias() { return "q" + std::to_string(++aliases_); }

  // A condition over the tables under Aliases ("" for an unqualified
  // single table); subqueries only where Subqueries allows them (not in
  // ON).
  TDiffText Condition(const std::vector<std::string>& aliases, int depth, bool subqueries = true) {
    if (depth > 0 && Chance(45)) {
      TDiffText text;
      switch (Pick(0, 2)) {
        case 0:
          text.Add("NOT (");
          text.Add(Condition(aliases, depth - 1, subqueries));
          text.Add(")");
          return text;
        default: {
          const char* op = Chance(50) ? " AND " : " OR ";
          text.Add("(");
          text.Add(Condition(aliases, depth - 1, subqueries));
          text.Add(op);
          text.Add(Condition(aliases, depth - 1, subqueries));
          text.Add(")");
          return text;
        }
      }
    }
    return Atom(aliases, depth, subqueries);
  }

  TDiffText Atom(const std::vector<std::string>& aliases, int depth, bool subqueries) {
    if (ranged_ && Chance(60)) return Bounds(OneOf(aliases));
    const std::string& alias = OneOf(aliases);
    const std::string column = AnyColumn();
    const TDiffKind kind = KindOf(column);
    const std::string ref = Ref(alias, column);
    TDiffText text;
    switch (Pick(0, 9)) {
      case 0: case 1: {
        static const std::vector<std::string> kOps = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
        text.Add(ref + OneOf(kOps));
        text.Add(Literal(kind));
        return text;
      }
      case 2:
        text.Add(ref + " BETWEEN ");
        text.Add(Literal(kind));
        text.Add(" AND ");
        text.Add(Literal(kind));
        return text;
      case 3: {
        text.Add(ref + (Chance(30) ? " NOT IN (" : " IN ("));
        const int n = Pick(1, 3);
        for (int i = 0; i < n; ++i) {
          if (i > 0) text.Add(", ");
          text.Add(Literal(kind));
        }
        text.Add(")");
        return text;
      }
      case 4:
        text.Add(ref + (Chance(50) ? " IS NULL" : " IS NOT NULL"));
        return text;
      case 5: {
        static const std::vector<std::string> kPatterns = {"a%", "%b", "_b%", "%", "a_", "%a%", "b"};
        text.Add(Ref(alias, "s") + (Chance(25) ? " NOT LIKE '" : " LIKE '") + OneOf(kPatterns) + "'");
        return text;
      }
      case 6: {
        // Two columns of one kind, maybe of two tables.
        static const std::vector<std::string> kIntegers = {"id", "g", "k"};
        const std::string& other = OneOf(aliases);
        text.Add(Ref(alias, OneOf(kIntegers)) + (Chance(50) ? " = " : " < ") +
                 Ref(other, OneOf(kIntegers)));
        return text;
      }
      case 7:
        if (subqueries && (depth > 0 || Chance(50))) return Subquery(aliases);
        [[fallthrough]];
      default:
        text.Add(Ref(alias, "k") + " = ");
        text.Add(Literal(TDiffKind::Integer));
        return text;
    }
  }

  // Two or three bounds on one integer column of Alias joined by AND, in
  // any order: one-sided (strict or not), BETWEEN (now and then empty) and
  // equality, so that a range built from one bound meets the others.
  TDiffText Bounds(const std::string& alias) {
    static const std::vector<std::string> kColumns = {"k", "g", "id"};
    const std::string column = OneOf(kColumns);
    const int top = column == "id" ? 31 : column == "k" ? 10 : 4;
    const std::string ref = Ref(alias, column);
    const auto value = [&] { return std::to_string(Pick(-1, top)); };
    TDiffText text;
    text.Add("(");
    const int count = Pick(2, 3);
    for (int i = 0; i < count; ++i) {
      if (i > 0) text.Add(" AND ");
      switch (Pick(0, 4)) {
        case 0: case 1: {
          int low = Pick(-1, top), high = Pick(-1, top);
          if (low > high && Chance(80)) std::swap(low, high);
          text.Add(ref + " BETWEEN " + std::to_string(low) + " AND " + std::to_string(high));
          break;
        }
        case 2: text.Add(ref + " = " + value()); break;
        default: {
          static const std::vector<std::string> kOps = {" < ", " <= ", " > ", " >= "};
          text.Add(Chance(20) ? value() + OneOf(kOps) + ref : ref + OneOf(kOps) + value());
          break;
        }
      }
    }
    text.Add(")");
    return text;
  }

  // IN / NOT IN over a subquery, or EXISTS correlated with an outer alias.
  TDiffText Subquery(const std::vector<std::string>& aliases) {
    const std::string inner = NewAlias();
    const std::string table = Table();
    const std::string& outer = OneOf(aliases);
    TDiffText text;
    if (Chance(25)) return Quantified(outer);
    if (Chance(35)) {
      static const std::vector<std::string> kIntegers = {"g", "k", "id"};
      const std::string column = OneOf(kIntegers);
      text.Add(Ref(outer, column) + (Chance(30) ? " NOT IN (SELECT " : " IN (SELECT ") +
               Ref(inner, OneOf(kIntegers)) + " FROM " + table + " " + inner);
      if (Chance(60)) {
        text.Add(" WHERE ");
        text.Add(Condition({inner}, 0));
      }
      text.Add(")");
      return text;
    }
    text.Add(std::string(Chance(30) ? "NOT " : "") + "EXISTS (SELECT * FROM " + table + " " +
             inner + " WHERE " + Ref(inner, "k") + " = " + Ref(outer, "k"));
    if (Chance(50)) {
      text.Add(" AND ");
      text.Add(Condition({inner}, 0));
    }
    text.Add(")");
    return text;
  }

  // An integer column of Outer against a subquery of one integer column
  // by IN, NOT IN, op ANY or op ALL; the subquery plain, DISTINCT or
  // grouped, correlated with Outer or not.
  TDiffText Quantified(const std::string& outer) {
    static const std::vector<std::string> kIntegers = {"g", "k", "id"};
    const std::string inner = NewAlias();
    const std::string table = Table();
    TDiffText sub;
    std::string column;
    const int shape = Pick(0, 3);  // plain, DISTINCT, GROUP BY, one aggregate row
    switch (shape) {
      case 2: column = Ref(inner, Chance(50) ? "g" : "k"); break;
      case 3: {
        static const std::vector<std::string> kAggregates = {"MAX(#.k)", "MIN(#.id)",
                                                             "COUNT(*)", "SUM(#.g)"};
        column = OneOf(kAggregates);
        if (const size_t at = column.find('#'); at != std::string::npos) {
          column.replace(at, 1, inner);
        }
        break;
      }
      default: column = Ref(inner, OneOf(kIntegers)); break;
    }
    sub.Add(std::string("SELECT ") + (shape == 1 ? "DISTINCT " : "") + column);
    sub.Ours += " FROM " + table + " " + inner;
    sub.Theirs += " AS c FROM " + table + " " + inner;
    std::vector<TDiffText> where;
    if (Chance(50)) {
      // Correlated: the inner rows depend on the outer row.
      const std::string key = Chance(70) ? "k" : "g";
      where.push_back({Ref(inner, key) + " = " + Ref(outer, key),
                       Ref(inner, key) + " = " + Ref(outer, key)});
    }
    if (Chance(50)) where.push_back(Condition({inner}, 0, false));
    for (size_t i = 0; i < where.size(); ++i) {
      sub.Add(i == 0 ? " WHERE " : " AND ");
      sub.Add(where[i]);
    }
    if (shape == 2) {
      sub.Add(" GROUP BY " + column);
      if (Chance(30)) sub.Add(" HAVING COUNT(*) > 1");
    }
    const std::string left = Ref(outer, OneOf(kIntegers)) + (Chance(15) ? " + 1" : "");
    TDiffText text;
    const int form = Pick(0, 3);
    if (form <= 1) {
      const char* in = form == 0 ? " IN (" : " NOT IN (";
      text.Ours += left + in + sub.Ours + ")";
      // SQLite's subquery names its column too; harmless under IN.
      text.Theirs += left + in + sub.Theirs + ")";
      return text;
    }
    static const std::vector<std::string> kOps = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = OneOf(kOps);
    const bool all = form == 3;
    text.Ours += left + " " + op + (all ? " ALL (" : Chance(50) ? " ANY (" : " SOME (") +
                 sub.Ours + ")";
    const std::string from = "(SELECT 1 FROM (" + sub.Theirs + ") z WHERE ";
    const std::string compare = "(" + left + " " + op + " z.c)";
    text.Theirs += "(CASE WHEN EXISTS " + from + (all ? "NOT " : "") + compare +
                   ") THEN " + (all ? "0" : "1") + " WHEN EXISTS " + from + compare +
                   " IS NULL) THEN NULL ELSE " + (all ? "1" : "0") + " END)";
    return text;
  }

  // ---- queries ---------------------------------------------------------------

  TDiffQuery Select() {
    aliases_ = 0;
    const int roll = Pick(1, 100);
    if (roll <= 12) return Grouped();
    if (roll <= 22) return SetOperation();
    if (roll <= 34) return ManyTables();
    if (roll <= 44) return OuterAggregate();
    return Plain();
  }

  // A SELECT over one to three tables (joins of every kind, or a cross
  // join), with WHERE, DISTINCT, ORDER BY and TOP at random.
  TDiffQuery Plain() {
    const int count = Pick(1, 3);
    std::vector<std::string> aliases;
    std::vector<bool> nullable;  // the alias's columns may be NULL from an outer join
    TDiffText from;
    const bool commas = count > 1 && Chance(30);
    for (int i = 0; i < count; ++i) {
      const std::string alias = std::string(1, static_cast<char>('x' + i));
      const std::string table = Table() + " " + alias;
      if (i == 0) {
        from.Add(table);
      } else if (commas) {
        from.Add(", " + table);
      } else {
        const int kind = Pick(0, 3);
        static const char* const kJoins[] = {" INNER JOIN ", " LEFT JOIN ", " RIGHT JOIN ",
                                             " FULL JOIN "};
        from.Add(kJoins[kind] + table + " ON " + Ref(aliases.back(), Chance(70) ? "k" : "g") +
                 " = " + Ref(alias, Chance(70) ? "k" : "g"));
        if (Chance(ranged_ ? 60 : 25)) {
          from.Add(" AND ");
          from.Add(Condition({ranged_ && Chance(50) ? aliases.back() : alias}, 0, false));
        }
        if (kind == 2 || kind == 3) std::fill(nullable.begin(), nullable.end(), true);
        nullable.push_back(kind == 1 || kind == 3);
        aliases.push_back(alias);
        continue;
      }
      nullable.push_back(false);
      aliases.push_back(alias);
    }
    TDiffQuery query;
    std::vector<std::string> columns;
    // Sort keys first: only columns that are never NULL, so that NULL's
    // place in the order (first here, last there) does not matter.
    std::vector<std::string> keys;
    bool top = false;
    bool allKeys = std::none_of(nullable.begin(), nullable.end(), [](bool b) { return b; });
    if (Chance(40)) {
      if (allKeys && Chance(40)) {
        for (const std::string& a : aliases) keys.push_back(Ref(a, "id"));
        top = true;
      } else {
        for (size_t i = 0; i < aliases.size() && keys.size() < 2; ++i) {
          if (!nullable[i] && Chance(60)) keys.push_back(Ref(aliases[i], Chance(50) ? "g" : "id"));
        }
      }
    }
    const bool distinct = keys.empty() && Chance(15);
    const int extra = Pick(1, 3);
    columns = keys;
    for (int i = 0; i < extra; ++i) {
      const size_t at = static_cast<size_t>(Pick(0, static_cast<int>(aliases.size()) - 1));
      const std::string ref = Ref(aliases[at], AnyColumn());
      if (nullable[at] && Chance(30)) {
        // The optional side's NOT NULL columns in expressions: NULL there
        // when the row has no partner.
        columns.push_back(NullSideExpression(aliases[at]));
        continue;
      }
      columns.push_back(Chance(8) && KindOf(ref.substr(ref.find('.') + 1)) == TDiffKind::Integer
                            ? ref + " + 1"
                            : ref);
    }
    const bool star = count == 1 && keys.empty() && Chance(15);
    TDiffText text;
    const int limit = Pick(1, 5);
    text.Ours += "SELECT " + (top ? "TOP " + std::to_string(limit) + " " : std::string());
    text.Theirs += "SELECT ";
    if (distinct) text.Add("DISTINCT ");
    if (star) {
      text.Add("*");
    } else {
      for (size_t i = 0; i < columns.size(); ++i) text.Add((i > 0 ? ", " : "") + columns[i]);
    }
    text.Add(" FROM ");
    text.Add(from);
    if (ranged_ && Chance(60)) {
      // Bounds at the top of WHERE, where a range is read through an index.
      text.Add(" WHERE ");
      text.Add(Bounds(OneOf(aliases)));
      if (Chance(50)) {
        text.Add(" AND ");
        text.Add(Condition(aliases, 1));
      }
    } else if (Chance(70)) {
      text.Add(" WHERE ");
      text.Add(Condition(aliases, 2));
    }
    if (!keys.empty()) {
      text.Add(" ORDER BY ");
      for (size_t i = 0; i < keys.size(); ++i) {
        text.Add((i > 0 ? ", " : "") + (Chance(30) ? std::to_string(i + 1) : keys[i]) +
                 (Chance(40) ? " DESC" : Chance(20) ? " ASC" : ""));
      }
      query.KeyCount = keys.size();
    }
    if (top) text.Theirs += " LIMIT " + std::to_string(limit);
    query.Kind = "plain";
    query.Text = text;
    return query;
  }

  // An expression over the NOT NULL columns (id, g) of Alias.
  std::string NullSideExpression(const std::string& alias) {
    const std::string id = Ref(alias, "id");
    const std::string g = Ref(alias, "g");
    switch (Pick(0, 4)) {
      case 0: return g + " + 1";
      case 1: return "CASE WHEN " + id + " IS NULL THEN 1 ELSE 0 END";
      case 2: return id + " * 2 - " + g;
      case 3: return "CASE WHEN " + g + " > 1 THEN " + id + " ELSE 0 END";
      default: return "ABS(" + g + " - 2)";
    }
  }

  // Four to ten tables (as many as there are, in any order, a table maybe
  // twice) joined by commas: each one linked to an earlier one by keys or
  // non-keys, OR and IN lists among the links; plain columns or
  // aggregates.
  TDiffQuery ManyTables() {
    const int count = Pick(std::min(4, tables_), tables_);
    std::vector<std::string> aliases;
    std::vector<int> order(static_cast<size_t>(tables_));
    for (int i = 0; i < tables_; ++i) order[static_cast<size_t>(i)] = i + 1;
    std::shuffle(order.begin(), order.end(), random_);
    TDiffText from;
    std::vector<TDiffText> conditions;
    static const std::vector<std::string> kKeys = {"k", "k", "k", "id", "g"};
    for (int i = 0; i < count; ++i) {
      const std::string alias = "m" + std::to_string(i);
      const int table = Chance(85) ? order[static_cast<size_t>(i)] : Pick(1, tables_);
      from.Add((i > 0 ? ", t" : "t") + std::to_string(table) + " " + alias);
      if (i > 0) {
        const std::string& earlier = aliases[static_cast<size_t>(Pick(0, i - 1))];
        TDiffText link;
        const std::string a = Ref(alias, OneOf(kKeys));
        const std::string b = Ref(earlier, Chance(70) ? "k" : OneOf(kKeys));
        switch (Pick(0, 5)) {
          case 0:
            link.Add("(" + a + " = " + b + " OR " + Ref(alias, "id") + " = " + Ref(earlier, "id") +
                     ")");
            break;
          case 1: {
            link.Add(a + " = " + b + " AND " + Ref(alias, "k") + " IN (");
            const int n = Pick(1, 3);
            for (int v = 0; v < n; ++v) link.Add((v > 0 ? ", " : "") + std::to_string(Pick(0, 4)));
            link.Add(")");
            break;
          }
          case 2:
            link.Add("(" + a + " = " + b + " OR " + Ref(alias, "k") + " IS NULL)");
            break;
          default: link.Add(a + " = " + b); break;
        }
        conditions.push_back(link);
      }
      aliases.push_back(alias);
    }
    if (Chance(40)) conditions.push_back(Condition(aliases, 1, Chance(30)));
    TDiffText text;
    text.Add("SELECT ");
    TDiffQuery query;
    if (Chance(30)) {
      text.Add("COUNT(*), SUM(" + Ref(OneOf(aliases), "g") + "), MAX(" +
               Ref(OneOf(aliases), "id") + ")");
    } else {
      const int n = Pick(1, 3);
      for (int i = 0; i < n; ++i) text.Add((i > 0 ? ", " : "") + Ref(OneOf(aliases), AnyColumn()));
    }
    text.Add(" FROM ");
    text.Add(from);
    for (size_t i = 0; i < conditions.size(); ++i) {
      text.Add(i == 0 ? " WHERE " : " AND ");
      text.Add(conditions[i]);
    }
    query.Kind = "many tables";
    query.Text = text;
    return query;
  }

  // Aggregates and HAVING over the optional side of an outer join: its
  // NOT NULL columns count, add and compare as NULL where it has no row.
  TDiffQuery OuterAggregate() {
    const bool right = Chance(30);
    TDiffText from;
    from.Add(Table() + " x" + (right ? " RIGHT JOIN " : " LEFT JOIN ") + Table() + " y ON " +
             Ref("x", Chance(70) ? "k" : "g") + " = " + Ref("y", Chance(70) ? "k" : "g"));
    const std::string kept = right ? "y" : "x";
    const std::string optional = right ? "x" : "y";
    static const std::vector<std::string> kAggregates = {
        "COUNT(#.id)", "COUNT(#.g)", "MIN(#.g)", "MAX(#.id)", "SUM(#.g)", "AVG(#.id)",
        "SUM(#.g + 1)", "COUNT(*)", "MAX(CASE WHEN #.id IS NULL THEN 1 ELSE 0 END)"};
    TDiffText text;
    const std::string group = Ref(kept, Chance(70) ? "g" : "id");
    text.Add("SELECT " + group);
    const int n = Pick(1, 3);
    for (int i = 0; i < n; ++i) {
      std::string aggregate = OneOf(kAggregates);
      for (size_t at = aggregate.find('#'); at != std::string::npos; at = aggregate.find('#')) {
        aggregate.replace(at, 1, optional);
      }
      text.Add(", " + aggregate);
    }
    text.Add(" FROM ");
    text.Add(from);
    if (Chance(30)) {
      text.Add(" WHERE ");
      text.Add(Condition({kept}, 1, false));
    }
    text.Add(" GROUP BY " + group);
    if (Chance(40)) {
      text.Add(" HAVING " + std::string(Chance(50) ? "COUNT(" + Ref(optional, "g") + ") = 0"
                                                   : "MIN(" + Ref(optional, "id") + ") IS NULL"));
    }
    TDiffQuery query;
    query.Kind = "outer aggregate";
    query.Text = text;
    return query;
  }

  // GROUP BY with aggregates over one table or an inner join, HAVING at
  // random.
  TDiffQuery Grouped() {
    const bool join = Chance(30);
    std::vector<std::string> aliases = {"x"};
    TDiffText from;
    from.Add(Table() + " x");
    if (join) {
      from.Add(" INNER JOIN " + Table() + " y ON x.k = y.k");
      aliases.push_back("y");
    }
    std::vector<std::string> groups = {"x.g"};
    if (Chance(40)) groups.push_back(Ref(OneOf(aliases), "k"));
    static const std::vector<std::string> kAggregates = {
        "COUNT(*)", "COUNT(#.k)", "SUM(#.k)", "MIN(#.s)", "MAX(#.f)", "AVG(#.f)",
        "MIN(#.d)", "SUM(#.f)",   "MAX(#.k)", "AVG(#.g)"};
    TDiffText text;
    text.Add("SELECT ");
    for (size_t i = 0; i < groups.size(); ++i) text.Add((i > 0 ? ", " : "") + groups[i]);
    const int n = Pick(1, 3);
    for (int i = 0; i < n; ++i) {
      std::string aggregate = OneOf(kAggregates);
      if (const size_t at = aggregate.find('#'); at != std::string::npos) {
        aggregate.replace(at, 1, OneOf(aliases));
      }
      text.Add(", " + aggregate);
    }
    text.Add(" FROM ");
    text.Add(from);
    if (Chance(50)) {
      text.Add(" WHERE ");
      text.Add(Condition(aliases, 1));
    }
    text.Add(" GROUP BY ");
    for (size_t i = 0; i < groups.size(); ++i) text.Add((i > 0 ? ", " : "") + groups[i]);
    if (Chance(35)) text.Add(Chance(50) ? " HAVING COUNT(*) > 1" : " HAVING SUM(x.g) >= 2");
    TDiffQuery query;
    query.Kind = "grouped";
    query.Text = text;
    return query;
  }

  // Two SELECTs of one column kind (one table, DISTINCT, or an inner join
  // of two) joined by UNION [ALL], EXCEPT or INTERSECT (the ALL forms of
  // the last two SQLite lacks).
  TDiffQuery SetOperation() {
    static const std::vector<std::string> kColumns = {"g", "k", "s", "k, s"};
    const std::string columns = OneOf(kColumns);
    TDiffText text;
    const auto operand = [&]() {
      const std::string table = Table();
      const int shape = Pick(0, 9);
      if (shape >= 8) {
        // Two tables joined: duplicates come from the join.
        std::string qualified = "a." + columns;
        if (const size_t comma = qualified.find(','); comma != std::string::npos) {
          qualified.replace(comma, 2, ", a.");
        }
        text.Add("SELECT " + std::string(shape == 9 ? "DISTINCT " : "") + qualified + " FROM " +
                 table + " a INNER JOIN " + Table() + " b ON a.k = b." + (Chance(50) ? "k" : "g"));
        if (Chance(50)) {
          text.Add(" WHERE ");
          text.Add(Condition({"a", "b"}, 1));
        }
        return;
      }
      text.Add("SELECT " + std::string(shape == 7 ? "DISTINCT " : "") + columns + " FROM " + table);
      if (Chance(60)) {
        text.Add(" WHERE ");
        text.Add(Condition({table}, 1));
      }
    };
    operand();
    static const std::vector<std::string> kOps = {" UNION ", " UNION ALL ", " EXCEPT ",
                                                  " INTERSECT "};
    text.Add(OneOf(kOps));
    operand();
    TDiffQuery query;
    query.Kind = "set operation";
    query.Text = text;
    return query;
  }

  // ---- writes ----------------------------------------------------------------

  // INSERT (VALUES or SELECT), UPDATE or DELETE on one of the tables;
  // inserted ids are new (NextId counts up from 100).
  TDiffText Write() {
    aliases_ = 0;
    const std::string table = Table();
    TDiffText text;
    switch (Pick(0, 4)) {
      case 0: {
        text.Add("INSERT INTO " + table + " VALUES (" + std::to_string(nextId_++) + ", " +
                 std::to_string(Pick(0, 3)));
        for (const char* column : {"k", "s", "f", "d"}) {
          const TDiffKind kind = KindOf(column);
          const TDiffCell cell = Maybe(kind);
          text.Ours += ", " + DiffOurLiteral(cell, kind);
          text.Theirs += ", " + DiffSqliteLiteral(cell, kind);
        }
        text.Add(")");
        return text;
      }
      case 1:
        text.Add("INSERT INTO " + table + " (id, g, k) VALUES (" + std::to_string(nextId_++) +
                 ", " + std::to_string(Pick(0, 3)) + ", ");
        text.Add(Chance(20) ? std::string("NULL") : std::to_string(Pick(0, 4)));
        text.Add(")");
        return text;
      case 2: {
        const std::string source = Table();
        text.Add("INSERT INTO " + table + " SELECT id + " + std::to_string(nextId_) +
                 ", g, k, s, f, d FROM " + source);
        nextId_ += 40;
        if (Chance(70)) {
          text.Add(" WHERE ");
          text.Add(Condition({source}, 1));
        }
        return text;
      }
      case 3: {
        text.Add("UPDATE " + table + " SET ");
        switch (Pick(0, 2)) {
          case 0: text.Add("k = k + 1"); break;
          case 1:
            text.Add("s = ");
            text.Add(Literal(TDiffKind::Text));
            text.Add(", f = ");
            text.Add(Chance(20) ? TDiffText{"NULL", "NULL"} : Literal(TDiffKind::Real));
            break;
          default:
            text.Add("g = ");
            text.Add(Literal(TDiffKind::Integer));
            text.Add(", d = ");
            text.Add(Literal(TDiffKind::Date));
            break;
        }
        if (Chance(80)) {
          text.Add(" WHERE ");
          text.Add(Condition({table}, 1));
        }
        return text;
      }
      default:
        text.Add("DELETE FROM " + table);
        if (Chance(90)) {
          text.Add(" WHERE ");
          text.Add(Condition({table}, 1));
        }
        return text;
    }
  }

 private:
  std::mt19937 random_;
  bool ranged_ = false;
  int tables_ = 2;
  int aliases_ = 0;
  int nextId_ = 100;
};

}  // namespace cvd::test
