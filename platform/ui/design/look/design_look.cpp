// Pictures of the design tools' platform parts: the property inspector
// showing an edit control's rows.
#include <QtWidgets/QHeaderView>

#include "platform/ui/design/inspector_grid.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

// The rows of an edit control as the inspector shows them.
class TEditRows : public IInspectorSource {
 public:
  // The texts are UTF-8 literals held as plain char pointers, which lets the whole table be
  // constexpr; each accessor turns them into a QString with fromUtf8, so that "Linksbündig" keeps
  // its umlaut.
  struct TRow {
    const char* Name;
    const char* Caption;
    const char* Value;
    TButtonType Button;
    bool ReadOnly;
  };
  static constexpr TRow kRows[] = {
      {"Alignment", "Ausrichtung", "Linksbündig", TButtonType::btDropDown, false},
      {"Color", "Farbe", "clWindow", TButtonType::btDialog, true},
      {"DataField", "Datenfeld", "Name", TButtonType::btDropDown, false},
      {"ElementType", "Elementtyp", "Edit", TButtonType::btNone, true},
      {"Font", "Schriftart", "Standard", TButtonType::btDialog, true},
      {"FrameType", "Rahmen", "Standard", TButtonType::btDropDown, true},
      {"Hint", "Hinweis", "Name des Kunden", TButtonType::btDialog, false},
      {"Left", "Links", "120", TButtonType::btNone, false},
      {"LmxName", "Name", "EditName", TButtonType::btNone, false},
      {"OnExitAction", "BeimVerlassen", "<Neues Makro>", TButtonType::btDropDown, false},
      {"Top", "Oben", "48", TButtonType::btNone, false},
      {"Width", "Breite", "200", TButtonType::btNone, false},
  };

  // The names come in table order, which follows the published names and not the captions; the
  // grid does its own sorting by caption.
  QStringList Properties() const override {
    QStringList names;
    for (const TRow& row : kRows) names << QString::fromUtf8(row.Name);
    return names;
  }
  QString Caption(const QString& p) const override { return QString::fromUtf8(Find(p).Caption); }
  QString Value(const QString& p) const override { return QString::fromUtf8(Find(p).Value); }
  TButtonType ButtonType(const QString& p) const override { return Find(p).Button; }
  // No row offers values, not even the btDropDown ones: the button comes from ButtonType alone, so
  // a picture needs no lists.
  QStringList ValuesList(const QString&) const override { return {}; }
  bool ReadOnly(const QString& p) const override { return Find(p).ReadOnly; }
  bool ExternalEditorEnabled(const QString&) const override { return false; }
  bool CallEditor(const QString&, bool&) override { return false; }
  // Every value is accepted but none is stored, since kRows is constant; Value keeps giving the
  // table's text.
  TInspectorSetResult SetValue(const QString&, const QString&) override { return TInspectorSetResult::Ok(); }

 private:
  // A linear search by published name. An unknown name gets the first row, so the result always
  // refers to a row of the static table and callers need no null check.
  static const TRow& Find(const QString& p) {
    for (const TRow& row : kRows)
      if (p == QString::fromUtf8(row.Name)) return row;
    return kRows[0];
  }
};

// The scene takes the rows over and hands back a reference, because the grid keeps only a plain
// pointer to its source and that source must outlive it.
TLookScene Inspector() {
  TLookScene scene;
  TEditRows& rows = scene.Hold(std::make_unique<TEditRows>());
  auto grid = std::make_unique<TInspectorGrid>();
  grid->SetSource(&rows);
  // The current row is the one that paints its button, so a row with a drop-down is made current.
  // RowOf finds it only after SetSource has filled the model.
  grid->setCurrentIndex(grid->Model().index(grid->RowOf(QStringLiteral("FrameType")), 1));
  // The height follows the row height of the font in use: with 12 rows of 20 pixels it is 12 * 20
  // + 6 = 246.
  grid->resize(260, grid->sizeHintForRow(0) * grid->Model().rowCount() + 6);
  scene.Widget = std::move(grid);
  return scene;
}

}  // namespace

// The book gets the function, not a finished scene, so no widget is built at registration.
void AddLooks_design_look(TLookBook& book) { book.Add("design_inspector", Inspector); }

}  // namespace cvd::ui::look
