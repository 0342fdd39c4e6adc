// Doubles of the platform services for the tests of everything above them:
// prompts answered from a script, an in-memory clipboard, a sound player
// and a shell that only record, and a clock that fires timers when the test
// advances it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/core/shell.h"
#include "platform/ui/core/sound_player.h"
#include "platform/ui/core/ui_clock.h"

namespace cvd::ui::testing {

// Answers prompts from a queue, in order, and records every prompt as a
// line ("MessageBox Fehler: text", "Input caption: prompt", ...). A prompt
// whose queued answer is of another kind, or a prompt with no answer left,
// fails the running test and answers Cancel (or nothing).
class ScriptedPromptService : public IPromptService {
 public:
  using TAnswer = std::variant<TModalResult, std::optional<QString>, QStringList, std::optional<TLogFont>,
                               std::optional<uint32_t>, bool>;

  void Expect(TAnswer answer) { answers_.push_back(std::move(answer)); }
  const std::vector<std::string>& Prompts() const { return prompts_; }
  size_t AnswersLeft() const { return answers_.size(); }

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

 private:
  template <class T>
  T Next(const std::string& prompt, T fallback);

  std::deque<TAnswer> answers_;
  std::vector<std::string> prompts_;
};

// Answers every prompt at once and shows none: a message box is
// acknowledged with Ok, every other prompt is cancelled. For pictures and
// demonstrations, where no test expects a particular prompt.
class QuietPromptService : public IPromptService {
 public:
  TModalResult MessageBox(const QString&, const QString&, TMessageButtons, TMessageIcon) override {
    return TModalResult::Ok;
  }
  std::optional<QString> Input(const QString&, const QString&, const QString&, bool) override { return {}; }
  QStringList OpenFiles(const TFileDialogSpec&, bool) override { return {}; }
  std::optional<QString> SaveFile(const TFileDialogSpec&) override { return {}; }
  std::optional<QString> ChooseFolder(const QString&, const QString&) override { return {}; }
  std::optional<TLogFont> ChooseFont(const TLogFont&, bool) override { return {}; }
  std::optional<uint32_t> ChooseColor(uint32_t, std::array<uint32_t, 16>&) override { return {}; }
  bool PrinterSetup(TPrinterSettings&) override { return false; }
};

class FakeClipboard : public IClipboard {
 public:
  QString Text() const override;
  void SetText(const QString& text) override;
  bool Has(TClipFormat format) const override { return content_.count(format) != 0; }
  std::vector<uint8_t> Bytes(TClipFormat format) const override;
  void SetBytes(TClipFormat format, const std::vector<uint8_t>& bytes) override;

 private:
  std::map<TClipFormat, std::vector<uint8_t>> content_;
};

// Records what was run and opened; answers with ExitCode and OpenResult.
class FakeShell : public IShell {
 public:
  int Run(const QStringList& argv, bool wait) override;
  bool Open(const QString& target) override;

  int ExitCode = 0;
  bool OpenResult = true;
  std::vector<QStringList> Runs;
  std::vector<bool> Waits;
  QStringList Opened;
};

// Records every call as a line ("Open x", "Play", "Beep", ...) and keeps
// the state a real player would reach; OpenResult answers Open. Waves
// played from memory are kept in Played.
class FakeSoundPlayer : public ISoundPlayer {
 public:
  TMediaState State() const override { return state_; }
  bool Open(const QString& file) override;
  void Play() override;
  void Pause() override;
  void Resume() override;
  void Stop() override;
  void Close() override;
  void Beep() override { Calls.push_back("Beep"); }
  void PlayAsync(const std::vector<uint8_t>& wave) override { Played.push_back(wave); }

  bool OpenResult = true;
  std::vector<std::string> Calls;
  std::vector<std::vector<uint8_t>> Played;

 private:
  TMediaState state_ = TMediaState::Closed;
};

// Time stands still until Advance: then every timer whose time came fires,
// in time order (a timer due several times fires several times).
class ManualClock : public IUiClock {
 public:
  int Start(int interval_ms, std::function<void()> tick) override;
  void Stop(int id) override { timers_.erase(id); }
  void Advance(int ms);
  int Now() const { return now_; }
  size_t Running() const { return timers_.size(); }

 private:
  struct TTimer {
    int Interval;
    int Due;
    std::function<void()> Tick;
  };
  std::map<int, TTimer> timers_;
  int now_ = 0;
  int last_id_ = 0;
};

}  // namespace cvd::ui::testing
