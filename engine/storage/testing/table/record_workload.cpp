// The random record workload: generation, the model, and running a unit on a
// real table.
#include "engine/storage/testing/table/record_workload.h"

#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

namespace {

// Keeps the table small enough that deletes and modifies meet every place,
// the last record's too.
constexpr size_t kMostRecords = 30;

}  // namespace

// ===== generation ============================================================

// Memo texts end at their first 0 or 26 byte; blobs take any byte. Sizes
// go from nothing to several blocks, and a grown value keeps the old one
// in front.
std::string TRecordWorkload::Text(bool binary, const std::string& old) {
  // Of eight shapes, 0 is empty, 1 to 3 add 1 to 40 bytes, 4 to 6 add 100 to 3099, and 7 adds 5000
  // to 13999. Shape 3 alone grows the old value: 20 old bytes become 21 to 60.
  const int shape = Below(8);
  if (shape == 0) return {};
  size_t size = shape < 4 ? 1 + Below(40) : (shape < 7 ? 100 + Below(3000) : 5000 + Below(9000));
  std::string text = shape == 3 ? old : std::string();
  for (size_t i = 0; i < size; ++i) {
    // Memos get only the letters a to z, so no end byte can cut them short when they are read
    // back.
    text += binary ? static_cast<char>(Below(256)) : static_cast<char>('a' + Below(26));
  }
  return text;
}

std::u16string TRecordWorkload::WideText(const std::u16string& old) {
  const int shape = Below(6);
  if (shape == 0) return {};
  const size_t size = shape < 3 ? 1 + Below(30) : 200 + Below(2500);
  std::u16string text = shape == 2 ? old : std::u16string();
  static const char16_t kLetters[] = u"aßäЖ中€z";
  // Seven letters of one UTF-16 unit each; the bound of 7 leaves out the array's closing zero.
  for (size_t i = 0; i < size; ++i) text += kLetters[Below(7)];
  return text;
}

// Draws under 40 append, those up to 74 modify and the rest delete. An empty table always appends,
// and at 30 records the append draws turn into modifies. All choices come from the one seeded
// generator, so adding, dropping or reordering a draw changes everything a seed yields afterwards.
TWorkOp TRecordWorkload::NextOp(const TWorkTable& table) {
  TWorkOp op;
  const int draw = Below(100);
  if (table.empty() || (draw < 40 && table.size() < kMostRecords)) {
    op.Kind = TWorkOp::TKind::Append;
    // The counter never goes back, not even for a unit that is rolled back, so no key is used
    // twice.
    op.Row.Name = "K" + std::to_string(++names_);
    op.Row.Notiz = Text(false, {});
    op.Row.Bild = Text(true, {});
    op.Row.Text = WideText({});
    return op;
  }
  op.RecordNo = 1 + Below(static_cast<int>(table.size()));
  // The last record now and then: its delete moves nothing.
  if (Below(5) == 0) op.RecordNo = static_cast<int32_t>(table.size());
  if (draw < 75) {
    const TWorkRow& old = table[static_cast<size_t>(op.RecordNo - 1)];
    op.Kind = TWorkOp::TKind::Modify;
    // Fields that are not redrawn keep their old values, which lets the model replace the whole
    // row.
    op.Row = old;
    // Draws again until at least one field is marked, so a modify always has something to write.
    do {
      op.NewName = Below(4) == 0;
      op.NewNotiz = Below(2) == 0;
      op.NewBild = Below(2) == 0;
      op.NewText = Below(3) == 0;
    } while (!op.NewName && !op.NewNotiz && !op.NewBild && !op.NewText);
    if (op.NewName) op.Row.Name = "K" + std::to_string(++names_);
    if (op.NewNotiz) op.Row.Notiz = Text(false, old.Notiz);
    if (op.NewBild) op.Row.Bild = Text(true, old.Bild);
    if (op.NewText) op.Row.Text = WideText(old.Text);
    return op;
  }
  op.Kind = TWorkOp::TKind::Delete;
  return op;
}

TWorkUnit TRecordWorkload::Next(const TWorkTable& table) {
  TWorkUnit unit;
  const int draw = Below(100);
  // Gives 35 in 100 single operations, 25 brackets, 25 commits and 15 rollbacks.
  unit.Kind = draw < 35   ? TWorkUnit::TKind::Single
              : draw < 60 ? TWorkUnit::TKind::Bracket
              : draw < 85 ? TWorkUnit::TKind::Commit
                          : TWorkUnit::TKind::Rollback;
  const int count = unit.Kind == TWorkUnit::TKind::Single ? 1 : 1 + Below(5);
  // Later operations of a unit see what the earlier ones did.
  TWorkTable scratch = table;
  // The operations are applied to the scratch copy even in a unit to be rolled back, since record
  // numbers must fit the table as it stands inside the unit.
  for (int i = 0; i < count; ++i) {
    unit.Ops.push_back(NextOp(scratch));
    Apply(unit.Ops.back(), scratch);
  }
  return unit;
}

// ===== the model =============================================================

