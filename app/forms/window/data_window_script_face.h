// What the form's scripts call on a data window: the members of the script
// class "DataWnd" (the window's own, then its data controller's, then the
// form elements') and the form's own class registered over it. Owned by the
// window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScriptFunctionDecl;
namespace cvd {
struct TUserStack;
}
namespace cvd::forms {
class TLmxMaskPage;
}

namespace cvd::window {

class TLmxDataWindow;

class TDataWindowScriptFace {
 public:
  explicit TDataWindowScriptFace(TLmxDataWindow& window) : w_(window) {}
  TDataWindowScriptFace(const TDataWindowScriptFace&) = delete;
  TDataWindowScriptFace& operator=(const TDataWindowScriptFace&) = delete;

  // The window's script object and the name of the form's class.
  std::int32_t ModuleId = 0;
  std::string ObjectName;
  // Formulas and rules are evaluated in the window's object context.
  bool FormContext = false;

  // The module's cursors: the window's table first, then the linked ones,
  // then every other project table.
  void PrepareModuleTables();

  // The member MemberId (the declared id: 0 the error text, 1001 to 1038 the
  // window's, 1039 to 1200 the controller's 1201 on, 1201 to 1221 the
  // controller's, above the form elements'), arguments and result in Frame.
  void DispatchMethod(std::uint16_t memberId, bool execute, TUserStack& frame, std::int16_t& error);
  // The script object of the control whose member declaration got
  // MemberId; 0 when none.
  std::int32_t GetControlObject(std::uint16_t memberId) const;
  // The member declarations of Page's elements in order (a page control's
  // pages after it), numbered from 1500 by their place in Decls; an element
  // whose name is no identifier is said and skipped.
  void CollectElementDecls(const forms::TLmxMaskPage& page, std::vector<ScriptFunctionDecl>& decls);
  // The form's class (the window's ObjectName, based on "DataWnd") with the
  // members of all pages; a refusal is said.
  void RegisterFormClass();

 private:
  std::int32_t RunWindowMethod(std::uint16_t memberId, TUserStack& frame);

  TLmxDataWindow& w_;
};

}  // namespace cvd::window
