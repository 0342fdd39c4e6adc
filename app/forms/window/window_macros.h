// The data window's one runner of its form's procedures and what feeds it:
// the run-macro commands, clicks on buttons, images and reference labels
// (run after the click handler has returned), timer ticks (skipped while a
// program runs), and the window's topic of the application's IPC service,
// where other programs of the same user run a procedure of the form's
// module (Execute) or ask for the value of an expression (Request).
//
// A "macro" is the name of a procedure of the form's module; the window
// interprets no other syntax in it. The frame runs it (OnRunMacro).
#pragma once

#include <QtCore/QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/dde_server.h"

namespace cvd::controls {
class ILmxMaskControl;
class TLmxTimer;
}  // namespace cvd::controls
namespace cvd::ui {
class IShell;
}

namespace cvd::window {

class TLmxDataWindow;

// The posted message of a deferred click (WM_USER + 1).
inline constexpr int kMsgControlClick = 1;

class TLmxWindowMacros : public ipc::IDdeTopic {
 public:
  explicit TLmxWindowMacros(TLmxDataWindow& window);
  ~TLmxWindowMacros() override;
  TLmxWindowMacros(const TLmxWindowMacros&) = delete;
  TLmxWindowMacros& operator=(const TLmxWindowMacros&) = delete;

  // The frame's runner: the procedure Name of the window's module, under
  // the debugger with Debug, or one the user picks with Choose (Name then
  // empty). Unset: the window's RunMacro hook runs plain names only.
  std::function<void(TLmxDataWindow&, const std::string& name, bool debug, bool choose)> OnRunMacro;
  // Opens the target of a reference (not owned); none: references open
  // nothing.
  ui::IShell* Shell = nullptr;

  void RunMacro(const std::string& name, bool debug, bool choose);
  // The run-macro commands: the frame's choice; a macro-list item's
  // caption, every blank read as "_"; stopping a running program.
  void RunMacroChosen();
  void RunMacroListItem(const std::string& caption);
  void StopMacro();

  // Connects (or disconnects) the click and timer events of Control.
  void HookControl(controls::ILmxMaskControl& control, bool connect);
  // Posts the click of Control; its action runs once the poster returned.
  void MacroClick(controls::ILmxMaskControl& control);
  // Runs the click action of a button, image or reference label that is
  // still one of the window's controls.
  void ControlMessage(controls::ILmxMaskControl& control, bool debug);
  // A reference to open (action kind 1): its action text evaluated and the
  // value opened; any other kind posts the click.
  void ReferenceClick(controls::ILmxMaskControl& control);
  void ControlTimer(controls::TLmxTimer& timer);

  // Text read as name(object) when it has "(" and ends at its first ")"
  // (evaluated as object.name), else evaluated as it is. False with the
  // error's text in Result when the evaluation failed.
  bool EvaluateText(const std::string& text, std::string& result);
  // Whether the window's module has a procedure of that name (any case).
  bool HasProcedure(const std::string& name);

  // IDdeTopic: Execute runs a procedure of the form's module and nothing
  // else; Request evaluates the item; poked data is ignored.
  bool ExecuteMacro(const std::string& procedure) override;
  std::optional<std::string> Request(const std::string& item) override;
  bool Poke(const std::string& item, const std::string& data) override;

 private:
  class TMessageSink;
  TLmxDataWindow& window_;
  std::unique_ptr<TMessageSink> sink_;
};

}  // namespace cvd::window
