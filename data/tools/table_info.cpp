/*
 * Turns engine and component state into display text for table and blob information windows: blob
 * details, live table usage, table statistics and the key text built from a password prompt. The
 * usage monitor works on a table component of its own; each refresh takes a new snapshot, compares
 * it with the last one and rebuilds the view only when they differ. The monitor needs its table
 * set before monitoring is switched on. The blob part hooks into a data source's events for as
 * long as its chain object lives.
 */
#include "data/tools/table_info.h"

#include <algorithm>

#include "data/components/database.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/db/db_errors.h"

namespace cvd::tools {

// The literal is split after \xDF because a hex escape takes in every hex digit that follows, and
// the "e" would become part of it.
const std::array<const char*, 3> kBlobInfoLabels = {"Typ", "Quelle", "Gr\xF6\xDF" "e"};

const std::array<TUsageLabel, 5> kUsageLabels = {{
    {"Sitzungen", "Anzahl der Sitzungen, die diese Tabelle benutzen.", "Number of sessions currenly using this table"},
    {"Sperren", "Anzahl der Lesesperren auf die Tabelle, bei -1 existiert eine Schreibsperre.",
     "Number of read locks on the table, if -1 write lock exists"},
    {"\xC4nderungen", "Anzahl der \xC4nderungen in der Tabelle seit dem \xD6" "ffnen durch die erste Sitzung.",
     "Number of updates to the table since first session opened it"},
    {"Wartende Sitzungen", "Anzahl der Sitzungen, die darauf warten eine Sperre einzurichten",
     "Number of sessions waiting to lock the table"},
    {"Wartende Sitzungen", "Anzahl der Sitzungen, die darauf warten eine Sperre hochzustufen",
     "Number of sessions waiting to upgrade lock"},
}};

const std::array<TUsageColumn, 4> kUsageColumns = {{
    {"Sitzung", 230, false},
    {"Sitzung Id", 100, false},
    {"Editierte Datens\xE4tze", 110, true},
    {"Sperren", 110, true},
}};

// ----------------------------------------------------------------------------
// Blob information

std::array<std::string, 3> BlobInfoRows(const data::TCvdBlobProvider& provider) {
  std::array<std::string, 3> rows;
  rows[0] = provider.Description;
  const image::TPicture* picture = provider.Picture();
  // The source row stays empty without a picture or with an empty raster; the size row likewise
  // stays empty unless the size is above 0.
  if (picture != nullptr && !picture->Raster.Empty())
    rows[1] = provider.IsEmbedded() ? "Eingebettet" : provider.LinkedFileName;
  if (provider.Size > 0) rows[2] = db::Format("%d Byte", {static_cast<std::int64_t>(provider.Size)});
  return rows;
}

// Copies both handlers before replacing them, so the old ones still run, after refresh. The source
// must outlive this object, and several chains on one source must be destroyed in reverse order of
// creation, since each puts back what it found.
TBlobInfoChain::TBlobInfoChain(db::TDataSource& source, std::function<void()> refresh)
    : source_(source), savedDataChange_(source.OnDataChange), savedUpdateData_(source.OnUpdateData) {
  source.OnDataChange = [refresh, saved = savedDataChange_](db::TDataSource& sender, db::TField* field) {
    refresh();
    if (saved) saved(sender, field);
  };
  source.OnUpdateData = [refresh, saved = savedUpdateData_](db::TDataSource& sender) {
    refresh();
    if (saved) saved(sender);
  };
}

TBlobInfoChain::~TBlobInfoChain() {
  source_.OnDataChange = savedDataChange_;
  source_.OnUpdateData = savedUpdateData_;
}

// ----------------------------------------------------------------------------
// Table usage

bool UsageUnchanged(const TCvdTableUsage& a, const TCvdTableUsage& b) {
  // Compares the cheap counters first and the session entries only when all of them match.
  if (a.OpenSessions != b.OpenSessions || a.LockCount != b.LockCount || a.Waiting != b.Waiting ||
      a.WaitingWriters != b.WaitingWriters || a.ChangeCounter != b.ChangeCounter)
    return false;
  const int count = std::clamp<int>(a.OpenSessions, 0, static_cast<int>(kTableUsageEntries));
  for (int i = 0; i < count; ++i)
    if (!(a.Entries[static_cast<size_t>(i)] == b.Entries[static_cast<size_t>(i)])) return false;
  return true;
}

namespace {

// A negative count stands for a write lock: -1 gives "Table lock", 0 gives "0" and 3 gives "3".
std::string LockText(std::int32_t value) { return value < 0 ? "Table lock" : std::to_string(value); }

}  // namespace

TUsageView BuildUsageView(const TCvdTableUsage& usage, std::uint32_t ownSessionId) {
  TUsageView view;
  view.Sessions = std::to_string(usage.OpenSessions);
  view.Locks = LockText(usage.LockCount);
  view.LockRed = usage.LockCount < 0;
  view.Updates = std::to_string(usage.ChangeCounter);
  view.Waiting = std::to_string(usage.Waiting);
  view.WaitingUpgrade = std::to_string(usage.WaitingWriters);
  // The clamp keeps the loop inside the fixed entry array whatever count the engine reports.
  const int count = std::clamp<int>(usage.SessionCount, 0, static_cast<int>(kTableUsageEntries));
  for (int i = 0; i < count; ++i) {
    const TCvdTableUsageEntry& e = usage.Entries[static_cast<size_t>(i)];
    // Free slots can lie between used ones, so they are skipped rather than ending the loop.
    if (!e.InUse) continue;
    TUsageRow row;
    row.Session = e.UserName;
    row.SessionId = std::to_string(e.SessionId);
    row.Editing = std::to_string(e.RecordNo);
    row.Lock = LockText(e.Level);
    // The caller's own session gets image 1 and is the row preselected.
    row.Image = e.SessionId == ownSessionId ? 1 : 0;
    row.Selected = row.Image == 1;
    view.Rows.push_back(row);
  }
  // Sorted by user name; a stable sort keeps sessions of the same name in slot order.
  std::stable_sort(view.Rows.begin(), view.Rows.end(),
                   [](const TUsageRow& x, const TUsageRow& y) { return x.Session < y.Session; });
  return view;
}

TCvdTableUsageMonitor::TCvdTableUsageMonitor()
    : table_(std::make_unique<data::TCvdTable>()), last_(std::make_unique<TCvdTableUsage>()) {}

TCvdTableUsageMonitor::~TCvdTableUsageMonitor() {
  if (table_->Active()) table_->Close();
}

void TCvdTableUsageMonitor::SetTable(data::TCvdTable& table) {
  table_->Assign(table);
  table_->SetDatabaseName(table.DatabaseName());
  std::string name = table.TableName();
  // The directory goes first, so that a dot in a folder name cannot cut the text:
  // "v1.2\kunden.dat" becomes "kunden.dat", then "kunden". Only the last extension is removed.
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  caption_ = db::Format("\xDC" "berwachung von Tabelle %s", {name});
}

void TCvdTableUsageMonitor::SetMonitoring(bool active) {
  if (active == monitoring_) return;
  if (active) {
    table_->Open();
    // Set only after Open has returned, so a failed open leaves monitoring off and the call can be
    // repeated.
    monitoring_ = true;
    Refresh();
  } else {
    table_->Close();
    monitoring_ = false;
  }
}

bool TCvdTableUsageMonitor::Refresh() {
  auto usage = std::make_unique<TCvdTableUsage>();
  table_->GetTableUsage(*usage);
  // False tells the caller that the view is as before and needs no redraw.
  if (UsageUnchanged(*usage, *last_)) return false;
  view_ = BuildUsageView(*usage, static_cast<std::uint32_t>(table_->GetDatabase().SessionId));
  last_ = std::move(usage);
  return true;
}

// ----------------------------------------------------------------------------
// Statistics

std::array<TStatisticRow, 7> TableStatistics(data::TCvdTable& table) {
  // Zeroed first, because without an open cursor nothing fills it and the decoder still reads it.
  std::array<std::uint8_t, kTableStatisticsSize> record{};
  if (table.CursorHandle > 0) CvdEng::GetTableStatistics(CvdEng::GetCursorTable(table.CursorHandle), record.data());
  const TCvdTableStatistics s = DecodeTableStatistics(record);
  return {{{"Pfad", table.GetTableFileName()},
           {"Name", table.GetBaseTableName()},
           {"Felder", std::to_string(s.ColumnCount)},
           {"Satzgr\xF6\xDF" "e (Bytes)", std::to_string(s.RecordSize)},
           {"Datens\xE4tze", std::to_string(s.RecordCount)},
           {"Dateigr\xF6\xDF" "e (KB)", std::to_string(s.DataFileKB)},
           {"Tabellengr\xF6\xDF" "e (KB)", std::to_string(s.TotalKB)}}};
}

// ----------------------------------------------------------------------------
// Password

std::u16string PromptedKey(const std::u16string& password, const std::u16string& key) {
  // Joins the parts as "password;code": "abc" with "7" gives "abc;7", and "abc" with an empty key
  // stays "abc", without a separator.
  return key.empty() ? password : password + u";" + key;
}

}  // namespace cvd::tools
