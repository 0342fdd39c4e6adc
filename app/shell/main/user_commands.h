// Pieces of the runtime frame's user-mode commands kept apart from the
// frame: the view a linked run asks of the window that shows it, and the
// choice of a macro to start.
#pragma once

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace cvd::data {
class TCvdTable;
}

namespace cvd::shell {

// A linked run's filter and order on the window's table for the run's
// life; the table's own come back afterwards. Empty parts change nothing.
class TLinkedView {
 public:
  TLinkedView(data::TCvdTable& table, const std::string& filter, const std::string& indexName);
  ~TLinkedView();
  TLinkedView(const TLinkedView&) = delete;
  TLinkedView& operator=(const TLinkedView&) = delete;

 private:
  data::TCvdTable& table_;
  bool filterSet_ = false, indexSet_ = false;
  std::string filter_, indexName_;
  bool filtered_ = false;
};

}  // namespace cvd::shell
