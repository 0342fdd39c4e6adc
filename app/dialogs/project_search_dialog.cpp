/*
 * Puts a window over TProjectSearch: the check boxes become its options, and each click on the
 * search button asks it for one more hit. The dialog stays open between hits, and its "from the
 * beginning" box carries the state of the walk: a changed text checks it, a hit unchecks it. A
 * source file is opened through a callback that passes from the search through the dialog to
 * whoever set OnOpenSourceFile.
 */
#include "app/dialogs/project_search_dialog.h"

#include <QtGui/QScreen>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/dialog_text.h"

namespace cvd::shell {

namespace {

QCheckBox* CheckBox(const char* name, const char* caption, bool checked) {
  auto* box = new QCheckBox(FromAnsi(caption));
  box->setObjectName(QString::fromLatin1(name));
  box->setChecked(checked);
  return box;
}

}  // namespace

TLmxProjectSearchDialog::TLmxProjectSearchDialog(const TLmxProject& project, ui::IPromptService& prompts,
                                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), prompts_(prompts), search_(project) {
  setObjectName(QStringLiteral("LmxProjectSearchDialog"));
  setWindowTitle(QStringLiteral("Suchen im Projekt"));
  // The search gets a wrapper and not the callback itself. OnOpenSourceFile is looked up at each
  // call, so it can be set or replaced after construction; while it is unset the search gets
  // nullptr. The wrapper also adds the dialog as sender.
  search_.OnOpenSourceFile = [this](const std::string& fileName) -> ISourceEditor* {
    return OnOpenSourceFile ? OnOpenSourceFile(*this, fileName) : nullptr;
  };

  searchText_ = new QLineEdit;
  searchText_->setObjectName(QStringLiteral("SearchTextEdit"));
  auto* searchLabel = new QLabel(QStringLiteral("Suchen nach"));
  searchLabel->setBuddy(searchText_);
  wholeWords_ = CheckBox("WholeWordsOnlyCheckBox", "Nur ganze W\xF6rter", false);
  // The literal is split after \xFC because a hex escape takes in every hex digit that follows,
  // and the "c" of the next letters is one.
  caseSensitive_ = CheckBox("CaseSensitiveCheckBox", "Gro\xDF-/Kleinschreibung ber\xFC" "cksichtigen", false);
  modules_ = CheckBox("ModulesCheckBox", "Modulen", true);
  jobs_ = CheckBox("JobsCheckBox", "Datenbankjobs", true);
  fromTheBeginning_ = CheckBox("FromTheBeginningCheckBox", "Vom Anfang an", true);

  auto* searchButton = new QPushButton(QStringLiteral("Weitersuchen"));
  searchButton->setObjectName(QStringLiteral("SearchButton"));
  searchButton->setDefault(true);
  auto* closeButton = new QPushButton(FromAnsi("Schlie\xDF" "en"));
  closeButton->setObjectName(QStringLiteral("CloseButton"));
  connect(searchButton, &QPushButton::clicked, this, [this] { SearchNext(); });
  // Escape rejects the dialog too, as a cancel button does.
  connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
  // A new text makes the old position meaningless, so the box is checked again and the search is
  // told as well. Without this, a new word would be looked for from the last hit onwards.
  connect(searchText_, &QLineEdit::textChanged, this, [this] {
    fromTheBeginning_->setChecked(true);
    search_.SearchTextChanged();
  });

  auto* grid = new QGridLayout;
  grid->addWidget(searchLabel, 0, 0);
  grid->addWidget(searchText_, 0, 1, 1, 2);
  grid->addWidget(wholeWords_, 1, 0, 1, 2);
  grid->addWidget(modules_, 1, 2);
  grid->addWidget(caseSensitive_, 2, 0, 1, 2);
  grid->addWidget(jobs_, 2, 2);
  grid->addWidget(fromTheBeginning_, 3, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(searchButton);
  buttons->addWidget(closeButton);
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(grid, 1);
  layout->addLayout(buttons);
}

// Centres the dialog over its parent's window, or on the free area of the screen when it has no
// parent. For a parent frame of 800 x 600 at (100, 100) the centre is (499, 399), and a dialog
// frame of 400 x 200 goes to (300, 300).
void TLmxProjectSearchDialog::showEvent(QShowEvent* event) {
  const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
  const QRect area = over ? over->frameGeometry() : screen()->availableGeometry();
  QRect frame = frameGeometry();
  frame.moveCenter(area.center());
  move(frame.topLeft());
  QDialog::showEvent(event);
}

void TLmxProjectSearchDialog::SearchNext() {
  // The options are copied at each search, so a box changed between two hits counts from the next
  // click on.
  search_.Options.WholeWordsOnly = wholeWords_->isChecked();
  search_.Options.CaseSensitive = caseSensitive_->isChecked();
  search_.Options.Modules = modules_->isChecked();
  search_.Options.Jobs = jobs_->isChecked();
  search_.Options.FromTheBeginning = fromTheBeginning_->isChecked();
  // After a miss the "from the beginning" box stays as it was.
  if (!search_.FindNext(ToAnsi(searchText_->text()))) {
    prompts_.MessageBox(FromAnsi(TProjectSearch::kNotFoundText), QStringLiteral("Information"),
                        ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    return;
  }
  // The search goes on from this hit the next time.
  fromTheBeginning_->setChecked(false);
}

}  // namespace cvd::shell
