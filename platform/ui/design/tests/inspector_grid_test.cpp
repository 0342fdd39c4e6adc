// The property inspector driven as a user would: rows sorted by caption,
// values edited in place with the editor of their button type, refused
// values, the object's own editor and the default editor.
#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <map>

#include "platform/ui/design/inspector_grid.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/widgets/buttons.h"

namespace {

using namespace cvd::ui;

// An object with a few properties of each kind. Width takes whole numbers
// from 0; LmxName refuses a name another element has; FrameType is chosen
// from its list; Hint has an editor of its own; Font only the default one.
class TSampleObject : public IInspectorSource {
 public:
  struct TRow {
    QString Caption, Value;
    TButtonType Button = TButtonType::btNone;
    QStringList List;
    bool ReadOnly = false;
  };
  std::map<QString, TRow> rows = {
      {"LmxName", {"Name", "Edit1", TButtonType::btNone, {}, false}},
      {"Width", {"Breite", "120", TButtonType::btUpDown, {}, false}},
      {"FrameType", {"Rahmen", "Standard", TButtonType::btDropDown, {"Keiner", "Standard", "Flach"}, true}},
      {"Alignment", {"Ausrichtung", "Linksbündig", TButtonType::btDropDown, {"Linksbündig", "Rechtsbündig"}, false}},
      {"Hint", {"Hinweis", "", TButtonType::btDialog, {}, false}},
      {"Font", {"Schriftart", "Liberation Sans", TButtonType::btDialog, {}, true}},
      {"ElementType", {"Elementtyp", "Edit", TButtonType::btNone, {}, true}},
  };
  bool showRight = false;
  QString editedHint = "aus dem Editor";
  std::vector<QString> log;

  QStringList Properties() const override {
    QStringList names;
    for (const auto& [name, row] : rows)
      if (name != "Right" || showRight) names << name;
    return names;
  }
  QString Caption(const QString& p) const override { return rows.at(p).Caption; }
  QString Value(const QString& p) const override { return rows.at(p).Value; }
  TButtonType ButtonType(const QString& p) const override { return rows.at(p).Button; }
  QStringList ValuesList(const QString& p) const override { return rows.at(p).List; }
  bool ReadOnly(const QString& p) const override { return rows.at(p).ReadOnly; }
  bool ExternalEditorEnabled(const QString& p) const override { return p == "Hint" || p == "Font"; }
  bool CallEditor(const QString& p, bool& enableDefault) override {
    log.push_back("CallEditor " + p);
    if (p != "Hint") return false;
    enableDefault = false;
    rows["Hint"].Value = editedHint;
    return true;
  }
  TInspectorSetResult SetValue(const QString& p, const QString& value) override {
    log.push_back("SetValue " + p + "=" + value);
    if (p == "Width") {
      bool ok = false;
      const int width = value.toInt(&ok);
      if (!ok || width < 0) return TInspectorSetResult::Refused("'" + value + "' ist keine gültige Breite.");
      // A width shows a row that was hidden; width 0 hides it again.
      showRight = width > 0;
      rows["Right"] = {"Rechts", QString::number(10 + width), TButtonType::btNone, {}, true};
    }
    if (p == "LmxName" && value.compare("Edit2", Qt::CaseInsensitive) == 0)
      return TInspectorSetResult::Refused("Es gibt bereits einen Bezeichner mit diesem Namen: '" + value + "'");
    rows.at(p).Value = value;
    return TInspectorSetResult::Ok();
  }
};

// Enter in an editor: the view commits the value once the key is through.
void Commit(QWidget* editor) {
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct TInspector {
  TSampleObject object;
  cvd::ui::testing::ScriptedPromptService prompts;
  TInspectorGrid grid;
  QAbstractItemModelTester tester{&grid.Model(), QAbstractItemModelTester::FailureReportingMode::Warning};
  std::vector<QString> refused;

  TInspector() {
    grid.SetPromptService(&prompts);
    grid.OnRefused = [this](const QString& p, const QString& reason) { refused.push_back(p + ": " + reason); };
    grid.SetSource(&object);
    grid.resize(320, 260);
    grid.show();
    QApplication::setActiveWindow(&grid);
  }
  QModelIndex ValueIndex(const QString& p) const { return grid.Model().index(grid.RowOf(p), 1); }
  QStringList Captions() const {
    QStringList captions;
    for (int row = 0; row < grid.Model().rowCount(); ++row) captions << grid.Model().index(row, 0).data().toString();
    return captions;
  }
  // Opens the row's in-place editor, as a click on the selected value does.
  template <class TEditor>
  TEditor* Edit(const QString& p) {
    grid.setCurrentIndex(ValueIndex(p));
    grid.edit(ValueIndex(p));
    return grid.viewport()->findChild<TEditor*>();
  }
};

TEST(InspectorGrid, RowsAreSortedByCaptionAndShowTheValues) {
  TInspector t;
  EXPECT_EQ(t.Captions(), (QStringList{"Ausrichtung", "Breite", "Elementtyp", "Hinweis", "Name", "Rahmen", "Schriftart"}));
  EXPECT_EQ(t.grid.ValueText("Width"), QStringLiteral("120"));
  EXPECT_EQ(t.grid.ValueText("FrameType"), QStringLiteral("Standard"));
  // Read-only rows without a list are not edited in place; a read-only
  // drop-down is chosen from.
  auto editable = [&](const QString& p) { return bool(t.grid.Model().flags(t.ValueIndex(p)) & Qt::ItemIsEditable); };
  EXPECT_FALSE(editable("ElementType"));
  EXPECT_FALSE(editable("Font"));
  EXPECT_TRUE(editable("FrameType"));
  EXPECT_TRUE(editable("LmxName"));
  EXPECT_FALSE(t.grid.Model().flags(t.grid.Model().index(0, 0)) & Qt::ItemIsEditable);
  t.grid.SetSource(nullptr);
  EXPECT_EQ(t.grid.Model().rowCount(), 0);
}

TEST(InspectorGrid, AValueTypedInPlaceGoesToTheObjectAndRefreshesTheRows) {
  TInspector t;
  auto* edit = t.Edit<QLineEdit>("LmxName");
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("Kundenname"));
  Commit(edit);
  EXPECT_EQ(t.object.rows["LmxName"].Value, QStringLiteral("Kundenname"));
  EXPECT_EQ(t.grid.ValueText("LmxName"), QStringLiteral("Kundenname"));
  // An up-down row edits a number; the new value brings a row into view.
  auto* spin = t.Edit<QSpinBox>("Width");
  ASSERT_NE(spin, nullptr);
  spin->setValue(200);
  Commit(spin);
  EXPECT_EQ(t.object.rows["Width"].Value, QStringLiteral("200"));
  ASSERT_GE(t.grid.RowOf("Right"), 0);
  EXPECT_EQ(t.grid.ValueText("Right"), QStringLiteral("210"));
  // A read-only drop-down offers its list and takes a choice from it.
  auto* combo = t.Edit<QComboBox>("FrameType");
  ASSERT_NE(combo, nullptr);
  EXPECT_FALSE(combo->isEditable());
  EXPECT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->currentText(), QStringLiteral("Standard"));
  combo->setCurrentIndex(2);
  Commit(combo);
  EXPECT_EQ(t.object.rows["FrameType"].Value, QStringLiteral("Flach"));
  // A value set to what it is already is not sent again.
  const size_t sets = t.object.log.size();
  EXPECT_TRUE(t.grid.SetValueText("FrameType", QStringLiteral("Flach")));
  EXPECT_EQ(t.object.log.size(), sets);
  // Rows go again, and a caption that moves a row reorders them all.
  EXPECT_TRUE(t.grid.SetValueText("Width", QStringLiteral("0")));
  EXPECT_LT(t.grid.RowOf("Right"), 0);
  t.object.rows["ElementType"].Caption = QStringLiteral("Typ");
  t.grid.Refresh();
  EXPECT_EQ(t.Captions().back(), QStringLiteral("Typ"));
  EXPECT_TRUE(t.refused.empty());
}

