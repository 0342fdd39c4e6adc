// The picture and memo windows and the full-screen picture window.
#include "app/forms/controls/editor_windows.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/memo.h"
#include "platform/db/dataset.h"
#include "platform/ui/core/application.h"
#include "platform/ui/dbaware/field_binding.h"

namespace cvd::controls {

// ===== the picture and memo windows =========================================

TLmxEditorWindow::TLmxEditorWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
  // Qt deletes the window after an accepted close, so it has to be created with new, and any
  // pointer a caller keeps must be dropped by the time OnEditorClose has run.
  setAttribute(Qt::WA_DeleteOnClose);
  setLayout(new QVBoxLayout);
  layout()->setContentsMargins(0, 0, 0, 0);
  resize(400, 300);
}

// The zero layout margins let the child fill the whole window. Adding it to the layout also makes
// the window its Qt parent, so the child is deleted together with the window.
void TLmxEditorWindow::PreviewKeys(QWidget& child) {
  child.installEventFilter(this);
  layout()->addWidget(&child);
}

bool TLmxEditorWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Acts on the release of F4, so Ctrl must still be held at that moment. close() only schedules
    // the deletion, which leaves window and child alive until the filter has returned; returning
    // true keeps the release from the child.
    if (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::ControlModifier)) {
      close();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// closing_ is set before the hooks run, so a second close event, even one caused by the handler,
// cannot run them twice. BeforeClose comes ahead of OnEditorClose so that the handler already
// finds the text handed over.
void TLmxEditorWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (closing_) return;
  closing_ = true;
  BeforeClose();
  // A copy: the handler may be the last thing that knows this window.
  if (const auto handler = OnEditorClose) handler(*this);
}

TLmxImageEditorForm::TLmxImageEditorForm(TLmxControls& unit, QWidget* parent) : TLmxEditorWindow(parent) {
  setObjectName(QStringLiteral("LmxImageEditorForm"));
  TControlCreateArgs args{unit};
  args.Owner = this;
  args.Parent = this;
  image_ = new TLmxImage(args);
  image_->setObjectName(QStringLiteral("Image"));
  image_->SetFrameType(ftNone);
  PreviewKeys(*image_);
}

void TLmxImageEditorForm::SetAllowExport(bool value) { image_->SetAllowExport(value); }

void TLmxImageEditorForm::SetDataField(const std::string& name) {
  if (image_->DataField() != name) image_->SetDataField(name);
}

void TLmxImageEditorForm::SetDataSource(db::TDataSource* source) { image_->SetDataSource(source); }

TLmxMemoEditorForm::TLmxMemoEditorForm(TLmxControls& unit, QWidget* parent) : TLmxEditorWindow(parent) {
  setObjectName(QStringLiteral("LmxMemoEditorForm"));
  TControlCreateArgs args{unit};
  args.Owner = this;
  args.Parent = this;
  memo_ = new TLmxDBMemo(args);
  memo_->setObjectName(QStringLiteral("Memo"));
  memo_->SetFrameType(ftNone);
  // Return and Tab both go into the text: the memo is the only control in this window, so Tab has
  // no other field to move to.
  memo_->SetWantReturns(true);
  memo_->setTabChangesFocus(false);
  PreviewKeys(*memo_);
}

void TLmxMemoEditorForm::SetAllowExport(bool value) { memo_->SetAllowExport(value); }
void TLmxMemoEditorForm::SetFormatting(bool value) { memo_->SetFormatting(value); }

void TLmxMemoEditorForm::SetDataField(const std::string& name) {
  if (memo_->DataField() != name) memo_->SetDataField(name);
}

void TLmxMemoEditorForm::SetDataSource(db::TDataSource* source) { memo_->SetDataSource(source); }

// Called from closeEvent while the memo still exists. Without a binding or a data source there is
// no record to write to, and the text is simply dropped with the window.
void TLmxMemoEditorForm::BeforeClose() {
  // What was typed reaches the record buffer; posting stays the form's.
  if (memo_->Binding() != nullptr && memo_->Binding()->DataSource() != nullptr) memo_->UpdateRecord();
}

// ===== the full-screen picture window ========================================

TFullscreenLayout FullscreenLayout(bool hasPicture, int pictureWidth, int pictureHeight, int clientWidth,
                                   int clientHeight, bool adjustSize) {
  // The comparison is strict, so a picture exactly as large as the client area counts as fitting.
  // A 1000x500 picture in an 800x600 area is larger by its width alone: with adjustSize it is
  // stretched, without it the window scrolls.
  const bool larger = hasPicture && (pictureWidth > clientWidth || pictureHeight > clientHeight);
  // The values are positional, in the order Fill, AutoSize, Stretch, Center; reordering the
  // struct's fields would silently change all three results.
  if (!larger) return {true, false, false, true};
  if (adjustSize) return {true, false, true, true};
  return {false, true, false, false};
}

