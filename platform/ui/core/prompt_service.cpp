// TFileFilter and the Qt dialogs behind QtPromptService.
#include "platform/ui/core/prompt_service.h"

#include <QtGui/QColor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>

namespace cvd::ui {

// Asks the user through Qt dialogs and translates between the callers' forms and Qt's: filter
// strings with bars, colours with red in the lowest byte, and modal results. The file dialogs pass
// their filter through Parse twice, once for the whole list and once for the entry selected at the
// start. Every dialog takes the window active at the call as its parent. A cancelled dialog gives
// an empty optional, an empty list, false or Cancel, depending on the method.
std::vector<TFileFilter::TEntry> TFileFilter::Parse(const QString& filter) {
  std::vector<TEntry> entries;
  const QStringList parts = filter.split(QLatin1Char('|'));
  // Parts are taken in pairs of description and patterns; a last part without a partner is
  // dropped. An empty filter splits into one empty part and so gives no entries.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    TEntry entry{parts[i], {}};
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      entry.Patterns << pattern.trimmed();
    }
    entries.push_back(entry);
  }
  return entries;
}

// "Text|*.txt;*.log|Alle|*.*" becomes "Text (*.txt *.log);;Alle (*.*)".
QString TFileFilter::ToQt(const QString& filter) {
  QStringList qt;
  for (const TEntry& entry : Parse(filter)) {
    qt << QStringLiteral("%1 (%2)").arg(entry.Description, entry.Patterns.join(QLatin1Char(' ')));
  }
  return qt.join(QStringLiteral(";;"));
}

