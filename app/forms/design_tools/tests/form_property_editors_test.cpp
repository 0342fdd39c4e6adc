// The form editor's property editors over real controls of the controls
// unit and a form model, with the modal dialogs answered by a script: the
// colours with their custom colours, the format list, the picture, the
// value lists, the text editor, the checks that report and answer false,
// what a changed value means, and the defaults of new elements.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtGui/QImage>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>
#include <QtWidgets/QWidget>
#include <deque>
#include <stdexcept>
#include <string>
#include <variant>

#include "app/forms/controls/button.h"
#include "app/forms/controls/check_box.h"
#include "app/forms/controls/combo_box.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/radio_group.h"
#include "app/forms/design_tools/form_property_editors.h"
#include "app/model/form/lmx_format.h"
#include "app/model/form/lmx_mask.h"
#include "data/components/database.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::menuedit {
namespace {

using controls::ILmxMaskControl;

// The dialogs' answers in order; each records what it was shown.
class ScriptedPropertyDialogs : public IPropertyDialogs {
 public:
  // std::monostate stands for a cancelled dialog. The other types are what the dialogs return, so
  // an answer must be queued in exactly the type its dialog asks for.
  std::deque<std::variant<std::monostate, uint32_t, int, QString, bool, QStringList>> Answers;
  uint32_t ShownColor = 0;
  QStringList ShownCustom;
  int ShownFormat = -2;
  QStringList ShownLines;
  QString ShownText;
  QString ShownFilter;
  QStringList NewCustom;  // the custom colours the dialog leaves

  // Takes the front answer off the queue in every case. An answer of another type reads as
  // cancelled, without a failure of its own, while an empty queue fails the test. A dialog opened
  // unexpectedly therefore shows up.
  template <class T>
  std::optional<T> Next() {
    if (Answers.empty()) {
      ADD_FAILURE() << "no answer left";
      return std::nullopt;
    }
    auto answer = Answers.front();
    Answers.pop_front();
    if (std::holds_alternative<T>(answer)) return std::get<T>(answer);
    return std::nullopt;
  }
  std::optional<uint32_t> ChooseColor(uint32_t initial, QStringList& custom) override {
    ShownColor = initial;
    ShownCustom = custom;
    // The custom colours are replaced before the answer is looked at, so they change even when the
    // answer is a cancel. An empty NewCustom leaves them as they came.
    if (!NewCustom.isEmpty()) custom = NewCustom;
    return Next<uint32_t>();
  }
  std::optional<int> ChooseFormat(const std::vector<std::unique_ptr<forms::TLmxFormat>>&, int selected) override {
    ShownFormat = selected;
    return Next<int>();
  }
  std::optional<QString> OpenPicture(const QString& filter) override {
    ShownFilter = filter;
    return Next<QString>();
  }
  std::optional<bool> AskEmbed() override { return Next<bool>(); }
  std::optional<QStringList> EditAliases(const QStringList& lines) override {
    ShownLines = lines;
    return Next<QStringList>();
  }
  std::optional<QString> EditText(const QString& text) override {
    ShownText = text;
    return Next<QString>();
  }
  std::optional<QString> FormulaAssistant(const TModuleContext&, bool, const QString&) override {
    return Next<QString>();
  }
};

// Members are destroyed in reverse order: unit outlives window, the parent of the controls, and
// mask, dialogs and prompts outlive editors, which is built from them.
struct PropertyEditorsFixture : ::testing::Test {
  controls::TLmxControls unit;
  QWidget window;
  forms::TLmxMask mask;
  ScriptedPropertyDialogs dialogs;
  ui::testing::ScriptedPromptService prompts;
  TLmxFormPropertyEditors editors{mask, dialogs, prompts};
  int modified = 0;
  std::vector<ILmxMaskControl*> surface;
  std::vector<ILmxMaskControl*> applied;

