// The field binding over the in-memory data set: showing, AutoEdit before a
// key, the typed text handed over on exit, refusals, read-only and NULL.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "platform/db/testing/mem_dataset.h"
#include "platform/ui/dbaware/field_binding.h"

namespace {

using namespace cvd;
using cvd::ui::TFieldBinding;

// Two edits in an active window: Name bound, Other to leave it for.
struct TBoundEdit {
  db::TMemDataSet ds;
  db::TDataSource source;
  QWidget window;
  QLineEdit* edit = new QLineEdit;
  QLineEdit* other = new QLineEdit;
  std::unique_ptr<TFieldBinding> binding;
  std::vector<QString> errors;

  explicit TBoundEdit(const std::string& field = "Name") {
    ds.FieldDefs().Add("Nr", db::TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", db::TFieldType::ftString, 20);
    ds.FieldDefs().Add("Wide", db::TFieldType::ftWideString, 20);
    ds.Open();
    ds.AppendRecord({1, "M\xFCller", db::TVariant(std::u16string(u"Ωmega"))});
    ds.AppendRecord({2, db::TVariant::Null(), db::TVariant::Null()});
    ds.First();
    source.SetDataSet(&ds);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    layout->addWidget(other);
    window.show();
    QApplication::setActiveWindow(&window);
    binding = TFieldBinding::ForLineEdit(*edit);
    binding->NullText = QStringLiteral("(leer)");
    binding->UnboundText = QStringLiteral("Name");
    binding->OnUpdateError = [this](const QString& message) { errors.push_back(message); };
    binding->SetFieldName(field);
    binding->SetDataSource(&source);
  }
  void Leave() { other->setFocus(); }
};

TEST(FieldBinding, ShowsTheFieldItsNullAndUnboundTexts) {
  TBoundEdit t;
  EXPECT_EQ(t.edit->text(), QString::fromUtf8("Müller"));
  // Browsing, the edit is read-only until a key asks the record for edit.
  EXPECT_TRUE(t.edit->isReadOnly());
  t.ds.Next();
  EXPECT_EQ(t.edit->text(), QStringLiteral("(leer)"));
  t.ds.Close();
  EXPECT_EQ(t.edit->text(), QStringLiteral("Name"));
  t.ds.Open();
  EXPECT_EQ(t.edit->text(), QString::fromUtf8("Müller"));
  t.binding->SetFieldName("Wide");
  EXPECT_EQ(t.edit->text(), QString::fromUtf8("Ωmega"));
  t.binding->SetFieldName("");
  EXPECT_EQ(t.edit->text(), QStringLiteral("Name"));
}

TEST(FieldBinding, TypingEditsTheRecordAndLeavingHandsTheTextOver) {
  TBoundEdit t;
  t.edit->setFocus();
  t.edit->selectAll();
  QTest::keyClicks(t.edit, QStringLiteral("Meier"));
  EXPECT_EQ(t.ds.State(), db::TDataSetState::dsEdit);
  EXPECT_FALSE(t.edit->isReadOnly());
  EXPECT_EQ(t.edit->text(), QStringLiteral("Meier"));
  // Nothing reaches the field before the edit is left.
  EXPECT_EQ(t.ds.FieldByName("Name").AsString(), "M\xFCller");
  t.Leave();
  EXPECT_EQ(t.ds.FieldByName("Name").AsString(), "Meier");
  t.ds.Post();
  t.ds.First();
  EXPECT_EQ(t.ds.FieldByName("Name").AsString(), "Meier");
  EXPECT_TRUE(t.edit->isReadOnly());
  // A posted record takes the typed text too, without leaving the edit.
  t.edit->setFocus();
  t.edit->selectAll();
  QTest::keyClicks(t.edit, QStringLiteral("Schulz"));
  t.ds.Post();
  EXPECT_EQ(t.ds.FieldByName("Name").AsString(), "Schulz");
  EXPECT_TRUE(t.errors.empty());
}

TEST(FieldBinding, AWideFieldTakesEveryCharacterAndAnEmptyTextIsNull) {
  TBoundEdit t("Wide");
  t.edit->setFocus();
  t.edit->selectAll();
  // QTest types ASCII only: the presses carry their text themselves.
  for (const QChar ch : QString::fromUtf8("Ж€")) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(t.edit, &press);
  }
  t.Leave();
  EXPECT_EQ(t.ds.FieldByName("Wide").AsWideString(), u"Ж€");
  t.edit->setFocus();
  t.edit->selectAll();
  QTest::keyClick(t.edit, Qt::Key_Delete);
  t.Leave();
  EXPECT_TRUE(t.ds.FieldByName("Wide").IsNull());
  EXPECT_EQ(t.edit->text(), QStringLiteral("(leer)"));
}

// Every way the record may not be edited refuses the key: the text stays,
// the data set keeps browsing.
TEST(FieldBinding, KeysAreRefusedWhereTheRecordCannotBeEdited) {
  struct TCase {
    const char* name;
    std::function<void(TBoundEdit&)> setUp;
  };
  const std::vector<TCase> cases = {
      {"no AutoEdit", [](TBoundEdit& t) { t.source.AutoEdit = false; }},
      {"read-only field", [](TBoundEdit& t) { t.ds.FieldByName("Name").ReadOnly = true; }},
      {"read-only data set", [](TBoundEdit& t) { t.ds.ReadOnly = true; }},
      {"read-only control", [](TBoundEdit& t) { t.binding->SetReadOnly(true); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBoundEdit t;
    c.setUp(t);
    t.edit->setFocus();
    QTest::keyClicks(t.edit, QStringLiteral("x"));
    QTest::keyClick(t.edit, Qt::Key_Backspace);
    EXPECT_EQ(t.edit->text(), QString::fromUtf8("Müller"));
    EXPECT_EQ(t.ds.State(), db::TDataSetState::dsBrowse);
    EXPECT_TRUE(t.edit->isReadOnly());
    // A change that bypasses the keys is put back as well.
    t.edit->setText(QStringLiteral("anders"));
    t.binding->Modified();
    EXPECT_EQ(t.edit->text(), QString::fromUtf8("Müller"));
    t.Leave();
    EXPECT_EQ(t.ds.FieldByName("Name").AsString(), "M\xFCller");
  }
}

TEST(FieldBinding, ATextTheFieldRefusesKeepsTheFocusAndChangesNothing) {
  TBoundEdit t("Nr");
  t.edit->setFocus();
  t.edit->selectAll();
  QTest::keyClicks(t.edit, QStringLiteral("zwoelf"));
  t.Leave();
  ASSERT_EQ(t.errors.size(), 1u);
  EXPECT_TRUE(t.edit->hasFocus());
  EXPECT_EQ(t.edit->selectedText(), t.edit->text());
  EXPECT_EQ(t.ds.FieldByName("Nr").AsInteger(), 1);
  EXPECT_EQ(t.ds.State(), db::TDataSetState::dsEdit);
  // Asked again before the next key (the window checking the control on
  // its way out), the same refusal says nothing more.
  EXPECT_FALSE(t.binding->Exit());
  EXPECT_EQ(t.errors.size(), 1u);
  // A focus change while the message is up (its box takes the focus) is
  // no second attempt.
  t.binding->OnUpdateError = [&](const QString& message) {
    t.errors.push_back(message);
    t.Leave();
  };
  QTest::keyClick(t.edit, Qt::Key_End);
  t.Leave();
  EXPECT_EQ(t.errors.size(), 2u);
  t.edit->setFocus();
  t.binding->OnUpdateError = [&](const QString& message) { t.errors.push_back(message); };
  t.errors.pop_back();
  // Escape puts the field's value back; then leaving is fine.
  QTest::keyClick(t.edit, Qt::Key_Escape);
  EXPECT_EQ(t.edit->text(), QStringLiteral("1"));
  QTest::keyClicks(t.edit, QStringLiteral("12"));
  t.Leave();
  EXPECT_EQ(t.errors.size(), 1u);
  EXPECT_EQ(t.ds.FieldByName("Nr").AsInteger(), 12);
  // Without an error handler the refusal is raised to the caller.
  t.binding->OnUpdateError = nullptr;
  t.edit->setFocus();
  t.edit->selectAll();
  QTest::keyClicks(t.edit, QStringLiteral("x"));
  EXPECT_THROW(t.binding->Exit(), db::EConvertError);
}

TEST(FieldBinding, AnotherRecordOrChangeShowsAtOnce) {
  TBoundEdit t;
  db::TDataSource other;
  other.SetDataSet(&t.ds);
  t.ds.Edit();
  t.ds.FieldByName("Name").SetAsString("Anders");
  EXPECT_EQ(t.edit->text(), QStringLiteral("Anders"));
  t.ds.Cancel();
  EXPECT_EQ(t.edit->text(), QString::fromUtf8("Müller"));
  t.ds.Last();
  EXPECT_EQ(t.edit->text(), QStringLiteral("(leer)"));
  // The binding leaves its source when it goes.
  t.binding.reset();
  t.ds.First();
  EXPECT_EQ(t.edit->text(), QStringLiteral("(leer)"));
}

TEST(FieldBinding, AWidgetDestroyedFirstLeavesTheBindingDetached) {
  TBoundEdit t;
  delete t.edit;
  EXPECT_EQ(t.binding->DataSource(), nullptr);
  t.ds.Next();
  t.binding->SetFieldName("Nr");
  t.binding->SetDataSource(&t.source);
  EXPECT_EQ(t.binding->DataSource(), nullptr);
  EXPECT_FALSE(t.binding->BeginEdit());
  EXPECT_EQ(t.ds.State(), db::TDataSetState::dsBrowse);
}

}  // namespace
