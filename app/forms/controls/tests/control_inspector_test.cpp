// The inspector over the real labels and edits: every property a class's
// table shows is one the control publishes, the choice rows store what
// the control then writes into its element, and a refused text leaves the
// control as it was.
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edits.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/labels.h"
#include "app/model/form/mask_element.h"

namespace cvd::controls {
namespace {

// Both members live as long as one test. They are destroyed in reverse order, so the window goes
// before the unit whose class list built the controls on it.
struct ControlInspector : ::testing::Test {
  TLmxControls unit;
  QWidget window;
  void SetUp() override { InitControlsUnit(unit, 96); }
  // The window is both Owner and Parent, and the tests keep a plain pointer without deleting it.
  // Callers cast the result to the class or interface they need and check it where a null would
  // matter.
  ILmxMaskControl* Make(const std::string& className) {
    TControlCreateArgs args{unit};
    args.Owner = &window;
    args.Parent = &window;
    return unit.Classes().Create(className, args);
  }
};

TEST_F(ControlInspector, EveryShownPropertyIsPublished) {
  for (const char* name : {"TLmxLabel", "TLmxFormulaLabel", "TLmxReferenceLabel", "TLmxEdit", "TLmxDBEdit"}) {
    ILmxMaskControl* control = Make(name);
    auto* inspectable = dynamic_cast<ILmxInspectable*>(control);
    ASSERT_NE(inspectable, nullptr) << name;
    const TClassTable* table = InspectorTable(name);
    ASSERT_NE(table, nullptr) << name;
    // The check runs one way: a name shown by the table must be published, but a published
    // property absent from the table goes unnoticed.
    for (const char* shown : table->Shown) {
      EXPECT_TRUE(inspectable->Published().Has(shown)) << name << "." << shown;
    }
  }
}

TEST_F(ControlInspector, UrlSetInTheInspectorIsSavedAsActionKindTwo) {
  auto* label = dynamic_cast<TLmxReferenceLabel*>(Make("TLmxReferenceLabel"));
  ASSERT_NE(label, nullptr);
  TInspectableSource inspector(*label);
  // The inspector speaks in display texts: "URL" is turned into atUrl on the way in and back into
  // "URL" by Value.
  EXPECT_TRUE(inspector.SetValue("ActionType", "URL").Accepted());
  EXPECT_EQ(label->ActionType(), atUrl);
  EXPECT_EQ(inspector.Value("ActionType"), "URL");
  label->SetOnClickAction("https://example.org");
  // A fresh element is used, so the Kind read below can come from WriteProperties alone and not
  // from an element the label was loaded from.
  forms::TLmxReferenceElement saved;
  label->WriteProperties(saved);
  EXPECT_EQ(saved.Action.Kind, 2);
  EXPECT_TRUE(inspector.SetValue("ActionType", "Makro").Accepted());
  EXPECT_EQ(label->ActionType(), atMacro);

  // The caption formula is the formula.
  EXPECT_TRUE(inspector.SetValue("CaptionFormula", "Name + Ort").Accepted());
  // One property feeds two getters, so a change to how the formula is stored must keep Formula and
  // Caption equal.
  EXPECT_EQ(label->Formula(), "Name + Ort");
  EXPECT_EQ(label->Caption(), "Name + Ort");
}

TEST_F(ControlInspector, ChoicesAndNumbersReachTheControlAndBadTextsAreRefused) {
  auto* label = dynamic_cast<TLmxLabel*>(Make("TLmxLabel"));
  TInspectableSource labelInspector(*label);
  EXPECT_TRUE(labelInspector.SetValue("Alignment", "Zentriert").Accepted());
  EXPECT_EQ(label->Alignment(), taCenter);
  // A text that names no alignment is not refused: it is accepted and ends as taRightJustify.
  // Refusal is tested below with the number and the password.
  EXPECT_TRUE(labelInspector.SetValue("Alignment", "irgendwas").Accepted());
  EXPECT_EQ(label->Alignment(), taRightJustify);
  EXPECT_TRUE(labelInspector.SetValue("LineCount", "3").Accepted());
  EXPECT_EQ(label->LineCount(), 3);
  EXPECT_FALSE(labelInspector.SetValue("LineCount", "300").Accepted());
  // The refused 300 must leave the earlier 3 in place, so the text has to be judged before the
  // property is written.
  EXPECT_EQ(label->LineCount(), 3);

  auto* formula = dynamic_cast<TLmxFormulaLabel*>(Make("TLmxFormulaLabel"));
  TInspectableSource formulaInspector(*formula);
  EXPECT_TRUE(formulaInspector.SetValue("DecNum", "2").Accepted());
  EXPECT_EQ(formula->DecNum(), 2);
  // Setting DecNum has a side effect: the label also switches to showing decimals.
  EXPECT_EQ(formula->DisplayKind(), kDisplayDecimals);
  EXPECT_EQ(formulaInspector.Value("LineCount"), "1");

  auto* edit = dynamic_cast<TLmxEdit*>(Make("TLmxEdit"));
  TInspectableSource editInspector(*edit);
  // The two bounds are set as separate texts, one a whole number and one not. WriteProperties has
  // to judge them together: "1" alone would make an integer range, but "2.5" beside it gives kind
  // 2, and NumMax keeps 2.5.
  EXPECT_TRUE(editInspector.SetValue("MinValue", "1").Accepted());
  EXPECT_TRUE(editInspector.SetValue("MaxValue", "2.5").Accepted());
  EXPECT_TRUE(editInspector.SetValue("Password", "True").Accepted());
  EXPECT_TRUE(edit->Password());
  // Starting from True makes the refusal visible: had "ja" been read as False, the next line would
  // fail.
  EXPECT_FALSE(editInspector.SetValue("Password", "ja").Accepted());
  EXPECT_TRUE(edit->Password());
  // The two escaped bytes are the UTF-8 form of ü, so the inspector's choice texts are compared in
  // UTF-8 here.
  EXPECT_TRUE(editInspector.SetValue("Alignment", "Rechtsb\xC3\xBCndig").Accepted());
  EXPECT_EQ(edit->Alignment(), taRightJustify);
  forms::TLmxInputField element;
  edit->WriteProperties(element);
  EXPECT_EQ(element.ValidityKind, 2);
  EXPECT_EQ(element.NumMax, 2.5);
  EXPECT_EQ(element.Password, 1);
}

}  // namespace
}  // namespace cvd::controls
