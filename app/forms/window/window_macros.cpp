/*
 * Turns clicks, timer ticks, commands and IPC calls into runs of the form's procedures.
 * HookControl installs the handlers; a macro click is posted to the sink, comes back through
 * ControlMessage and, like a tick, a list item or an IPC Execute, ends in RunMacro, which hands
 * the name to OnRunMacro or to the window. References of the URL kind and IPC requests take
 * another path: their text is evaluated as an expression against the record the window shows. The
 * hooked handlers hold a pointer to this object, so it must outlive them or be unhooked first.
 */
#include "app/forms/window/window_macros.h"

#include <QtCore/QEvent>
#include <algorithm>
#include <cctype>

#include "app/forms/controls/button.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/timer.h"
#include "app/forms/window/data_window.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "modules/scripting/scripting.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/core/shell.h"

namespace cvd::window {

namespace {

// The module's tables for an expression of the window's record: the
// table's cursor may stand where the data set read ahead, so it is put on
// the record the window shows.
void PrepareEvaluation(TLmxDataWindow& window) {
  window.Script().PrepareModuleTables();
  // Without an open, non-empty data set there is no shown record to move the cursor to, so the
  // expression is evaluated with the module tables alone.
  if (data::TCvdTable* shown = window.DataSet(); shown != nullptr && shown->Active() && !shown->IsEmpty())
    shown->UpdateCursorPos();
}

}  // namespace

using controls::ILmxMaskControl;

namespace {

// The text goes through UTF-16 because QString::fromStdString would read the ANSI bytes as UTF-8
// and spoil umlauts.
QString FromAnsi(const std::string& text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, and a plain char above 0x7F may be negative;
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

constexpr const char* kReferenceLabel = "Referenz";

}  // namespace

// Receives the posted clicks: the click handler has returned by then.
class TLmxWindowMacros::TMessageSink : public QObject {
 public:
  explicit TMessageSink(TLmxWindowMacros& owner) : owner_(owner) {}

 protected:
  // Messages with another number and ordinary Qt events go on to QObject. A click message counts
  // as handled even when its control is no longer in the list.
  bool event(QEvent* event) override {
    auto* message = dynamic_cast<ui::TUserMessageEvent*>(event);
    if (message == nullptr || message->Number() != kMsgControlClick) return QObject::event(event);
    // The control may have gone meanwhile: only one of the window's own
    // controls runs its action.
    auto* control = reinterpret_cast<ILmxMaskControl*>(message->WParam());
    // The pointer from the message is only compared as an address here; it is dereferenced after
    // the search has found it among the form's present controls.
    const auto& controls = owner_.window_.Form().Controls();
    if (std::find(controls.begin(), controls.end(), control) != controls.end())
      owner_.ControlMessage(*control, message->LParam() != 0);
    return true;
  }

