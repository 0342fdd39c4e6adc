// The contract every run-time form control shares (ILmxMaskControl) and the
// object that carries the shared state and default answers of that contract
// (TLmxMaskControlImpl).
//
// A control class derives from a Qt widget and from ILmxMaskControl, owns one
// TLmxMaskControlImpl and answers MaskImpl() with it. The interface's
// non-pure operations answer from that object; a class overrides the ones
// it implements itself. Pure operations are each class's own.
//
// Texts (names, hints, actions, conditions) are Windows-1252 bytes, as the
// form model holds them; the widgets see them as QString at their boundary.
// Colours are the platform's colour values (0x00BBGGRR, system colours
// 0xFF0000nn, clNone), kept as given so that an element round-trips.
#pragma once

#include <QtGui/QFont>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/language/objects/user_stack.h"

class QWidget;
class QObject;

namespace cvd::db {
class TDataSource;
}
namespace cvd::forms {
class TLmxMaskElement;
}
namespace cvd::scripting {
class TCvdMelloScripting;
}
namespace cvd::ui {
class TEditorStyle;
}

namespace cvd::controls {

class TLmxControls;
class ILmxMaskControl;

using TColor = uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
// The element's colour value that means "the parent's colour".
inline constexpr uint32_t kElementParentColor = 0xFF000000;

enum TLmxFrameType : int { ftNone, ftStandard, ftThin, ftThick, ftUnderline, ftFlat, ftUltraFlat };
enum TLmxActionType : int { atMacro, atUrl };
enum TAlignment : int { taLeftJustify, taRightJustify, taCenter };

// Anchors as a set of four flags.
enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;

// The events of a control the data window attaches (Sender: the control).
using TNotifyEvent = std::function<void(ILmxMaskControl& sender)>;

// The six editor events the form editor sets; unassigned at run time.
using TGetValuesListEvent = std::function<void(ILmxMaskControl& sender, std::vector<std::string>& list)>;
using TNewMacroEvent = std::function<void(ILmxMaskControl& sender, std::string& macroName)>;
using TFormulaAssistantEvent = std::function<bool(ILmxMaskControl& sender, bool isCondition, std::string& text)>;
using TEditTextEvent = std::function<bool(ILmxMaskControl& sender, std::string& text)>;
using TCheckTextEvent = std::function<bool(ILmxMaskControl& sender, const std::string& elementName,
                                           const std::string& propertyLabel, const std::string& value)>;

// The shared state of one control and the default answers of the contract.
// Created with its control, freed with it; Control is not owned.
class TLmxMaskControlImpl {
 public:
  // Unit: the controls unit the control was made in (units, pending error
  // text, class registry); not owned, outlives the control.
  TLmxMaskControlImpl(ILmxMaskControl& control, TLmxControls& unit);
  ~TLmxMaskControlImpl();
  TLmxMaskControlImpl(const TLmxMaskControlImpl&) = delete;
  TLmxMaskControlImpl& operator=(const TLmxMaskControlImpl&) = delete;

  ILmxMaskControl& Control() const { return control_; }
  QWidget& Widget() const;
  TLmxControls& Unit() const { return unit_; }

  // The component that owns the control's name scope (the window); the
  // widget's parent when none was set.
  QObject* Owner() const;
  void SetOwner(QObject* owner) { owner_ = owner; }

  // Editors with a style answer colours, font and frame through it.
  ui::TEditorStyle* EditorStyle() const { return style_; }
  void SetEditorStyle(ui::TEditorStyle* style) { style_ = style; }

  std::string ElementName;
  int16_t FontNo = 0;
  TAnchors Anchors = akLeft | akTop;

  // The events the data window attaches; the control fires them, or lets
  // RelayWidgetEvents fire them from its widget's own events.
  TNotifyEvent OnClick, OnDblClick, OnEnter, OnExit;
  // Fires OnClick on a left-button release inside the widget, OnDblClick
  // on a double click, OnEnter and OnExit when it gains and loses focus.
  void RelayWidgetEvents();

