// A page control whose page change can be vetoed before it happens (Qt's
// tab widget only reports a change after the fact), with hidden pages that
// keep their place but show no tab and are skipped by the keyboard.
//
// OnChanging runs for changes the user makes (a click on a tab, the arrow
// keys on the tab bar, SelectNextPage); false keeps the current page.
// Setting the active page from the program asks no one, as on the platform.
// OnChange runs after every change of the active page.
#pragma once

#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QWidget>
#include <functional>

namespace cvd::ui {

class TVetoPageControl;

// The tab bar that asks its page control before it changes the page.
class TVetoTabBar : public QTabBar {
 public:
  explicit TVetoTabBar(TVetoPageControl* owner) : QTabBar(nullptr), owner_(owner) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TVetoPageControl* owner_;
};

class TVetoPageControl : public QWidget {
 public:
  explicit TVetoPageControl(QWidget* parent = nullptr);

  // Appends Page (taken over) with its tab caption; its index.
  int AddPage(QWidget* page, const QString& caption);
  int PageCount() const { return stack_->count(); }
  QWidget* Page(int index) const { return stack_->widget(index); }
  // The index of Page, -1 when it is none of this control's pages.
  int IndexOfPage(const QWidget* page) const { return stack_->indexOf(page); }

  // -1 when no page is visible.
  int ActivePage() const;
  // From the program: no veto. A hidden page or an index out of range is
  // refused (false).
  bool SetActivePage(int index);

  // A hidden page shows no tab; hiding the active page activates the next
  // visible one (or the one before).
  void SetPageVisible(int index, bool visible);
  bool PageVisible(int index) const { return tabs_->isTabVisible(index); }

  // The next (or previous) visible page, wrapping around, as Ctrl+Tab does;
  // false when vetoed or when there is no other visible page.
  bool SelectNextPage(bool forward);

  std::function<bool(int from, int to)> OnChanging;
  std::function<void(int index)> OnChange;

  TVetoTabBar* TabBar() const { return tabs_; }

 private:
  friend class TVetoTabBar;
  // The user asks for page To: OnChanging decides.
  bool AllowChange(int to) const;
  int NextVisible(int from, bool forward) const;

  TVetoTabBar* tabs_;
  QStackedWidget* stack_;
};

}  // namespace cvd::ui