 private:
  TLmxWindowMacros& owner_;
};

TLmxWindowMacros::TLmxWindowMacros(TLmxDataWindow& window)
    : window_(window), sink_(std::make_unique<TMessageSink>(*this)) {}

// Defined here because unique_ptr needs the complete TMessageSink to delete it. Qt drops events
// still posted to a destroyed QObject, so no click reaches a dead owner through the sink.
TLmxWindowMacros::~TLmxWindowMacros() = default;

// ---- the runner ----------------------------------------------------------------

void TLmxWindowMacros::RunMacro(const std::string& name, bool debug, bool choose) {
  // An empty name is valid only together with choose; a control without an action therefore ends
  // here without any effect.
  if (name.empty() && !choose) return;
  if (window_.Module().Scripting != nullptr) window_.Script().PrepareModuleTables();
  // The window's own hook can neither offer a choice nor debug: without OnRunMacro a choose
  // request does nothing, and the debug flag is dropped.
  if (OnRunMacro)
    OnRunMacro(window_, name, debug, choose);
  else if (!choose)
    window_.RunMacro(name);
}

void TLmxWindowMacros::RunMacroChosen() { RunMacro({}, false, true); }

void TLmxWindowMacros::RunMacroListItem(const std::string& caption) {
  std::string name = caption;
  // Procedure names hold no blanks, so the caption "Neue Adresse" runs Neue_Adresse.
  std::replace(name.begin(), name.end(), ' ', '_');
  RunMacro(name, false, false);
}

void TLmxWindowMacros::StopMacro() {
  if (scripting::TCvdMelloScripting* scripting = window_.Module().Scripting) scripting->DebugReset();
}

// ---- clicks and ticks --------------------------------------------------------------

void TLmxWindowMacros::HookControl(ILmxMaskControl& control, bool connect) {
  // Timers have their own event and leave before the click handling below. Disconnecting stores an
  // empty function, so no call to this object stays behind.
  if (auto* timer = dynamic_cast<controls::TLmxTimer*>(&control)) {
    timer->OnTimerEvent = connect ? [this](controls::TLmxTimer& sender) { ControlTimer(sender); }
                                  : std::function<void(controls::TLmxTimer&)>();
    return;
  }
  // Images count as references too, since both kinds carry an action type that ReferenceClick
  // reads at click time. Buttons go straight to MacroClick, and other controls are left unhooked.
  const bool reference =
      dynamic_cast<controls::TLmxReferenceLabel*>(&control) != nullptr || dynamic_cast<controls::TLmxImage*>(&control) != nullptr;
  if (!reference && dynamic_cast<controls::TLmxButton*>(&control) == nullptr) return;
  if (!connect) {
    control.SetOnClick(nullptr);
    return;
  }
  if (reference)
    control.SetOnClick([this](ILmxMaskControl& sender) { ReferenceClick(sender); });
  else
    control.SetOnClick([this](ILmxMaskControl& sender) { MacroClick(sender); });
}

void TLmxWindowMacros::MacroClick(ILmxMaskControl& control) {
  // The control travels as a bare address, which the sink checks before use. The last argument
  // becomes the debug flag, so a click posted here runs without the debugger.
  ui::TApplication::PostUserMessage(sink_.get(), kMsgControlClick, reinterpret_cast<intptr_t>(&control), 0);
}

void TLmxWindowMacros::ControlMessage(ILmxMaskControl& control, bool debug) {
  std::string action;
  // A reference label is asked for its action through its own OnClickAction, buttons and images
  // through the common GetOnClickAction. For other controls the action stays empty and RunMacro
  // drops it.
  if (auto* label = dynamic_cast<controls::TLmxReferenceLabel*>(&control))
    action = label->OnClickAction();
  else if (dynamic_cast<controls::TLmxButton*>(&control) != nullptr || dynamic_cast<controls::TLmxImage*>(&control) != nullptr)
    action = control.GetOnClickAction();
  RunMacro(action, debug, false);
}

void TLmxWindowMacros::ReferenceClick(ILmxMaskControl& control) {
  // Starting from atMacro means that a control which is neither label nor image is posted like a
  // button.
  controls::TLmxActionType kind = controls::atMacro;
  if (auto* label = dynamic_cast<controls::TLmxReferenceLabel*>(&control)) kind = label->ActionType();
  if (auto* image = dynamic_cast<controls::TLmxImage*>(&control)) kind = image->ActionType();
  if (kind != controls::atUrl) {
    MacroClick(control);
    return;
  }
  const std::string element = control.GetLmxName();
  try {
    PrepareEvaluation(window_);
    db::TVariant value;
    // The form's module id is passed only when the script has a form context, otherwise 0;
    // EvaluateText does the same.
    window_.Module().Evaluate(window_.Script().FormContext ? window_.Script().ModuleId : 0,
                              os::AnsiToWide(control.GetOnClickAction()), value);
    const std::string target = value.IsClear() ? std::string() : value.AsString();
    // The desktop opens the target itself: no command line, so no quotes.
    if (Shell != nullptr) Shell->Open(FromAnsi(target));
  } catch (const data::ECorvoDBExpressionError& e) {
    window_.Rules().ShowExpressionError(e, element, kReferenceLabel);
  } catch (const data::ECorvoDBError& e) {
    window_.Prompts().MessageBox(
        FromAnsi(std::string(e.what()) + ".\r\nElement: " + element + "\r\nAktion: " + kReferenceLabel),
        QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  }
}

void TLmxWindowMacros::ControlTimer(controls::TLmxTimer& timer) {
  // A tick never starts a second program beside one that runs.
  if (scripting::TCvdMelloScripting* scripting = window_.Module().Scripting; scripting != nullptr && scripting->ProgramRunning())
    return;
  // A tick skipped above is not queued; only a later tick can run the action.
  RunMacro(timer.OnTimerAction(), false, false);
}

// ---- evaluation --------------------------------------------------------------------

bool TLmxWindowMacros::EvaluateText(const std::string& text, std::string& result) {
  std::string expression = text;
  const size_t open = text.find('(');
  const size_t close = text.find(')');
  // For "Value(Edit1)" open is 5, close is 11 and the size is 12, so "Edit1.Value" is evaluated.
  // In "f(a(b))" the first ")" is not the last character, so the text stays as it is.
  if (open != std::string::npos && close != std::string::npos && close > open && close + 1 == text.size())
    expression = text.substr(open + 1, close - open - 1) + "." + text.substr(0, open);
  try {
    PrepareEvaluation(window_);
    db::TVariant value;
    window_.Module().Evaluate(window_.Script().FormContext ? window_.Script().ModuleId : 0,
                              os::AnsiToWide(expression), value);
    result = value.IsClear() ? std::string() : value.AsString();
    // Both handlers leave the error text in result and fall through to the false below; a script
    // runtime error brings its own text, others get a full stop added.
    return true;
  } catch (const scripting::EMelloRuntime& e) {
    result = e.ErrorText;
  } catch (const std::exception& e) {
    result = std::string(e.what()) + ".";
  }
  return false;
}

bool TLmxWindowMacros::HasProcedure(const std::string& name) {
  scripting::TCvdMelloModule& module = window_.Module();
  // A module without scripting or without a file name is answered before any attempt to read its
  // procedures.
  if (module.Scripting == nullptr || module.FileName.empty()) return false;
  const std::string wanted = Lower(name);
  try {
    const int count = module.GetProcedureCount();
    for (int i = 0; i < count; ++i)
      if (Lower(module.GetProcedureName(i)) == wanted) return true;
  } catch (const std::exception&) {
    // A module that cannot be read has no procedures to offer.
  }
  return false;
}

// ---- the IPC topic -----------------------------------------------------------------

bool TLmxWindowMacros::ExecuteMacro(const std::string& procedure) {
  // The check keeps callers from outside to names the module really has. True means the name was
  // handed to RunMacro, not that the procedure succeeded.
  if (!HasProcedure(procedure)) return false;
  RunMacro(procedure, false, false);
  return true;
}

std::optional<std::string> TLmxWindowMacros::Request(const std::string& item) {
  // A failed evaluation answers its error text, as the value would be.
  std::string result;
  // The success flag is dropped on purpose of the answer: the item always gets a text, never
  // nullopt.
  EvaluateText(item, result);
  return result;
}

bool TLmxWindowMacros::Poke(const std::string&, const std::string&) { return false; }

}  // namespace cvd::window
