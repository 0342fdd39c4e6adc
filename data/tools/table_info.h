// What the small information windows show, without the windows: the rows
// of the blob information (with its chaining into a data source's events),
// the table usage monitor (change test and list rebuild over the engine's
// usage record), the table statistics, and the key a password prompt hands
// back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/components/table.h"
#include "data/tools/blob_provider.h"
#include "engine/session/api/api_usage.h"
#include "platform/db/data_link.h"

namespace cvd::tools {

// ---- Blob information

// "Typ", "Quelle" and "Größe" of the content under Provider.
std::array<std::string, 3> BlobInfoRows(const data::TCvdBlobProvider& provider);
extern const std::array<const char*, 3> kBlobInfoLabels;

// While it lives, Refresh runs first on every data change and update of
// Source, then the handlers Source had before; it puts them back when it
// goes.
class TBlobInfoChain {
 public:
  TBlobInfoChain(db::TDataSource& source, std::function<void()> refresh);
  ~TBlobInfoChain();
  TBlobInfoChain(const TBlobInfoChain&) = delete;
  TBlobInfoChain& operator=(const TBlobInfoChain&) = delete;

 private:
  db::TDataSource& source_;
  db::TDataSource::TDataChangeEvent savedDataChange_;
  db::TDataSource::TNotifyEvent savedUpdateData_;
};

// ---- Table usage

// Whether two usage records show the same: the header's figures (not the
// slot count) and, of the first open-session-count entries, every field.
bool UsageUnchanged(const TCvdTableUsage& a, const TCvdTableUsage& b);

struct TUsageRow {
  std::string Session, SessionId, Editing, Lock;
  int Image = 0;  // 1: the window's own session
  bool Selected = false;
};
struct TUsageView {
  std::string Sessions, Locks, Updates, Waiting, WaitingUpgrade;
  bool LockRed = false;
  // Sorted by session name, as the list sorts its rows.
  std::vector<TUsageRow> Rows;
};
TUsageView BuildUsageView(const TCvdTableUsage& usage, std::uint32_t ownSessionId);

class TCvdTableUsageMonitor {
 public:
  TCvdTableUsageMonitor();
  ~TCvdTableUsageMonitor();
  // The monitor's own table takes over Table's settings.
  void SetTable(data::TCvdTable& table);
  // "Überwachung von Tabelle %s".
  std::string Caption() const { return caption_; }
  // Opens or closes the own table; starting refreshes at once.
  void SetMonitoring(bool active);
  bool Monitoring() const { return monitoring_; }
  // One tick: reads the usage; true when the view was rebuilt. A failing
  // read raises and leaves the view and the last record as they were.
  bool Refresh();
  const TUsageView& View() const { return view_; }
  data::TCvdTable& Table() { return *table_; }

 private:
  std::unique_ptr<data::TCvdTable> table_;
  std::unique_ptr<TCvdTableUsage> last_;
  TUsageView view_;
  std::string caption_;
  bool monitoring_ = false;
};

struct TUsageLabel {
  const char* Caption;
  const char* Hint;
  const char* ValueHint;
};
extern const std::array<TUsageLabel, 5> kUsageLabels;
struct TUsageColumn {
  const char* Caption;
  int Width;
  bool RightAligned;
};
extern const std::array<TUsageColumn, 4> kUsageColumns;

// ---- Table statistics

struct TStatisticRow {
  const char* Label;
  std::string Value;
};
// Pfad, Name, Felder, Satzgröße, Datensätze, Dateigröße, Tabellengröße.
std::array<TStatisticRow, 7> TableStatistics(data::TCvdTable& table);

// ---- Password prompt

// The key a prompt hands back: the password, and ";" and the key when one
// was typed.
std::u16string PromptedKey(const std::u16string& password, const std::u16string& key);

}  // namespace cvd::tools