// The row index is shared with actions_, where the constructor stores the menu action of row i at
// place i. The separator row has no action, so its place stays null. Captions are decoded as
// UTF-8, names and shortcuts as Latin-1.
const std::array<TFullscreenAction, 9> kFullscreenActions = {{
    {"ActionMoveFirst", "Erstes Bild", "Home", TFullscreenCommand::First},
    {"ActionMovePrior", "Vorheriges Bild", "PgUp", TFullscreenCommand::Prior},
    {"ActionMoveNext", "Nächstes Bild", "PgDown", TFullscreenCommand::Next},
    {"ActionMoveLast", "Letztes Bild", "End", TFullscreenCommand::Last},
    {"", "-", "", TFullscreenCommand::None},
    {"ActionStartSlideShow", "Diashow starten", "", TFullscreenCommand::StartSlideShow},
    {"ActionStopSlideShow", "Diashow stoppen", "", TFullscreenCommand::StopSlideShow},
    {"ActionLoop", "Wiederholen", "", TFullscreenCommand::Loop},
    {"ActionAdjustSize", "Größe &anpassen", "", TFullscreenCommand::AdjustSize},
}};

TLmxFullscreenImageForm::TLmxFullscreenImageForm(TLmxControls& unit, QWidget* parent, ui::IUiClock* clock)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), timer_(clock) {
  setObjectName(QStringLiteral("LmxFullscreenImageForm"));
  setWindowTitle(QStringLiteral("Image View"));
  setWindowState(Qt::WindowMaximized);
  setLayout(new QVBoxLayout);
  layout()->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setBackgroundRole(QPalette::Base);
  // Neither the scroll area nor the image takes the focus, so keys arrive in keyPressEvent of the
  // window. A focused scroll area would use PgUp and PgDown for scrolling instead of stepping
  // through the records.
  scroll_->setFocusPolicy(Qt::NoFocus);
  layout()->addWidget(scroll_);
  TControlCreateArgs args{unit};
  args.Owner = this;
  args.Parent = scroll_;
  image_ = new TLmxImage(args);
  image_->setObjectName(QStringLiteral("Image"));
  image_->SetFrameType(ftNone);
  image_->setFocusPolicy(Qt::NoFocus);
  image_->SetOnClick([this](ILmxMaskControl&) { CloseView(); });
  // The scroll area takes ownership of the image here. The resizable setting is only a start
  // value; AdjustLayout sets it anew for each picture.
  scroll_->setWidget(image_);
  scroll_->setWidgetResizable(true);

  menu_ = new QMenu(this);
  for (size_t i = 0; i < kFullscreenActions.size(); ++i) {
    const TFullscreenAction& a = kFullscreenActions[i];
    if (a.Command == TFullscreenCommand::None) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromUtf8(a.Caption));
    action->setObjectName(QString::fromLatin1(a.Name));
    if (*a.ShortCut) action->setShortcut(QKeySequence(QString::fromLatin1(a.ShortCut)));
    // Both checkable items start ticked. For AdjustSize this must agree with the initial value of
    // adjustSize_, which is true.
    const bool checked = a.Command == TFullscreenCommand::Loop || a.Command == TFullscreenCommand::AdjustSize;
    action->setCheckable(checked);
    action->setChecked(checked);
    const TFullscreenCommand command = a.Command;
    // Only triggered is connected, and setChecked does not emit it, so ticking an item from code
    // never runs Execute.
    connect(action, &QAction::triggered, this, [this, command] { Execute(command); });
    actions_[i] = action;
  }
  timer_.SetInterval(kSlideShowInterval);
  timer_.SetEnabled(false);
  timer_.SetOnTimer([this] {
    // A slow step never overlaps the next tick.
    timer_.SetEnabled(false);
    Move(1);
    timer_.SetEnabled(true);
  });
  // Comes last because it colours the scroll area's viewport and the image, which must exist by
  // then.
  SetBlack(false);
}

// The timer's callback moves the data set and repaints this window, so it is stopped before any
// member or child goes.
TLmxFullscreenImageForm::~TLmxFullscreenImageForm() { timer_.SetEnabled(false); }

// Finds the row by its command and returns the action at the same index; the separator's command
// gives null. Loop() and Execute use the result unchecked, so the table must keep its Loop and
// AdjustSize rows.
QAction* TLmxFullscreenImageForm::Action(TFullscreenCommand command) const {
  for (size_t i = 0; i < kFullscreenActions.size(); ++i)
    if (kFullscreenActions[i].Command == command) return actions_[i];
  return nullptr;
}

// There is no field behind this: the tick of the menu item is the state itself, which is why
// Execute has nothing to do for Loop.
bool TLmxFullscreenImageForm::Loop() const { return Action(TFullscreenCommand::Loop)->isChecked(); }

void TLmxFullscreenImageForm::SetPicture(TLmxImage& source) {
  // Kept as a QPointer, which turns null when the calling control is destroyed. Move then leaves
  // the last picture standing.
  source_ = &source;
  image_->ShowPicture(source.Picture());
  AdjustLayout();
}