void TRecordWorkload::Apply(const TWorkOp& op, TWorkTable& table) {
  switch (op.Kind) {
    case TWorkOp::TKind::Append: table.push_back(op.Row); break;
    case TWorkOp::TKind::Modify: table[static_cast<size_t>(op.RecordNo - 1)] = op.Row; break;
    case TWorkOp::TKind::Delete:
      // With records A, B, C, deleting number 1 leaves C, B. For the last record this assigns it
      // to itself before it is dropped.
      table[static_cast<size_t>(op.RecordNo - 1)] = table.back();
      table.pop_back();
      break;
  }
}

void TRecordWorkload::Apply(const TWorkUnit& unit, TWorkTable& table) {
  if (unit.Kind == TWorkUnit::TKind::Rollback) return;
  for (const TWorkOp& op : unit.Ops) Apply(op, table);
}

TWorkTable WorkTableAfter(uint64_t seed, int units) {
  TRecordWorkload workload(seed);
  TWorkTable table;
  // What is drawn depends on the table's size and values, so units have to be applied one by one
  // as they are generated.
  for (int i = 0; i < units; ++i) TRecordWorkload::Apply(workload.Next(table), table);
  return table;
}

// ===== the real table ========================================================

namespace {

int32_t RunOp(TCvdTableRelation& table, const TWorkOp& op) {
  if (op.Kind == TWorkOp::TKind::Append) {
    const int32_t r = AppendRecoveryRecord(table, op.Row.Name, op.Row.Notiz, op.Row.Bild,
                                           op.Row.Text);
    // A successful append yields a record number; it is turned into 0 so that callers can test all
    // operations alike.
    return r < 0 ? r : 0;
  }
  std::vector<uint8_t> old(table.GetRecordSize());
  // Modify and delete are handed the record as stored now, so it is read first.
  if (const int16_t r = table.ReadRecord(op.RecordNo, old.data()); r < 0) return r;
  if (op.Kind == TWorkOp::TKind::Delete) return table.DeleteRecord(old.data(), op.RecordNo);
  std::vector<uint8_t> record = old;
  if (op.NewName) table.PutStringValue(record.data(), 2, false, op.Row.Name);
  // Only marked blob fields are listed; the others keep the references copied with the old record.
  TCvdBlobDataList values;
  if (op.NewNotiz) values.push_back({kRecoveryNotiz, op.Row.Notiz, {}});
  if (op.NewBild) values.push_back({kRecoveryBild, op.Row.Bild, {}});
  if (op.NewText) values.push_back({kRecoveryText, {}, op.Row.Text});
  return table.ModifyRecord(record.data(), old.data(), op.RecordNo, values);
}

}  // namespace

int32_t RunWorkUnit(TTableSession& session, TCvdTableRelation& table, const TWorkUnit& unit) {
  const bool transaction =
      unit.Kind == TWorkUnit::TKind::Commit || unit.Kind == TWorkUnit::TKind::Rollback;
  if (unit.Kind == TWorkUnit::TKind::Single) return RunOp(table, unit.Ops.front());
  // The transaction state has to be set before the write bracket opens, and it is reset before the
  // commit or rollback below.
  if (transaction) session.Services().SetTransactionState(2);
  int32_t result = table.BeginWrite();
  const bool opened = result == 0;
  // The first failure ends the loop, and its code is what the caller gets.
  for (size_t i = 0; result == 0 && i < unit.Ops.size(); ++i) result = RunOp(table, unit.Ops[i]);
  if (transaction) {
    session.Services().SetTransactionState(0);
    if (opened) {
      // A commit unit in which an operation failed is rolled back instead. The outcome of ending
      // the transaction counts only if nothing failed earlier.
      const int16_t ended =
          unit.Kind == TWorkUnit::TKind::Commit && result == 0 ? table.CommitTransaction()
                                                               : table.Rollback();
      if (result == 0) result = ended;
    }
  }
  // The bracket is closed after failures too, but only if it was opened.
  if (opened) {
    if (const int16_t r = table.EndWrite(); r < 0 && result == 0) result = r;
  }
  return result;
}

bool ReadWorkTable(TCvdTableRelation& table, TWorkTable& rows, std::string& problem) {
  rows.clear();
  if (table.BeginRead() != 0) {
    problem = "no read bracket";
    return false;
  }
  std::vector<uint8_t> record(table.GetRecordSize());
  bool ok = true;
  for (int32_t n = 1; ok && n <= table.GetRecordCount(); ++n) {
    TWorkRow row;
    ok = table.ReadRecord(n, record.data()) == 0;
    if (ok) {
      table.GetStringValue(record.data(), 2, row.Name);
      ok = table.ReadMemoOf(record.data(), kRecoveryNotiz, row.Notiz, false, -1) == 0 &&
           table.ReadBlobOf(record.data(), kRecoveryBild, row.Bild) == 0 &&
           table.ReadWideMemoOf(record.data(), kRecoveryText, row.Text) == 0;
    }
    // The loop ends after this record, so the message names the first one that failed.
    if (!ok) problem = "record " + std::to_string(n) + " cannot be read";
    rows.push_back(std::move(row));
  }
  table.EndRead();
  return ok;
}

}  // namespace cvd::test
