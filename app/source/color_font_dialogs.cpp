/*
 * Two modal-style dialogs: one picks a colour from a list that can grow, the other picks a format
 * by name. The colour dialog keeps two indices into its box: last_, the entry that counts as
 * chosen, and custom_, the entry that opens the colour prompt and stays last. Colours enter
 * through SetColor or the prompt, both go through EntryOf, and GetColor reads the entry at last_.
 * The font dialog works on the caller's vector of formats, so SetFormats has to come before
 * Selected can return one.
 */
#include "app/source/color_font_dialogs.h"

#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/model/form/lmx_format.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::design {
namespace {

// The standard colours a colour box offers, in its order.
constexpr uint32_t kStandardColors[] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                        0x808000, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                                        0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
constexpr uint32_t kSystemColorFlag = 0xFF000000;

// Red sits in the lowest byte, then green, then blue: 0x000080 is a dark red with red 128. A
// colour with a bit set in the top byte has no red, green and blue to show here and becomes
// transparent.
QColor ToQColor(uint32_t color) {
  if (color & kSystemColorFlag) return QColor(Qt::transparent);
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

QIcon Swatch(uint32_t color) {
  QPixmap pixmap(16, 12);
  pixmap.fill(ToQColor(color));
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  // A one-pixel outline reaches one pixel beyond the given width and height, so 15 by 11 frames
  // the full 16 by 12. It keeps white and transparent swatches visible.
  painter.drawRect(0, 0, 15, 11);
  return QIcon(pixmap);
}

QString Ansi(const std::string& text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

}  // namespace

// Gives the lines ColorA to ColorP, with hex digits that are not padded: 0x000080 is written as
// "80". ReadCustomColorLines restores the missing zeros.
QStringList CustomColorLines(const std::array<uint32_t, 16>& colors) {
  QStringList lines;
  for (int i = 0; i < 16; ++i)
    lines << QStringLiteral("Color%1=%2")
                 .arg(QChar(u'A' + i))
                 .arg(QString::number(colors[static_cast<size_t>(i)], 16).toUpper());
  return lines;
}

// Only entries with a readable line are overwritten; for a missing line or a value that is not
// hex, colors keeps what the caller put in. The first line that matches a key decides, even if its
// value cannot be read.
void ReadCustomColorLines(const QStringList& lines, std::array<uint32_t, 16>& colors) {
  for (int i = 0; i < 16; ++i) {
    const QString key = QStringLiteral("Color%1=").arg(QChar(u'A' + i));
    for (const QString& line : lines) {
      if (!line.startsWith(key, Qt::CaseInsensitive)) continue;
      QString value = line.mid(key.size()).trimmed();
      // Brings the value to exactly six digits: "80" becomes "000080", and "FF0000FF" keeps its
      // last six, "0000FF". An empty value reads as 0.
      if (value.size() < 6) value = QString(6 - value.size(), u'0') + value;
      value = value.right(6);
      bool ok = false;
      const uint32_t bgr = value.toUInt(&ok, 16);
      if (ok) colors[static_cast<size_t>(i)] = bgr & 0x00FFFFFF;
      break;
    }
  }
}

TLmxColorDialog::TLmxColorDialog(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("LmxColorDialog"));
  setWindowTitle(QStringLiteral("Farbauswahl"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Aktuelle Farbe:"), this));
  CurrentColorLabel = new QLabel(this);
  CurrentColorLabel->setObjectName(QStringLiteral("CurrentColorLabel"));
  CurrentColorLabel->setAutoFillBackground(true);
  CurrentColorLabel->setMinimumHeight(21);
  layout->addWidget(CurrentColorLabel);
  layout->addWidget(new QLabel(QStringLiteral("Neue Farbe:"), this));
  ColorBox = new QComboBox(this);
  ColorBox->setObjectName(QStringLiteral("ColorBox"));
  for (uint32_t color : kStandardColors)
    ColorBox->addItem(Swatch(color), Ansi(forms::ColorName(color)), QVariant::fromValue(color));
  // Carries no colour, which is how EntryOf tells it from the others. It starts at index 16, after
  // the 16 standard colours.
  ColorBox->addItem(QStringLiteral("Benutzerdefiniert..."), QVariant());
  custom_ = ColorBox->count() - 1;
  layout->addWidget(ColorBox);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  resize(194, 160);
  CustomColors = CustomColorLines({});
  // activated comes only from the user, not from setCurrentIndex, so SetColor and ChooseCustom can
  // move the box without ending up here again. It also comes when the current entry is picked once
  // more.
  connect(ColorBox, &QComboBox::activated, this, [this](int index) {
    if (index == custom_)
      ChooseCustom();
    else
      last_ = index;
  });
}

// Returns the index of the colour's entry and adds one if there is none. A new entry goes in just
// before the custom one: the first gets index 16 and custom_ moves to 17. Lower indices do not
// shift, so last_ stays valid.
int TLmxColorDialog::EntryOf(uint32_t color) {
  for (int i = 0; i < ColorBox->count(); ++i) {
    const QVariant data = ColorBox->itemData(i);
    // The isValid test matters because an entry without data would read as 0, the value of black.
    if (data.isValid() && data.toUInt() == color) return i;
  }
  ColorBox->insertItem(custom_, Swatch(color), Ansi(forms::ColorName(color)), QVariant::fromValue(color));
  return custom_++;
}

// The label keeps showing the colour set here; later picks in the box change last_ but not the
// label.
void TLmxColorDialog::SetColor(uint32_t color) {
  QPalette palette = CurrentColorLabel->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  CurrentColorLabel->setPalette(palette);
  CurrentColorLabel->setToolTip(Ansi(forms::ColorName(color)));
  last_ = EntryOf(color);
  ColorBox->setCurrentIndex(last_);
}

// Reads last_ rather than the box's current index, which stands on the custom entry, without a
// colour, while the prompt is open.
uint32_t TLmxColorDialog::GetColor() const { return ColorBox->itemData(last_).toUInt(); }

void TLmxColorDialog::ChooseCustom() {
  std::array<uint32_t, 16> custom{};
  ReadCustomColorLines(CustomColors, custom);
  const std::optional<uint32_t> chosen = prompts_.ChooseColor(GetColor(), custom);
  // The custom colours are taken back whether or not a colour was chosen.
  CustomColors = CustomColorLines(custom);
  if (chosen) last_ = EntryOf(*chosen);
  // Also needed without a choice: it moves the box from the custom entry back to the last real
  // colour.
  ColorBox->setCurrentIndex(last_);
}

TLmxFontListDialog::TLmxFontListDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxFontListDialog"));
  setWindowTitle(QStringLiteral("Schriftartenbezeichner"));
  auto* layout = new QVBoxLayout(this);
  ListBox = new QListWidget(this);
  ListBox->setObjectName(QStringLiteral("ListBox"));
  layout->addWidget(ListBox);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Abbruch"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListBox, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  resize(220, 260);
}

// Keeps a pointer to the caller's vector, not a copy, so the vector must outlive the use of
// Selected. Each line stores its slot in the vector; after a change to the vector, call this again
// to bring lines and slots back together.
void TLmxFontListDialog::SetFormats(const std::vector<std::unique_ptr<forms::TLmxFormat>>& formats) {
  formats_ = &formats;
  ListBox->clear();
  for (size_t i = 0; i < formats.size(); ++i) {
    // Passing ListBox as parent appends the line and hands its ownership to the list.
    auto* line = new QListWidgetItem(Ansi(formats[i]->Name), ListBox);
    line->setData(Qt::UserRole, static_cast<int>(i));
  }
}

int TLmxFontListDialog::ItemIndex() const { return ListBox->currentRow(); }
void TLmxFontListDialog::SetItemIndex(int index) { ListBox->setCurrentRow(index); }

// Gives a pointer the vector still owns, or null if no formats were set, no line is current, or
// the slot lies beyond the vector's present end.
forms::TLmxFormat* TLmxFontListDialog::Selected() const {
  const int row = ItemIndex();
  if (!formats_ || row < 0) return nullptr;
  const int slot = ListBox->item(row)->data(Qt::UserRole).toInt();
  return slot < static_cast<int>(formats_->size()) ? (*formats_)[static_cast<size_t>(slot)].get() : nullptr;
}

}  // namespace cvd::design