  void SetUp() override {
    controls::InitControlsUnit(unit, 96);
    unit.Prompts = &prompts;
    mask.InitDefaultFormats();
    // The three hooks make the editors' effects visible: modified counts the change reports,
    // surface stands for all controls of the form, and applied records each control that had a
    // format applied.
    editors.SetModified = [this] { ++modified; };
    editors.SurfaceControls = [this] { return surface; };
    editors.ApplyFormat = [this](ILmxMaskControl& control) { applied.push_back(&control); };
  }
  // Creates the control by class name through the unit, as a child of window, and puts it on the
  // surface. The result is null when the created control is not a T.
  template <class T = ILmxMaskControl>
  T* Make(const std::string& className, const std::string& name = {}) {
    controls::TControlCreateArgs args{unit};
    args.Owner = &window;
    args.Parent = &window;
    ILmxMaskControl* control = unit.Classes().Create(className, args);
    if (!name.empty()) control->SetLmxName(name);
    surface.push_back(control);
    return dynamic_cast<T*>(control);
  }
  bool Call(const char* property, std::vector<ILmxMaskControl*> inspected) {
    // Starts as true so that the check below proves the editor took the property over and cleared
    // it.
    bool useDefault = true;
    const bool changed = editors.CallEditor(QString::fromLatin1(property), inspected, useDefault);
    EXPECT_FALSE(useDefault) << property;
    return changed;
  }
};

// Two edits are inspected together: the dialog starts from the first one's colour, and the chosen
// colour goes to both.
TEST_F(PropertyEditorsFixture, ColoursStartFromTheElementAndKeepTheCustomColours) {
  ILmxMaskControl* a = Make("TLmxEdit", "A");
  ILmxMaskControl* b = Make("TLmxEdit", "B");
  a->SetColorFocused(0x00123456);
  mask.SetCustomColor(0, 0x00ABCDEF);
  dialogs.NewCustom = {"ColorA=FF", "ColorB=10"};
  // The explicit uint32_t matters, since a plain int literal would be stored as int and
  // ChooseColor would read it as cancelled.
  dialogs.Answers = {uint32_t{0x0000FF00}};
  ASSERT_TRUE(Call("ColorFocused", {a, b}));
  EXPECT_EQ(dialogs.ShownColor, 0x00123456u);
  // The dialog always gets sixteen lines here, ColorA to ColorP, although only the first colour
  // was set. Values are hexadecimal without leading zeros: 0x00ABCDEF is shown as "ABCDEF" and an
  // unset colour as "0".
  ASSERT_EQ(dialogs.ShownCustom.size(), 16);
  EXPECT_EQ(dialogs.ShownCustom[0], QStringLiteral("ColorA=ABCDEF"));
  EXPECT_EQ(dialogs.ShownCustom[15], QStringLiteral("ColorP=0"));
  EXPECT_EQ(a->GetColorFocused(), 0x0000FF00u);
  EXPECT_EQ(b->GetColorFocused(), 0x0000FF00u);
  EXPECT_EQ(mask.GetCustomColor(0), 255u);  // FF: pure red
  // The text is read back as hexadecimal too, so "10" means 16.
  EXPECT_EQ(mask.GetCustomColor(1), 0x10u);
  // One edit counts as one change, however many elements it reached.
  EXPECT_EQ(modified, 1);

  // Cancelled: nothing changes.
  dialogs.NewCustom.clear();
  dialogs.Answers = {std::monostate{}};
  EXPECT_FALSE(Call("Color", {a}));
  EXPECT_EQ(modified, 1);

  // The surface itself: the window colour.
  uint32_t windowColor = 0x00C0C0C0;
  editors.GetWindowColor = [&] { return windowColor; };
  editors.SetWindowColor = [&](uint32_t color) { windowColor = color; };
  dialogs.Answers = {uint32_t{0x00FFFFFF}};
  // An empty selection means the form surface, whose colour is read and written through the two
  // hooks above instead of a control.
  ASSERT_TRUE(Call("Color", {}));
  EXPECT_EQ(dialogs.ShownColor, 0x00C0C0C0u);
  EXPECT_EQ(windowColor, 0x00FFFFFFu);
}

// Only one element is inspected, but the font editor goes over the whole surface, because a
// changed format list can leave other elements with numbers that no longer exist.
TEST_F(PropertyEditorsFixture, FontListChoiceAndElementsBeyondTheFormatsTakeTheLast) {
  ASSERT_GE(mask.FormatCount(), 2u);
  const auto last = static_cast<int16_t>(mask.FormatCount() - 1);
  ILmxMaskControl* chosen = Make("TLmxEdit", "A");
  ILmxMaskControl* beyond = Make("TLmxEdit", "B");
  ILmxMaskControl* lower = Make("TLmxEdit", "C");
  chosen->SetFontNo(1);
  // With 4 formats, for example, last is 3 and this element holds 6. It must come down to 3, the
  // same result FormatNumberAfterFormatListChange gives for 6 and a count of 4.
  beyond->SetFontNo(static_cast<int16_t>(last + 3));
  lower->SetFontNo(0);
  // Widened to int because ChooseFormat asks the queue for that type.
  dialogs.Answers = {int{last}};
  ASSERT_TRUE(Call("Font", {chosen}));
  // The list opens on the format the inspected element already has.
  EXPECT_EQ(dialogs.ShownFormat, 1);
  EXPECT_EQ(chosen->GetFontNo(), last);
  EXPECT_EQ(beyond->GetFontNo(), last);
  EXPECT_EQ(lower->GetFontNo(), 0);
  // The format is applied to all three controls, also to the one whose number stayed 0.
  EXPECT_EQ(applied.size(), 3u);
  EXPECT_EQ(modified, 1);
}

TEST_F(PropertyEditorsFixture, ValueListsOfRadioGroupsAndComboBoxes) {
  auto* radio = Make<controls::TLmxRadioGroup>("TLmxRadioGroup", "R");
  radio->AddButton("Alt", "x");
  // The line break at the end makes no third, empty button.
  dialogs.Answers = {QString("A\nB\n")};
  ASSERT_TRUE(Call("ValueList", {radio}));
  // The text shown holds the button's value "x", not its caption "Alt".
  EXPECT_EQ(dialogs.ShownText, QStringLiteral("x"));
  ASSERT_EQ(radio->ButtonCount(), 2);
  EXPECT_EQ(radio->Values(), (std::vector<std::string>{"A", "B"}));
  // The old caption is gone: an edited line is both value and caption, as in
  // RadioGroupItemsFromLines.
  EXPECT_EQ(radio->Captions(), (std::vector<std::string>{"A", "B"}));

  auto* combo = Make<controls::TLmxComboBox>("TLmxComboBox", "K");
  combo->SetValueList({"eins", "zwei"});
  // Windows line ends are split as well, and no carriage return stays in the values.
  dialogs.Answers = {QString("drei\r\nvier")};
  ASSERT_TRUE(Call("ValueList", {combo}));
  EXPECT_EQ(dialogs.ShownText, QStringLiteral("eins\nzwei"));
  EXPECT_EQ(combo->ValueList().Lines, (std::vector<std::string>{"drei", "vier"}));
  dialogs.Answers = {std::monostate{}};
  EXPECT_FALSE(Call("ValueList", {combo}));
  // The radio group and the combo box count once each; the cancelled edit adds nothing.
  EXPECT_EQ(modified, 2);
}

// Writes a small real bitmap into the temporary folder, because the editor loads the chosen file
// itself.
TEST_F(PropertyEditorsFixture, PictureIsLoadedEmbeddedOrLinked) {
  auto* image = Make<controls::TLmxImage>("TLmxImage", "Bild");
  const QString file = QDir::temp().filePath(QStringLiteral("cvd_property_editor_logo.bmp"));
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(file, "BMP"));
  // Two dialogs follow each other: the file choice takes the first answer and the question about
  // embedding takes the second, where false means linked.
  dialogs.Answers = {file, false};
  ASSERT_TRUE(Call("Picture", {image}));
  EXPECT_EQ(dialogs.ShownFilter, QStringLiteral("All (*.gif;*.bmp;*.wmf)|*.gif;*.bmp;*.wmf;"));
  EXPECT_FALSE(image->Embedded());
  EXPECT_EQ(image->FileName(), file.toStdString());
  // A linked picture has its bytes loaded too; embedding changes the flag, not whether there is
  // something to show.
  EXPECT_FALSE(image->Picture().Bytes.empty());
  dialogs.Answers = {file, true};
  ASSERT_TRUE(Call("Picture", {image}));
  EXPECT_TRUE(image->Embedded());
  // One answer is enough: after a cancelled file choice the embedding question is not asked, or
  // the queue would run empty and fail the test.
  dialogs.Answers = {std::monostate{}};
  EXPECT_FALSE(Call("Picture", {image}));
  QFile::remove(file);
  // Not an image: nothing to edit.
  EXPECT_FALSE(Call("Picture", {Make("TLmxEdit", "E")}));
}

