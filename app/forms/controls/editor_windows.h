// The windows that show one field of the current record on their own: the
// picture window and the memo window (opened beside a form by the memo and
// picture buttons, each around one bound control) and the full-screen
// picture window (opened modally by a picture control), which steps
// through the records and runs a slide show.
//
// The picture and memo windows stay on top, free themselves when closed
// and say so through OnEditorClose first (the opening button remembers
// their bounds there). The memo window hands a typed, not yet posted text
// to the record before it goes. Ctrl+F4 closes either.
//
// The full-screen window's layout is a pure rule (FullscreenLayout) so
// that it is tested without a screen; its slide show runs on a TUiTimer
// whose clock a test may give.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/widgets/ui_timer.h"

class QAction;
class QMenu;
class QScrollArea;

namespace cvd::db {
class TDataSet;
class TDataSource;
}

namespace cvd::controls {

class TLmxControls;
class TLmxImage;
class TLmxDBMemo;

// ===== the picture and memo windows =========================================

class TLmxEditorWindow : public QWidget {
 public:
  // Parent: the window's owner (it goes with it); null for none.
  explicit TLmxEditorWindow(QWidget* parent);

  // Raised once, when the window closes, before it frees itself.
  std::function<void(TLmxEditorWindow& sender)> OnEditorClose;

 protected:
  // Watches the child's keys for Ctrl+F4.
  void PreviewKeys(QWidget& child);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Before the window goes: the memo window hands its text to the record.
  virtual void BeforeClose() {}

 private:
  bool closing_ = false;
};

class TLmxImageEditorForm : public TLmxEditorWindow {
 public:
  TLmxImageEditorForm(TLmxControls& unit, QWidget* parent);

  TLmxImage& Image() { return *image_; }
  void SetAllowExport(bool value);
  // Assigned only when it differs.
  void SetDataField(const std::string& name);
  void SetDataSource(db::TDataSource* source);

 private:
  TLmxImage* image_;
};

class TLmxMemoEditorForm : public TLmxEditorWindow {
 public:
  TLmxMemoEditorForm(TLmxControls& unit, QWidget* parent);

  TLmxDBMemo& Memo() { return *memo_; }
  void SetAllowExport(bool value);
  void SetFormatting(bool value);
  // Assigned only when it differs.
  void SetDataField(const std::string& name);
  void SetDataSource(db::TDataSource* source);

 protected:
  void BeforeClose() override;

 private:
  TLmxDBMemo* memo_;
};

// ===== the full-screen picture window ========================================

// How the full-screen image is placed: filling the client area (else at
// the top left at the picture's size, the window scrolling), stretched,
// centred.
struct TFullscreenLayout {
  bool Fill = true;
  bool AutoSize = false;
  bool Stretch = false;
  bool Center = true;
  bool operator==(const TFullscreenLayout&) const = default;
};
// A picture larger than the client area in either direction fills it
// stretched with AdjustSize, else is shown at its size from the top left;
// no picture, or one that fits, is shown centred at its size.
TFullscreenLayout FullscreenLayout(bool hasPicture, int pictureWidth, int pictureHeight, int clientWidth,
                                   int clientHeight, bool adjustSize);

enum class TFullscreenCommand { First, Prior, Next, Last, StartSlideShow, StopSlideShow, Loop, AdjustSize, None };

struct TFullscreenAction {
  const char* Name;
  const char* Caption;   // UTF-8; "-" a separator
  const char* ShortCut;  // "" for none
  TFullscreenCommand Command;
};
// The pop-up menu's items in their order.
extern const std::array<TFullscreenAction, 9> kFullscreenActions;

class TLmxFullscreenImageForm : public QDialog {
 public:
  static constexpr int kSlideShowInterval = 5000;

  // Clock: the slide show's timer (Qt's unless a test gives one; it must
  // outlive the window).
  TLmxFullscreenImageForm(TLmxControls& unit, QWidget* parent, ui::IUiClock* clock = nullptr);
  ~TLmxFullscreenImageForm() override;

  // The data set whose records are stepped through; not owned.
  db::TDataSet* DataSet = nullptr;
  // The calling control, whose picture follows the current record: its
  // picture is copied in and laid out.
  void SetPicture(TLmxImage& source);
  // -2 first, -1 prior, +1 next, +2 last; past the end with Loop checked
  // round to the other end.
  void Move(int step);
  void AdjustLayout();
  void Execute(TFullscreenCommand command);

  bool AdjustSize() const { return adjustSize_; }
  bool Loop() const;
  bool SlideShowRunning() const { return timer_.Enabled(); }
  ui::TUiTimer& SlideShowTimer() { return timer_; }
  TLmxImage& Image() { return *image_; }
  QScrollArea& ScrollArea() { return *scroll_; }
  QMenu& PopupMenu() { return *menu_; }
  QAction* Action(TFullscreenCommand command) const;
  TFullscreenLayout Layout() const { return layout_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void CloseView();
  void SetBlack(bool black);

  QScrollArea* scroll_;
  TLmxImage* image_;
  QMenu* menu_;
  std::array<QAction*, kFullscreenActions.size()> actions_{};
  QPointer<TLmxImage> source_;
  ui::TUiTimer timer_;
  TFullscreenLayout layout_;
  bool adjustSize_ = true;
};

}  // namespace cvd::controls