// The menu, the keys and the slide show all come through here. Without an active data set nothing
// moves, but the picture is still fetched again and laid out.
void TLmxFullscreenImageForm::Move(int step) {
  if (DataSet != nullptr && DataSet->Active()) {
    ui::TBusyCursor busy;
    switch (step) {
      case -2: DataSet->First(); break;
      case 2: DataSet->Last(); break;
      case 1:
        // The end is tested before the step: with Loop ticked, a call that finds Eof already set
        // goes to the first record, and any other call does a plain Next. Prior and Bof mirror
        // this.
        if (DataSet->Eof() && Loop()) DataSet->First();
        else DataSet->Next();
        break;
      case -1:
        if (DataSet->Bof() && Loop()) DataSet->Last();
        else DataSet->Prior();
        break;
      default: break;
    }
  }
  // Read only after the data set has moved, since the picture is taken from the calling control
  // and that control follows the current record.
  if (source_) image_->ShowPicture(source_->Picture());
  AdjustLayout();
}

void TLmxFullscreenImageForm::AdjustLayout() {
  const image::TPicture& picture = image_->Picture();
  // Takes the larger of viewport and scroll area, so visible scroll bars do not shrink the
  // measure. With a 1000x800 area and a 985x785 viewport the result is 1000x800; a 990 wide
  // picture is thus judged the same with or without bars.
  const QSize client = scroll_->viewport()->size().expandedTo(scroll_->size());
  layout_ = FullscreenLayout(!picture.Raster.Empty(), picture.Raster.Width, picture.Raster.Height, client.width(),
                             client.height(), adjustSize_);
  image_->SetShowMode(layout_.Stretch ? ismStretch : ismNormal);
  image_->SetCentered(layout_.Center);
  // Must precede the resize below: while the scroll area is resizable it sets the image's size
  // itself and would override it.
  scroll_->setWidgetResizable(layout_.Fill);
  if (layout_.AutoSize) {
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The extra pixel makes room for the one-pixel margin at the left and top: a 1200x900 picture
    // gets a 1201x901 widget, whose contents are again 1200x900.
    image_->resize(picture.Raster.Width + 1, picture.Raster.Height + 1);
    image_->setContentsMargins(1, 1, 0, 0);
  } else {
    // Removes the margin that an earlier picture shown at its own size may have left.
    image_->setContentsMargins(0, 0, 0, 0);
  }
}

void TLmxFullscreenImageForm::Execute(TFullscreenCommand command) {
  switch (command) {
    case TFullscreenCommand::First: Move(-2); break;
    case TFullscreenCommand::Prior: Move(-1); break;
    case TFullscreenCommand::Next: Move(1); break;
    case TFullscreenCommand::Last: Move(2); break;
    case TFullscreenCommand::StartSlideShow:
      SetBlack(true);
      timer_.SetEnabled(true);
      break;
    case TFullscreenCommand::StopSlideShow:
      SetBlack(false);
      timer_.SetEnabled(false);
      break;
    case TFullscreenCommand::Loop: break;  // the action ticks itself
    case TFullscreenCommand::AdjustSize: {
      ui::TBusyCursor busy;
      // adjustSize_ is the state and the tick follows it. A menu click has already toggled the
      // tick, so setChecked changes nothing then; a call from code needs it to keep both in step.
      adjustSize_ = !adjustSize_;
      Action(TFullscreenCommand::AdjustSize)->setChecked(adjustSize_);
      AdjustLayout();
      break;
    }
    case TFullscreenCommand::None: break;
  }
}

// Colours the window, the viewport and the image alike, as each covers the one behind it. Both
// palette roles are set because a widget may fill itself with either, and the light colour is read
// from the application's palette on each call.
void TLmxFullscreenImageForm::SetBlack(bool black) {
  for (QWidget* w : {static_cast<QWidget*>(this), scroll_->viewport(), static_cast<QWidget*>(image_)}) {
    QPalette palette = w->palette();
    const QColor colour = black ? QColor(Qt::black) : QApplication::palette().color(QPalette::Base);
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    w->setPalette(palette);
    w->setAutoFillBackground(true);
  }
}

// reject() only hides the dialog, so the timer has to be stopped here or it would go on moving the
// data set. The colours are reset so that a window shown again does not start black.
void TLmxFullscreenImageForm::CloseView() {
  timer_.SetEnabled(false);
  SetBlack(false);
  reject();
}

void TLmxFullscreenImageForm::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_PageUp: Move(-1); return;
    case Qt::Key_PageDown: Move(1); return;
    case Qt::Key_End: Move(2); return;
    case Qt::Key_Home: Move(-2); return;
    // Any other key that gets here closes the view, Escape included. The base class is not called,
    // so the dialog's own key handling does not apply.
    default: CloseView();
  }
}

void TLmxFullscreenImageForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Whether a picture counts as larger depends on the window's size, so the layout is decided
  // again after each resize.
  AdjustLayout();
}

void TLmxFullscreenImageForm::contextMenuEvent(QContextMenuEvent* event) {
  menu_->popup(event->globalPos());
}

}  // namespace cvd::controls
