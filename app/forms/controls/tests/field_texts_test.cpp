// The texts the edit, the memo and the image keep for the data window
// (enabling, automatic entry, the actions) and the ones only some of them
// have (validity, preset, click action): what each takes from its element,
// what it answers and publishes, and how it writes them back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/forms/controls/edits.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/memo.h"
#include "app/forms/controls/tests/control_doubles.h"
#include "app/model/form/mask_element.h"

namespace cvd::controls {
namespace {

using FieldTexts = testing::TUnitFixture;

// Each control answers with the enabling and action texts it read; the
// image takes procedures only (a link or a text without kind reads as
// none), the others take any text. Only the edit keeps an automatic entry,
// a preset and validity; the memo has no click action. Actions go back as
// procedures (kind 1) or none, also one read as a link.
TEST_F(FieldTexts, EachControlKeepsTheTextsItHasAndWritesThemBack) {
  auto guarded = [](forms::TLmxMaskField& e) {
    e.Name = "Feld";
    e.EnableNewOnly = 1;
    e.EnableCondition = "Neu";
    e.OnChange = {2, "hilfe.htm"};
    e.OnDblClick = {1, "Doppelt"};
    e.OnEnter = {0, "Rein"};
    e.OnExit = {1, "Raus"};
    e.Right = 200;
    e.Bottom = 60;
  };
  struct Case {
    const char* name;
    std::function<std::unique_ptr<forms::TLmxMaskElement>()> make;
    std::string change, enter;  // as read from a link and a text without kind
    std::string clickRead;
    bool autoEntry, validity, preset, click;
    forms::TLmxMaskAction changeBack, enterBack;
    bool focusColor = true;
  };
  const Case cases[] = {
      {"edit",
       [&] {
         auto e = std::make_unique<forms::TLmxInputField>();
         guarded(*e);
         e->SetAutoEntry("Heute()");
         e->Preset = "42";
         e->ValidityKind = 3;
         e->Constraint = "Feld <> ''";
         e->ErrorMessage = "fehlt";
         e->FocusColor = 0x00C0FFFF;
         return e;
       },
       "hilfe.htm", "Rein", "", true, true, true, true, {1, "hilfe.htm"}, {1, "Rein"}},
      {"memo",
       [&] {
         auto e = std::make_unique<forms::TLmxMemoField>();
         guarded(*e);
         e->FocusColor = 0x00C0FFFF;
         return e;
       },
       "hilfe.htm", "Rein", "", false, false, false, false, {1, "hilfe.htm"}, {1, "Rein"}},
      {"image",
       [&] {
         auto e = std::make_unique<forms::TLmxPictureField>();
         guarded(*e);
         e->ClickAction = {1, "Zeigen"};
         return e;
       },
       "", "", "Zeigen", false, false, false, true, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<forms::TLmxMaskElement> element = c.make();
    ILmxMaskControl* control = CreateMaskControl(*element, Context());
    ASSERT_NE(control, nullptr);
    auto* inspectable = dynamic_cast<ILmxInspectable*>(control);
    ASSERT_NE(inspectable, nullptr);
    TPublishedProperties& published = inspectable->Published();

    EXPECT_TRUE(control->GetEnableNewOnly());
    EXPECT_EQ(control->GetEnableCondition(), "Neu");
    EXPECT_EQ(control->GetOnChangeAction(), c.change);
    EXPECT_EQ(control->GetOnDblClickAction(), "Doppelt");
    EXPECT_EQ(control->GetOnEnterAction(), c.enter);
    EXPECT_EQ(control->GetOnExitAction(), "Raus");
    EXPECT_EQ(control->GetAutoEntry(), c.autoEntry ? "Heute()" : "");
    EXPECT_EQ(control->GetPreset(), c.preset ? "42" : "");
    EXPECT_EQ(control->GetConstraint(), c.validity ? "Feld <> ''" : "");
    EXPECT_EQ(control->GetErrorMessage(), c.validity ? "fehlt" : "");
    EXPECT_EQ(control->GetOnClickAction(), c.clickRead);
    EXPECT_EQ(control->GetDataField(), "");
    EXPECT_EQ(control->GetQualifiedDataField(), "");

    control->SetEnableNewOnly(false);
    control->SetEnableCondition("Alt");
    control->SetAutoEntry("Jetzt()");
    control->SetPreset("7");
    control->SetConstraint("Feld > 0");
    control->SetOnClickAction("Klick");
    control->SetOnDblClickAction("Zweimal");
    control->SetOnExitAction("");
    EXPECT_FALSE(control->GetEnableNewOnly());
    EXPECT_EQ(control->GetAutoEntry(), c.autoEntry ? "Jetzt()" : "");
    EXPECT_EQ(control->GetPreset(), c.preset ? "7" : "");
    EXPECT_EQ(control->GetOnClickAction(), c.click ? "Klick" : "");
    EXPECT_EQ(control->GetOnExitAction(), "");

    EXPECT_EQ(published.Get("EnableNewOnly"), "False");
    EXPECT_EQ(published.Get("EnableCondition"), "Alt");
    EXPECT_EQ(published.Get("OnDblClickAction"), "Zweimal");
    EXPECT_EQ(published.Get("OnChangeAction"), c.change);
    EXPECT_EQ(published.Has("AutoEntry"), c.autoEntry);
    EXPECT_EQ(published.Has("Constraint"), c.validity);
    EXPECT_EQ(published.Has("Preset"), c.preset);
    EXPECT_EQ(published.Has("OnClickAction"), c.click);
    // The image has no focus colour; the others show theirs read-only.
    if (c.focusColor) {
      EXPECT_EQ(published.Get("ColorFocused"), "$00C0FFFF");
      control->SetColorFocused(clNone);
      EXPECT_EQ(published.Get("ColorFocused"), "clNone");
    } else {
      EXPECT_FALSE(published.Has("ColorFocused"));
    }

    std::unique_ptr<forms::TLmxMaskElement> back = control->CreateElement();
    ASSERT_EQ(back->ElementType(), element->ElementType());
    control->WriteProperties(*back);
    const auto& field = dynamic_cast<const forms::TLmxMaskField&>(*back);
    EXPECT_EQ(field.EnableNewOnly, 0);
    EXPECT_EQ(field.EnableCondition, "Alt");
    EXPECT_EQ(field.OnChange, c.changeBack);
    EXPECT_EQ(field.OnDblClick, (forms::TLmxMaskAction{1, "Zweimal"}));
    EXPECT_EQ(field.OnEnter, c.enterBack);
    EXPECT_EQ(field.OnExit, forms::TLmxMaskAction{});
    if (const auto* input = dynamic_cast<const forms::TLmxInputField*>(&field)) {
      EXPECT_EQ(input->AutoEntryKind, 1);
      EXPECT_EQ(input->AutoEntry, "Jetzt()");
      EXPECT_EQ(input->Preset, "7");
      EXPECT_EQ(input->ValidityKind, 3);
      EXPECT_EQ(input->Constraint, "Feld > 0");
      EXPECT_EQ(input->ErrorMessage, "fehlt");
    }
    if (const auto* picture = dynamic_cast<const forms::TLmxPictureField*>(&field)) {
      EXPECT_EQ(picture->ClickAction, (forms::TLmxMaskAction{1, "Klick"}));
    }
  }
}

}  // namespace
}  // namespace cvd::controls
