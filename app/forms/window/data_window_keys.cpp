// The data window's keys and control events, handed to the presenter's key rules.
#include "app/forms/window/data_window.h"
#include "app/forms/window/data_window_parts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/forms/window/calc_fields.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/model/form/field_io.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/window/window_modes.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/language/objects/script_objects.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/scripting/scripting.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/modal_loop.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::window {

// ----- keys -----------------------------------------------------------------------

namespace {

// The key as the presenter sees it.
TKeyStroke KeyStrokeOf(const QKeyEvent& event) {
  // Only the modifiers and the key group leave this function. A key that no branch below
  // recognises keeps the default Key of a new TKeyStroke, with its modifiers filled in.
  TKeyStroke key;
  key.Ctrl = event.modifiers() & Qt::ControlModifier;
  key.Shift = event.modifiers() & Qt::ShiftModifier;
  key.Alt = event.modifiers() & Qt::AltModifier;
  const int code = event.key();
  switch (code) {
    // The main Return key and the keypad's Enter become one key here, so the presenter's rules
    // can't tell them apart.
    case Qt::Key_Return:
    case Qt::Key_Enter: key.Key = TKey::Enter; break;
    case Qt::Key_Escape: key.Key = TKey::Escape; break;
    case Qt::Key_Tab: key.Key = TKey::Tab; break;
    // Qt reports Shift+Tab as a key code of its own, so backward tabbing needs its own case
    // besides Tab.
    case Qt::Key_Backtab: key.Key = TKey::Backtab; break;
    case Qt::Key_Backspace: key.Key = TKey::Backspace; break;
    case Qt::Key_Delete: key.Key = TKey::Delete; break;
    case Qt::Key_Insert: key.Key = TKey::Insert; break;
    case Qt::Key_Home: key.Key = TKey::Home; break;
    case Qt::Key_End: key.Key = TKey::End; break;
    case Qt::Key_PageUp: key.Key = TKey::PageUp; break;
    case Qt::Key_PageDown: key.Key = TKey::PageDown; break;
    case Qt::Key_F3: key.Key = TKey::F3; break;
    case Qt::Key_F4: key.Key = TKey::F4; break;
    case Qt::Key_F5: key.Key = TKey::F5; break;
    case Qt::Key_F7: key.Key = TKey::F7; break;
    case Qt::Key_F8: key.Key = TKey::F8; break;
    // A modifier pressed alone still produces a key event. It gets its own kind so that holding
    // Ctrl before a shortcut isn't taken for typing.
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt: key.Key = TKey::Modifier; break;
    default:
      if (code >= Qt::Key_A && code <= Qt::Key_Z) {
        key.Key = TKey::Character;
        // Qt's codes for A to Z equal the ASCII capitals, so Letter is a capital whether or not
        // Shift is down: a typed "c" has the code 0x43 and gives 'C'. Case has to be read from
        // Shift.
        key.Letter = static_cast<char>(code);
      } else if (code == Qt::Key_Adiaeresis) {
        key.Key = TKey::Character;
        // The letter is held as a single ANSI byte, where 0xC4 is the capital A umlaut, to fit the
        // char that Letter uses for A to Z.
        key.Letter = '\xC4';
      } else if (!event.text().isEmpty() && event.text().at(0).isPrint()) {
        // Digits, punctuation and other printable signs count as typing but leave Letter at its
        // default: "5" gives Character without a letter. Keys whose text is empty or a control
        // code don't get here.
        key.Key = TKey::Character;
      }
  }
  return key;
}

}  // namespace