TEST_F(PropertyEditorsFixture, OtherPropertiesKeepTheInspectorsEditor) {
  ILmxMaskControl* edit = Make("TLmxEdit", "E");
  bool useDefault = true;
  // Calls the editors directly, since Call expects useDefault to be cleared and here it must stay
  // true.
  EXPECT_FALSE(editors.CallEditor(QStringLiteral("Caption"), {edit}, useDefault));
  EXPECT_TRUE(useDefault);
  // Property names are compared with their letter case, so "font" is not "Font" and stays with the
  // inspector.
  EXPECT_FALSE(editors.CallEditor(QStringLiteral("font"), {edit}, useDefault));
  EXPECT_TRUE(useDefault);
  // The grid format dialog is the owner's; without it nothing changes.
  EXPECT_FALSE(Call("DataGridColumns", {edit}));
  // No answers were queued either, so a scripted dialog opened by any of these calls would have
  // failed the test.
  EXPECT_EQ(modified, 0);
}

// ValueChanged is static and only answers what the caller has to do; it does not report a change
// itself.
TEST_F(PropertyEditorsFixture, ChangedValuesAndTheTextEditor) {
  struct Case {
    const char* Property;
    bool Stored;
    bool Mark;
    bool Rebuild;
  };
  // Each row gives the property, whether it is stored, and the two expected answers. A stored
  // value marks the form as changed, and Glyph does so even when not stored. Only DataField asks
  // for the property list to be built again.
  for (const Case& c : {Case{"DataField", true, true, true}, Case{"Caption", true, true, false},
                        Case{"Glyph", false, true, false}, Case{"Caption", false, false, false}}) {
    const TValueChangedAnswer answer = TLmxFormPropertyEditors::ValueChanged(QString::fromLatin1(c.Property), c.Stored);
    EXPECT_EQ(answer.MarkChanged, c.Mark) << c.Property;
    EXPECT_EQ(answer.RebuildProperties, c.Rebuild) << c.Property;
  }
  std::string text = "alt";
  dialogs.Answers = {QString("neu")};
  EXPECT_TRUE(editors.EditText(text));
  // The text is passed by reference and overwritten when the dialog is accepted.
  EXPECT_EQ(text, "neu");
  EXPECT_EQ(dialogs.ShownText, QStringLiteral("alt"));
  dialogs.Answers = {std::monostate{}};
  EXPECT_FALSE(editors.EditText(text));
  // Only the accepted text counts; neither the cancelled one nor the four ValueChanged calls above
  // add to it.
  EXPECT_EQ(modified, 1);
}