namespace {

QWidget* DialogParent() { return QApplication::activeWindow(); }

// The entry that FilterIndex names, counted from 1, or an empty string when the index is out of
// range. The text has to be built exactly as in ToQt, since the dialog finds the filter to select
// by its text.
QString QtFilterAt(const TFileDialogSpec& request) {
  const std::vector<TFileFilter::TEntry> entries = TFileFilter::Parse(request.Filter);
  if (request.FilterIndex < 1 || request.FilterIndex > static_cast<int>(entries.size())) return QString();
  const TFileFilter::TEntry& entry = entries[static_cast<size_t>(request.FilterIndex - 1)];
  return QStringLiteral("%1 (%2)").arg(entry.Description, entry.Patterns.join(QLatin1Char(' ')));
}

// Red is the lowest byte: 0xFF8000 gives red 0, green 128, blue 255. Bits above the low 24 are
// ignored.
QColor FromBgr(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
// The inverse of FromBgr; alpha is dropped and the top byte stays 0.
uint32_t ToBgr(const QColor& color) {
  return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
         static_cast<uint32_t>(color.blue()) << 16;
}

}  // namespace

TModalResult QtPromptService::MessageBox(const QString& text, const QString& caption, TMessageButtons buttons,
                                         TMessageIcon icon) {
  QMessageBox box(DialogParent());
  box.setText(text);
  box.setWindowTitle(caption);
  switch (icon) {
    case TMessageIcon::None: break;
    case TMessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case TMessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case TMessageIcon::Question: box.setIcon(QMessageBox::Question); break;
  }
  // Each button answers with the platform's result; the German captions
  // are the platform's own.
  std::vector<std::pair<QAbstractButton*, TModalResult>> answers;
  // Adds a button and remembers its result by pointer. The role alone could not tell the answers
  // apart: "Ja" and "Ja für alle" share one.
  auto add = [&](const char* text_utf8, QMessageBox::ButtonRole role, TModalResult result) {
    answers.emplace_back(static_cast<QAbstractButton*>(box.addButton(QString::fromUtf8(text_utf8), role)), result);
  };
  switch (buttons) {
    case TMessageButtons::Ok: add("OK", QMessageBox::AcceptRole, TModalResult::Ok); break;
    case TMessageButtons::OkCancel:
      add("OK", QMessageBox::AcceptRole, TModalResult::Ok);
      add("Abbrechen", QMessageBox::RejectRole, TModalResult::Cancel);
      break;
    case TMessageButtons::YesNo:
      add("&Ja", QMessageBox::YesRole, TModalResult::Yes);
      add("&Nein", QMessageBox::NoRole, TModalResult::No);
      break;
    case TMessageButtons::YesNoCancel:
      add("&Ja", QMessageBox::YesRole, TModalResult::Yes);
      add("&Nein", QMessageBox::NoRole, TModalResult::No);
      add("Abbrechen", QMessageBox::RejectRole, TModalResult::Cancel);
      break;
    case TMessageButtons::YesNoAllCancel:
      add("&Ja", QMessageBox::YesRole, TModalResult::Yes);
      add("&Nein", QMessageBox::NoRole, TModalResult::No);
      add("Ja für &alle", QMessageBox::YesRole, TModalResult::YesToAll);
      add("N&ein für alle", QMessageBox::NoRole, TModalResult::NoToAll);
      add("Abbrechen", QMessageBox::RejectRole, TModalResult::Cancel);
      break;
    case TMessageButtons::RetryCancel:
      // TModalResult has no value for a retry, so this button answers Ok.
      add("&Wiederholen", QMessageBox::AcceptRole, TModalResult::Ok);
      add("Abbrechen", QMessageBox::RejectRole, TModalResult::Cancel);
      break;
  }
  box.exec();
  for (const auto& [button, result] : answers) {
    if (box.clickedButton() == button) return result;
  }
  return TModalResult::Cancel;  // closed without a button
}

// Confirming an empty field returns an empty string, while cancelling returns nullopt; callers can
// tell the two apart.
std::optional<QString> QtPromptService::Input(const QString& caption, const QString& prompt, const QString& text,
                                              bool password) {
  bool ok = false;
  const QString answer = QInputDialog::getText(DialogParent(), caption, prompt,
                                               password ? QLineEdit::Password : QLineEdit::Normal, text, &ok);
  if (!ok) return std::nullopt;
  return answer;
}

QStringList QtPromptService::OpenFiles(const TFileDialogSpec& request, bool multiple) {
  QFileDialog dialog(DialogParent(), request.Title, request.InitialDir, TFileFilter::ToQt(request.Filter));
  // Set before the other properties, as Qt requires for this option.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  // Without a valid index nothing is selected here and the dialog keeps its own default filter.
  if (const QString filter = QtFilterAt(request); !filter.isEmpty()) dialog.selectNameFilter(filter);
  if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

std::optional<QString> QtPromptService::SaveFile(const TFileDialogSpec& request) {
  QFileDialog dialog(DialogParent(), request.Title, request.InitialDir, TFileFilter::ToQt(request.Filter));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Qt appends this suffix to a typed name that has none.
  dialog.setDefaultSuffix(request.DefaultExt);
  if (const QString filter = QtFilterAt(request); !filter.isEmpty()) dialog.selectNameFilter(filter);
  if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

std::optional<QString> QtPromptService::ChooseFolder(const QString& caption, const QString& start) {
  const QString folder = QFileDialog::getExistingDirectory(
      DialogParent(), caption, start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // Qt reports a cancelled folder choice as an empty string.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<TLogFont> QtPromptService::ChooseFont(const TLogFont& font, bool fixed_pitch_only) {
  // The same resolution serves the conversion to Qt's font and the one back, so the two agree on
  // the scale.
  const int ppi = QtScreenMetrics()->PpiY();
  QFontDialog dialog(ToQFont(font, ppi), DialogParent());
  if (fixed_pitch_only) dialog.setOption(QFontDialog::MonospacedFonts);
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FromQFont(dialog.selectedFont(), ppi);
}

std::optional<uint32_t> QtPromptService::ChooseColor(uint32_t color, std::array<uint32_t, 16>& custom) {
  // Qt keeps the custom colours for the whole process, not per dialog, so the caller's sixteen are
  // loaded before each run.
  for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, FromBgr(custom[static_cast<size_t>(i)]));
  const QColor chosen = QColorDialog::getColor(FromBgr(color), DialogParent(), QString(),
                                               QColorDialog::DontUseNativeDialog);
  // Copied back before the check for a cancel: custom colours the user changed reach the caller
  // even when no colour was chosen.
  for (int i = 0; i < 16; ++i) custom[static_cast<size_t>(i)] = ToBgr(QColorDialog::customColor(i));
  if (!chosen.isValid()) return std::nullopt;
  return ToBgr(chosen);
}

// Settings is written only after OK; on a cancel it keeps its values and the result is false.
bool QtPromptService::PrinterSetup(TPrinterSettings& settings) {
  // The printer list and paper come with the print library; here the
  // choices every caller has: orientation and copies.
  QDialog dialog(DialogParent());
  dialog.setWindowTitle(QStringLiteral("Druckereinrichtung"));
  auto* layout = new QFormLayout(&dialog);
  auto* landscape = new QCheckBox(&dialog);
  landscape->setChecked(settings.Landscape);
  auto* copies = new QSpinBox(&dialog);
  // The range comes before the value because a spin box clamps what it is given, and its default
  // maximum is 99: 150 copies would otherwise become 99. With this range, 0 shows as 1.
  copies->setRange(1, 999);
  copies->setValue(settings.Copies);
  layout->addRow(QStringLiteral("Querformat"), landscape);
  layout->addRow(QStringLiteral("Exemplare"), copies);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  // Qt's own words are English without its translations installed.
  box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
  // The button box only emits signals; these two connections are what make its buttons close the
  // dialog.
  QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addRow(box);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The controls belong to the dialog, which lives until the method returns, so they can still be
  // read after it has closed.
  settings.Landscape = landscape->isChecked();
  settings.Copies = copies->value();
  return true;
}

}  // namespace cvd::ui