  TGetValuesListEvent OnGetValuesList;
  TNewMacroEvent OnNewMacro;
  TFormulaAssistantEvent OnFormulaAssistant;
  TEditTextEvent OnEditText;
  TCheckTextEvent OnCheckExpression;
  TCheckTextEvent OnCheckCondition;

  // --- the default answers
  // Stores Name and gives the widget a component name: the identifier of
  // Name, followed by 1, 2, ... while another component of the owner
  // already has it.
  void SetLmxName(const std::string& name);
  QFont GetFont() const;
  void SetFont(const QFont& font);
  TColor GetColor() const { return color_; }
  void SetColor(TColor color);
  TColor GetColorFocused() const;
  void SetColorFocused(TColor color);
  void SetLmxEnabled(bool value);

  // The element's colour into the control: the parent's colour for
  // kElementParentColor; and back.
  void SetElementColor(uint32_t elementColor);
  uint32_t ElementColor() const;
  bool ParentColor() const { return parentColor_; }

  // The script object handle (0: not registered).
  int32_t MelloObject = 0;

 private:
  void ApplyColor();

  class TEventRelay;

  ILmxMaskControl& control_;
  TLmxControls& unit_;
  std::unique_ptr<TEventRelay> relay_;
  QObject* owner_ = nullptr;
  ui::TEditorStyle* style_ = nullptr;
  TColor color_ = clNone;
  TColor focusColor_ = clNone;
  bool parentColor_ = true;
};

// The contract of every run-time control. REQUIRES of every operation: the
// control's widget still exists.
class ILmxMaskControl {
 public:
  virtual ~ILmxMaskControl() = default;

  // The widget that is this control.
  virtual QWidget& Widget() = 0;
  // The class name the class registry creates it by ("TLmxEdit").
  virtual std::string ClassName() const = 0;
  virtual TLmxMaskControlImpl& MaskImpl() = 0;