// RunCheck passes on the check's own answer and turns the two database exceptions into false, each
// reported in its own way.
TEST_F(PropertyEditorsFixture, ChecksReportTheirErrorsAndAnswerFalse) {
  std::string shown;
  editors.ShowExpressionError = [&](const data::ECorvoDBExpressionError& error, const std::string& element,
                                    const std::string& label) { shown = error.EngineMessage + "|" + element + "|" + label; };
  EXPECT_TRUE(editors.RunCheck([] { return true; }, "E", "Bedingung"));
  EXPECT_FALSE(editors.RunCheck([] { return false; }, "E", "Bedingung"));
  // An expression error goes to the ShowExpressionError hook with the element and the label, so
  // the owner can say where the formula failed.
  EXPECT_FALSE(editors.RunCheck(
      []() -> bool { throw data::ECorvoDBExpressionError(1, 2, u"1 +", u"1 +", "Operand fehlt", "Ausdruck"); }, "E",
      "Formel"));
  EXPECT_EQ(shown, "Operand fehlt|E|Formel");
  // A plain database error is shown in a message box instead. Its answer has to be queued before
  // the check runs, because the box is answered while RunCheck is still working.
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(editors.RunCheck([]() -> bool { throw data::ECorvoDBError("Syntaxfehler", 1, 2); }, "E", "Bedingung"));
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Fehler: Syntaxfehler");
}

