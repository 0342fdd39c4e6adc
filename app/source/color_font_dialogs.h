// The form editor's colour dialog (the current colour, a box of colours to
// choose from, the platform's colour dialog holding the 16 custom colours)
// and its font list dialog (the form's format slots by name). Callers set
// them up, show them modally and read them back after OK (1).
#pragma once

#include <QtWidgets/QDialog>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;

namespace cvd::ui {
class IPromptService;
}
namespace cvd::forms {
class TLmxFormat;
}

namespace cvd::design {

// The colour dialog's custom colours as its lines: "ColorA" to "ColorP",
// "=", the colour in hexadecimal digits without leading zeros.
QStringList CustomColorLines(const std::array<uint32_t, 16>& colors);
// The lines read back: each value padded with zeros to six digits and cut
// to its last six is BBGGRR, stored with a zero top byte. A missing or
// unreadable line keeps the colour as it was.
void ReadCustomColorLines(const QStringList& lines, std::array<uint32_t, 16>& colors);

class TLmxColorDialog : public QDialog {
 public:
  explicit TLmxColorDialog(ui::IPromptService& prompts, QWidget* parent = nullptr);

  QLabel* CurrentColorLabel;
  QComboBox* ColorBox;
  // The platform colour dialog's custom colours ("ColorA=..." lines).
  QStringList CustomColors;

  // Colours are the platform's 0x00BBGGRR (system colours 0xFF0000nn).
  void SetColor(uint32_t color);
  uint32_t GetColor() const;

 private:
  // The box's entry of Color, added when it has none.
  int EntryOf(uint32_t color);
  void ChooseCustom();

  ui::IPromptService& prompts_;
  int custom_ = -1;
  int last_ = 0;
};

// One line per format slot (its name); the line's data is the slot's index.
class TLmxFontListDialog : public QDialog {
 public:
  explicit TLmxFontListDialog(QWidget* parent = nullptr);
  QListWidget* ListBox;
  void SetFormats(const std::vector<std::unique_ptr<forms::TLmxFormat>>& formats);
  // The chosen slot's index, -1 without a choice.
  int ItemIndex() const;
  void SetItemIndex(int index);
  // The chosen slot; null without a choice.
  forms::TLmxFormat* Selected() const;

 private:
  const std::vector<std::unique_ptr<forms::TLmxFormat>>* formats_ = nullptr;
};

}  // namespace cvd::design