TEST(InspectorGrid, ARefusedValueLeavesTheObjectAndSaysWhy) {
  TInspector t;
  t.prompts.Expect(TModalResult::Ok);
  auto* edit = t.Edit<QLineEdit>("LmxName");
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("edit2"));
  Commit(edit);
  EXPECT_EQ(t.object.rows["LmxName"].Value, QStringLiteral("Edit1"));
  EXPECT_EQ(t.grid.ValueText("LmxName"), QStringLiteral("Edit1"));
  const QString reason = QStringLiteral("Es gibt bereits einen Bezeichner mit diesem Namen: 'edit2'");
  EXPECT_EQ(t.grid.Model().LastRefusal(), reason);
  ASSERT_EQ(t.prompts.Prompts().size(), 1u);
  EXPECT_NE(t.prompts.Prompts()[0].find("Fehler"), std::string::npos);
  EXPECT_NE(t.prompts.Prompts()[0].find(reason.toStdString()), std::string::npos);
  EXPECT_EQ(t.refused, (std::vector<QString>{"LmxName: " + reason}));
  // Refused through the programmatic path as well; nothing else changed.
  t.prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(t.grid.SetValueText("Width", QStringLiteral("-5")));
  EXPECT_EQ(t.object.rows["Width"].Value, QStringLiteral("120"));
  EXPECT_LT(t.grid.RowOf("Right"), 0);
  EXPECT_EQ(t.prompts.AnswersLeft(), 0u);
  // An accepted value clears the reason.
  EXPECT_TRUE(t.grid.SetValueText("LmxName", QStringLiteral("Edit3")));
  EXPECT_TRUE(t.grid.Model().LastRefusal().isEmpty());
}

TEST(InspectorGrid, TheObjectsEditorAndTheDefaultEditor) {
  TInspector t;
  std::vector<QString> defaults;
  t.grid.OnDefaultEditor = [&](const QString& p) {
    defaults.push_back(p);
    return false;
  };
  // The button of a dialog row runs the object's editor; the open edit
  // shows its result.
  auto* edit = t.Edit<TButtonEdit>("Hint");
  ASSERT_NE(edit, nullptr);
  edit->Button()->trigger();
  EXPECT_EQ(edit->text(), QStringLiteral("aus dem Editor"));
  Commit(edit);
  EXPECT_EQ(t.grid.ValueText("Hint"), QStringLiteral("aus dem Editor"));
  EXPECT_TRUE(defaults.empty());
  // The object leaves Font to the default editor: a double click on the
  // value asks the object first, then the default editor.
  const QRect font = t.grid.visualRect(t.ValueIndex("Font"));
  QTest::mouseDClick(t.grid.viewport(), Qt::LeftButton, {}, font.center());
  EXPECT_EQ(defaults, (std::vector<QString>{"Font"}));
  EXPECT_EQ(t.object.log.back(), QStringLiteral("CallEditor Font"));
  // A double click on a read-only value without an editor does nothing.
  t.object.log.clear();
  QTest::mouseDClick(t.grid.viewport(), Qt::LeftButton, {}, t.grid.visualRect(t.ValueIndex("ElementType")).center());
  EXPECT_TRUE(t.object.log.empty());
  EXPECT_EQ(t.grid.viewport()->findChild<QLineEdit*>(), nullptr);
}

}  // namespace