TEST_F(PropertyEditorsFixture, NewElementsGetTheirClassDefaults) {
  auto* label = Make<controls::TLmxLabel>("TLmxLabel", "Label1");
  // The empty services are enough for classes that need no project lists. Label, check box and
  // button take their own name as caption.
  TLmxFormPropertyEditors::ApplyNewElementDefaults(*label, {});
  EXPECT_EQ(label->Caption(), "Label1");
  EXPECT_TRUE(label->MaskImpl().ParentColor());
  auto* formula = Make<controls::TLmxFormulaLabel>("TLmxReferenceLabel", "Ref1");
  TLmxFormPropertyEditors::ApplyNewElementDefaults(*formula, {});
  // The formula label gets a working sample formula rather than its name.
  EXPECT_EQ(formula->Formula(), "'Aktuelles Datum: ' + DateStr(Today)");
  auto* check = Make<controls::TLmxCheckBox>("TLmxCheckBox", "CheckBox1");
  TLmxFormPropertyEditors::ApplyNewElementDefaults(*check, {});
  EXPECT_EQ(check->Caption(), "CheckBox1");
  auto* button = Make<controls::TLmxButton>("TLmxButton", "Button1");
  TLmxFormPropertyEditors::ApplyNewElementDefaults(*button, {});
  EXPECT_EQ(button->Caption(), "Button1");

  // Lookup edits get the project's form and table lists.
  ILmxMaskControl* lookup = Make("TLmxDBLookupTableEdit", "Lookup1");
  // The question mark shows whether the list was asked for at all: the service overwrites it with
  // the table name it receives.
  std::string askedTable = "?";
  TNewElementServices services;
  services.FormList = [&](const std::string& table) {
    askedTable = table;
    return std::vector<std::string>{"Karte=kunden1"};
  };
  services.TableList = [] { return std::vector<std::string>{"KUNDEN"}; };
  TLmxFormPropertyEditors::ApplyNewElementDefaults(*lookup, services);
  // A cross cast from the mask interface to the inspector interface; it gives null if the control
  // does not have both.
  auto* inspectable = dynamic_cast<controls::TLmxInspectableControl*>(lookup);
  ASSERT_NE(inspectable, nullptr);
  const controls::TInspectorHooks& hooks = inspectable->InspectableImpl().Hooks;
  ASSERT_TRUE(hooks.TableList);
  EXPECT_EQ(hooks.TableList(), std::vector<std::string>{"KUNDEN"});
  ASSERT_TRUE(hooks.FormList);
  // The hook takes no argument while the service wants a table name, so the hook has to supply the
  // table when it is called.
  EXPECT_EQ(hooks.FormList(), std::vector<std::string>{"Karte=kunden1"});
  EXPECT_NE(askedTable, "?");

  // A grid gets the table list, and its header sizes no column while the
  // form is designed.
  auto* grid = Make<controls::TLmxDataGrid>("TLmxDataGrid", "Grid1");
  ASSERT_NE(grid, nullptr);
  // The grid has no data set here: two sections of their own to ask.
  QStandardItemModel sections(1, 2);
  QHeaderView& header = *grid->View().horizontalHeader();
  header.setModel(&sections);
  // Checked beforehand so that Fixed below can only come from the defaults. Without a section the
  // header would have no mode of its own to compare.
  ASSERT_EQ(header.sectionResizeMode(1), QHeaderView::Interactive);
  TLmxFormPropertyEditors::ApplyNewElementDefaults(*grid, services);
  EXPECT_TRUE(grid->InspectableImpl().Hooks.TableList);
  EXPECT_EQ(header.sectionResizeMode(1), QHeaderView::Fixed);
  // The sections model is a local that ends with this test, before the fixture's window, so the
  // header goes back to the view's model first.
  header.setModel(grid->View().model());
}

// The program's dialogs open modally and answer nothing when cancelled;
// the text dialog gives back its text on OK.
TEST_F(PropertyEditorsFixture, TheProgramsDialogsOpenAndCancel) {
  TQtPropertyDialogs qt(prompts, &window);
  // Must be called before the dialog opens, because a modal call does not return until it is
  // closed. The zero timer fires inside the dialog's own event loop, where the dialog is the
  // active modal widget.
  auto closeNext = [](bool accept) {
    QTimer::singleShot(0, [accept] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      if (accept)
        dialog->accept();
      else
        dialog->reject();
    });
  };
  QStringList custom = {"ColorA=FF"};
  closeNext(false);
  EXPECT_FALSE(qt.ChooseColor(0x00FF0000, custom));
  // A cancelled colour dialog leaves the caller's custom colours as they were.
  EXPECT_EQ(custom.first(), QStringLiteral("ColorA=FF"));
  closeNext(true);
  // Accepted untouched, the dialog gives back its starting colour. The lowest byte is red, so a
  // one-sided swap of red and blue would give 0xFF here.
  EXPECT_EQ(qt.ChooseColor(0x00FF0000, custom), std::optional<uint32_t>(0x00FF0000));
  closeNext(false);
  EXPECT_FALSE(qt.ChooseFormat(mask.Formats, 0));
  closeNext(true);
  // Accepting without a choice returns the format that was selected on opening.
  EXPECT_EQ(qt.ChooseFormat(mask.Formats, 1), std::optional<int>(1));
  closeNext(false);
  EXPECT_FALSE(qt.AskEmbed());
  closeNext(false);
  EXPECT_FALSE(qt.EditAliases({"1=eins"}));
  closeNext(true);
  // The line break survives the way through the dialog, which the value lists rely on for their
  // lines.
  EXPECT_EQ(qt.EditText(QStringLiteral("A\nB")), std::optional<QString>(QStringLiteral("A\nB")));
}

}  // namespace
}  // namespace cvd::menuedit