// The order of the tests decides who owns the key: the design sink of an embedded window first,
// then the plain leave rules of a window without a controller, and last the presenter. True tells
// the callers to stop the event; false lets it travel on to the control.
bool TDataWindowKeys::FormKeyDown(QKeyEvent& event) {
  if (w_.embedded_ && w_.Frame.DesignKeySink != nullptr)
    return w_.Frame.DesignKeySink->DesignKeyDown(event);
  if (!w_.controller_) return ControlKeyDown(event);
  QWidget* focus = QApplication::focusWidget();
  // The grid the focus is in works on its own data set.
  TDataWindowGrids::TGridLink* grid = w_.Grids().GridOf(focus);
  TKeyPlace place;
  place.InFormControl = w_.Form().GetActiveMaskControl() != nullptr;
  // A grid counts as a place of its own only when it has its own controller; in other grids the
  // key works on the window's records. The grid effects below use grid and its controller without
  // testing them, so they rely on this flag covering both.
  place.InGrid = grid != nullptr && grid->Controller;
  place.InMemo =
      qobject_cast<QPlainTextEdit*>(focus) != nullptr || qobject_cast<QTextEdit*>(focus) != nullptr;
  // The presenter only decides; the switch below carries the decision out. It is given the key,
  // the place of the focus and the current record facts, so whatever a new key rule depends on has
  // to be in one of these three.
  const TKeyOutcome outcome = w_.Presenter().Key(KeyStrokeOf(event), place, w_.records_->Facts());
  switch (outcome.Effect) {
    case TKeyEffect::NextControl: w_.focusNextChild(); return true;
    case TKeyEffect::Swallow: return true;
    case TKeyEffect::DeleteGridRecord:
      grid->Controller->DeleteCurrent(true);
      // The window's status bar and actions are refreshed by hand here, after the grid's own
      // controller has deleted its record.
      w_.Commands().UpdateStatusBar();
      w_.Commands().UpdateActions();
      return true;
    case TKeyEffect::GridFirst: grid->Controller->Go(gcFirst); return true;
    case TKeyEffect::GridLast: grid->Controller->Go(gcLast); return true;
    case TKeyEffect::First: w_.records_->Navigate(gcFirst); return true;
    case TKeyEffect::Last: w_.records_->Navigate(gcLast); return true;
    // A command's key reaches its action through the action's shortcut;
    // typing takes the record for editing in BeginRecordEdit.
    default: return false;
  }
}

bool TDataWindowKeys::BeginRecordEdit(const QKeyEvent& key) {
  // Without records there is nothing to take for editing, so the key passes. Otherwise the
  // presenter gets the same translated key as in FormKeyDown and may refuse it.
  return !w_.records_ || w_.Presenter().TakeRecordForEdit(KeyStrokeOf(key));
}

void TLmxDataWindow::contextMenuEvent(QContextMenuEvent* event) {
  Commands().resource_.PopupMenuNavigation->popup(event->globalPos());
  event->accept();
}

void TLmxDataWindow::keyPressEvent(QKeyEvent* event) {
  // Keys that reach the window itself go through the same rules as those filtered from its
  // controls. The base class sees only what the rules leave.
  if (Keys().FormKeyDown(*event)) {
    event->accept();
    return;
  }
  app::TLmxStandardForm::keyPressEvent(event);
}

bool TLmxDataWindow::eventFilter(QObject* watched, QEvent* event) {
  // The form sees the keys of its controls first.
  if (event->type() == QEvent::KeyPress && watched != Commands().resource_.DataWndStatusBar) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Returning true ends the event here, so a key taken by the form never reaches the control
    // that has the focus.
    if (Keys().FormKeyDown(*key)) {
      key->accept();
      return true;
    }
    // This comes after FormKeyDown, so only keys the form did not take can start an edit. When the
    // record refuses, the key is swallowed; otherwise the control would show text that the record
    // did not accept.
    if (!Keys().BeginRecordEdit(*key)) {
      key->accept();
      return true;
    }
  }
  // The status bar's hint follows the panel under the mouse.
  if (watched == Commands().resource_.DataWndStatusBar && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    int panel = 0;
    // The last panel that starts at or left of the mouse wins. With left edges at 0, 100 and 250
    // and the mouse at 120, panels 0 and 1 match and panel 1 is kept. Null entries are passed
    // over, and panel 0 is the fallback.
    for (size_t i = 0; i < Commands().resource_.StatusPanels.size(); ++i)
      if (Commands().resource_.StatusPanels[i] != nullptr &&
          Commands().resource_.StatusPanels[i]->geometry().left() <= help->pos().x())
        panel = static_cast<int>(i);
    // The text is set before the event goes on to the base class, so the tip about to appear can
    // already use it.
    Commands().resource_.DataWndStatusBar->setToolTip(StatusPanelHint(panel));
  }
  return app::TLmxStandardForm::eventFilter(watched, event);
}


