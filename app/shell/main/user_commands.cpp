#include "app/shell/main/user_commands.h"

#include <QtWidgets/QListWidget>

#include "app/dialogs/small_dialogs.h"
#include "data/components/table.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/modal_loop.h"

namespace cvd::shell {

TLinkedView::TLinkedView(data::TCvdTable& table, const std::string& filter, const std::string& indexName)
    : table_(table), filter_(table.Filter()), indexName_(table.IndexName()), filtered_(table.Filtered()) {
  if (!indexName.empty()) {
    table_.SetIndexName(indexName);
    indexSet_ = true;
  }
  if (!filter.empty()) {
    table_.SetFilter(filter);
    filterSet_ = true;
    table_.SetFiltered(true);
  }
}

TLinkedView::~TLinkedView() {
  // The window may have closed its table meanwhile; what failed to come
  // back leaves the run's view, never the run unended.
  try {
    if (filterSet_) {
      table_.SetFiltered(filtered_);
      table_.SetFilter(filter_);
    }
    if (indexSet_) table_.SetIndexName(indexName_);
  } catch (const std::exception&) {
  }
}

}  // namespace cvd::shell
