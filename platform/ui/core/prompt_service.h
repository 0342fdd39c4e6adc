// Every dialog that blocks for an answer goes through IPromptService, so
// that the windows' logic runs in tests against a scripted fake and the
// real dialogs are used only in the program (and in smoke tests).
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ui/core/fonts.h"
#include "platform/ui/core/modal_loop.h"

namespace cvd::ui {

enum class TMessageButtons { Ok, OkCancel, YesNo, YesNoCancel, YesNoAllCancel, RetryCancel };
enum class TMessageIcon { None, Information, Warning, Error, Question };

// The platform's file filters: "description|mask|description|mask", a
// mask being patterns separated by ';' ("*.dat;*.DAT").
class TFileFilter {
 public:
  struct TEntry {
    QString Description;
    QStringList Patterns;
  };
  // Pairs in order; a trailing description without a mask is dropped.
  static std::vector<TEntry> Parse(const QString& filter);
  // Qt's form: "description (pattern pattern)" entries joined by ";;".
  static QString ToQt(const QString& filter);
};

struct TFileDialogSpec {
  QString Title;
  QString InitialDir;
  QString FileName;
  QString Filter;       // the platform's form
  int FilterIndex = 1;  // 1-based, as the platform counts
  QString DefaultExt;   // without the dot
};

struct TPrinterSettings {
  QString PrinterName;
  bool Landscape = false;
  int Copies = 1;
};

class IPromptService {
 public:
  virtual ~IPromptService() = default;
  virtual TModalResult MessageBox(const QString& text, const QString& caption, TMessageButtons buttons,
                                  TMessageIcon icon) = 0;
  // Nothing when cancelled.
  virtual std::optional<QString> Input(const QString& caption, const QString& prompt, const QString& text,
                                       bool password) = 0;
  // Empty when cancelled.
  virtual QStringList OpenFiles(const TFileDialogSpec& request, bool multiple) = 0;
  virtual std::optional<QString> SaveFile(const TFileDialogSpec& request) = 0;
  virtual std::optional<QString> ChooseFolder(const QString& caption, const QString& start) = 0;
  virtual std::optional<TLogFont> ChooseFont(const TLogFont& font, bool fixed_pitch_only) = 0;
  // Colours as the platform's 0x00BBGGRR; Custom holds the 16 custom ones.
  virtual std::optional<uint32_t> ChooseColor(uint32_t color, std::array<uint32_t, 16>& custom) = 0;
  // False when cancelled; Settings are changed only on OK.
  virtual bool PrinterSetup(TPrinterSettings& settings) = 0;
};

// The Qt dialogs (non-native file dialogs, so they behave alike everywhere).
class QtPromptService : public IPromptService {
 public:
  TModalResult MessageBox(const QString& text, const QString& caption, TMessageButtons buttons,
                          TMessageIcon icon) override;
  std::optional<QString> Input(const QString& caption, const QString& prompt, const QString& text,
                               bool password) override;
  QStringList OpenFiles(const TFileDialogSpec& request, bool multiple) override;
  std::optional<QString> SaveFile(const TFileDialogSpec& request) override;
  std::optional<QString> ChooseFolder(const QString& caption, const QString& start) override;
  std::optional<TLogFont> ChooseFont(const TLogFont& font, bool fixed_pitch_only) override;
  std::optional<uint32_t> ChooseColor(uint32_t color, std::array<uint32_t, 16>& custom) override;
  bool PrinterSetup(TPrinterSettings& settings) override;
};

}  // namespace cvd::ui