  // A new control of the same class and parent, filled through an element
  // this control writes; owned by the parent (Owner: the name scope).
  virtual ILmxMaskControl* Clone(QObject* owner);
  virtual std::unique_ptr<forms::TLmxMaskElement> CreateElement() = 0;
  virtual void ReadProperties(const forms::TLmxMaskElement& element) = 0;
  virtual void WriteProperties(forms::TLmxMaskElement& element) = 0;
  virtual int32_t GetMelloObject() { return MaskImpl().MelloObject; }
  // An object of the class GetElementType() whose members InvokeMember
  // answers.
  virtual void RegisterMelloObject(scripting::TCvdMelloScripting& scripting);
  virtual void UnregisterMelloObject(scripting::TCvdMelloScripting& scripting);
  // The script class name ("Label", "Edit", ...).
  virtual std::string GetElementType() = 0;
  virtual int16_t GetFontNo() { return MaskImpl().FontNo; }
  virtual void SetFontNo(int16_t value) { MaskImpl().FontNo = value; }
  virtual TLmxFrameType GetFrameType() = 0;
  virtual void SetFrameType(TLmxFrameType value) = 0;
  virtual std::string GetLmxName() { return MaskImpl().ElementName; }
  virtual void SetLmxName(const std::string& name) { MaskImpl().SetLmxName(name); }
  virtual std::string GetDataField() { return {}; }
  virtual void SetDataSource(db::TDataSource*) {}
  virtual std::string GetQualifiedDataField() { return {}; }
  virtual void UpdateRecord() {}
  virtual QFont GetFont() { return MaskImpl().GetFont(); }
  virtual void SetFont(const QFont& font) { MaskImpl().SetFont(font); }
  virtual void SetColor(TColor color) { MaskImpl().SetColor(color); }
  virtual TColor GetColor() { return MaskImpl().GetColor(); }
  virtual void SetColorFocused(TColor color) { MaskImpl().SetColorFocused(color); }
  virtual TColor GetColorFocused() { return MaskImpl().GetColorFocused(); }
  virtual bool GetLmxEnabled() { return true; }
  virtual void SetLmxEnabled(bool value) { MaskImpl().SetLmxEnabled(value); }
  virtual void SetOnClick(TNotifyEvent handler) { MaskImpl().OnClick = std::move(handler); }
  virtual void SetOnDblClick(TNotifyEvent handler) { MaskImpl().OnDblClick = std::move(handler); }
  virtual TNotifyEvent GetOnDblClick() { return MaskImpl().OnDblClick; }
  virtual void SetOnEnter(TNotifyEvent handler) { MaskImpl().OnEnter = std::move(handler); }
  virtual TNotifyEvent GetOnEnter() { return MaskImpl().OnEnter; }
  virtual void SetOnExit(TNotifyEvent handler) { MaskImpl().OnExit = std::move(handler); }
  virtual TNotifyEvent GetOnExit() { return MaskImpl().OnExit; }
  virtual bool GetEnableNewOnly() { return false; }
  virtual void SetEnableNewOnly(bool) {}
  virtual std::string GetEnableCondition() { return {}; }
  virtual void SetEnableCondition(const std::string&) {}
  virtual std::string GetPreset() { return {}; }
  virtual void SetPreset(const std::string&) {}
  virtual std::string GetAutoEntry() { return {}; }
  virtual void SetAutoEntry(const std::string&) {}
  virtual std::string GetMinValue() { return {}; }
  virtual void SetMinValue(const std::string&) {}
  virtual std::string GetMaxValue() { return {}; }
  virtual void SetMaxValue(const std::string&) {}
  virtual std::string GetPattern() { return {}; }
  virtual void SetPattern(const std::string&) {}
  virtual std::string GetConstraint() { return {}; }
  virtual void SetConstraint(const std::string&) {}
  virtual std::string GetErrorMessage() { return {}; }
  virtual void SetErrorMessage(const std::string&) {}
  virtual std::string GetOnChangeAction() { return {}; }
  virtual std::string GetOnClickAction() { return {}; }
  virtual std::string GetOnDblClickAction() { return {}; }
  virtual std::string GetOnEnterAction() { return {}; }
  virtual std::string GetOnExitAction() { return {}; }
  virtual void SetOnChangeAction(const std::string&) {}
  virtual void SetOnClickAction(const std::string&) {}
  virtual void SetOnDblClickAction(const std::string&) {}
  virtual void SetOnEnterAction(const std::string&) {}
  virtual void SetOnExitAction(const std::string&) {}
  virtual void SetOnGetValuesList(TGetValuesListEvent e) { MaskImpl().OnGetValuesList = std::move(e); }
  virtual void SetOnNewMacro(TNewMacroEvent e) { MaskImpl().OnNewMacro = std::move(e); }
  virtual void SetOnFormulaAssistant(TFormulaAssistantEvent e) { MaskImpl().OnFormulaAssistant = std::move(e); }
  virtual void SetOnEditText(TEditTextEvent e) { MaskImpl().OnEditText = std::move(e); }
  virtual void SetOnCheckExpression(TCheckTextEvent e) { MaskImpl().OnCheckExpression = std::move(e); }
  virtual void SetOnCheckCondition(TCheckTextEvent e) { MaskImpl().OnCheckCondition = std::move(e); }
  // The script member handler: Operation 233 reads, any other writes;
  // ResultCode 0 or -N (engine error N).
  virtual void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) = 0;
};

// Frees a control through its widget: the control is the widget.
struct TMaskControlDelete {
  void operator()(ILmxMaskControl* control) const;
};
// The owner of a control that must go before its parent does (a removed
// grid column, a copy that is not handed on).
using TMaskControlPtr = std::unique_ptr<ILmxMaskControl, TMaskControlDelete>;

}  // namespace cvd::controls