// ----- control events -------------------------------------------------------------

void TDataWindowKeys::ControlEnter(ILmxMaskControl& control) {
  // The control is remembered as last active in every mode, even when only browsing; the enter
  // procedure further down runs only while editing or appending.
  w_.Form().SetLastActive(&control);
  if (auto* edit = qobject_cast<QLineEdit*>(&control.Widget())) edit->selectAll();
  if (!w_.State().EditMode && !w_.State().AppendMode) return;
  // The lookup table and key are cleared before the enter procedure runs, so it starts without the
  // values of an earlier control.
  w_.Links().LookupTable.clear();
  w_.Links().LookupKey.clear();
  w_.RunMacro(control.GetOnEnterAction());
}

void TDataWindowKeys::ControlExit(ILmxMaskControl& control) {
  // When only browsing, a control may be left without checks or an exit procedure. The tab target
  // and navigation key are still dropped, so they can't steer a later exit.
  if (!w_.State().EditMode && !w_.State().AppendMode) {
    w_.Pages().TabTarget.Clear();
    w_.State().NavigationKey = 0;
    return;
  }
  bool left = false;
  try {
    // The order matters: the check comes first, and only a control that may be left runs its exit
    // procedure. Enable states and formulas follow because that procedure may change what they
    // depend on, and the focus moves last, when the next control's state is settled.
    left = w_.Rules().ControlCanLeave(control);
    if (left) {
      w_.RunMacro(control.GetOnExitAction());
      w_.Rules().UpdateEnableStates();
      w_.Form().RecalcFormulas();
      if (w_.State().NavigationKey == 3) {
        w_.Pages().MoveByEnter(control);
        // The key is used up once the move is made, so the next exit doesn't repeat it.
        w_.State().NavigationKey = 0;
      } else if (ILmxMaskControl* next = w_.Pages().NextTabTarget(control);
                 next != nullptr && next->Widget().isVisible()) {
        next->Widget().setFocus();
      }
    }
  } catch (const std::exception&) {
    // The exit processing failed: the user stays in the control.
    left = false;
  }
  // The focus change is still under way, so the control is focused again from a zero timer, after
  // the current event is done. The QPointer covers a control deleted in the meantime, and with the
  // window as context the timer does nothing once the window is gone.
  if (!left) {
    QPointer<QWidget> widget(&control.Widget());
    QTimer::singleShot(0, &w_, [widget] {
      if (widget) widget->setFocus();
    });
  }
  w_.Pages().TabTarget.Clear();
}

// Without a data set: only how the control is left.
bool TDataWindowKeys::ControlKeyDown(QKeyEvent& event) {
  QWidget* focus = QApplication::focusWidget();
  const bool inMemo =
      qobject_cast<QPlainTextEdit*>(focus) != nullptr || qobject_cast<QTextEdit*>(focus) != nullptr;
  const TLeaveKey leave = LeaveKeyOf(KeyStrokeOf(event), w_.Form().GetActiveMaskControl() != nullptr,
                                     inMemo, w_.State().NavigationKey);
  // The new navigation state is stored even when the key is not taken, because the next key's
  // evaluation starts from it.
  w_.State().NavigationKey = leave.NavigationKey;
  if (!leave.NextControl) return false;
  w_.focusNextChild();
  return true;
}

}  // namespace cvd::window
