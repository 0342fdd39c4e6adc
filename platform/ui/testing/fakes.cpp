// The fakes of fakes.h.
#include "platform/ui/testing/fakes.h"

#include <gtest/gtest.h>

namespace cvd::ui::testing {

// ---------------------------------------------------------------------------
// ScriptedPromptService

template <class T>
T ScriptedPromptService::Next(const std::string& prompt, T fallback) {
  // The prompt is recorded before its answer is looked up, so one that fails the test still shows
  // in Prompts(). T has to be exactly one of the kinds in TAnswer.
  prompts_.push_back(prompt);
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected prompt: " << prompt;
    return fallback;
  }
  TAnswer answer = std::move(answers_.front());
  // Taken off the queue even when the kind is wrong, so later prompts still meet their own
  // answers. An optional without a value is of the right kind and means a cancelled prompt.
  answers_.pop_front();
  if (!std::holds_alternative<T>(answer)) {
    ADD_FAILURE() << "the answer queued for \"" << prompt << "\" is of another kind";
    return fallback;
  }
  return std::get<T>(std::move(answer));
}

TModalResult ScriptedPromptService::MessageBox(const QString& text, const QString& caption, TMessageButtons,
                                               TMessageIcon) {
  return Next<TModalResult>("MessageBox " + caption.toStdString() + ": " + text.toStdString(),
                            TModalResult::Cancel);
}

std::optional<QString> ScriptedPromptService::Input(const QString& caption, const QString& prompt, const QString&,
                                                     bool) {
  return Next<std::optional<QString>>("Input " + caption.toStdString() + ": " + prompt.toStdString(),
                                      std::nullopt);
}

QStringList ScriptedPromptService::OpenFiles(const TFileDialogSpec& request, bool) {
  return Next<QStringList>("OpenFiles " + request.Title.toStdString(), {});
}

std::optional<QString> ScriptedPromptService::SaveFile(const TFileDialogSpec& request) {
  return Next<std::optional<QString>>("SaveFile " + request.Title.toStdString(), std::nullopt);
}

std::optional<QString> ScriptedPromptService::ChooseFolder(const QString& caption, const QString&) {
  return Next<std::optional<QString>>("ChooseFolder " + caption.toStdString(), std::nullopt);
}

std::optional<TLogFont> ScriptedPromptService::ChooseFont(const TLogFont& font, bool) {
  return Next<std::optional<TLogFont>>("ChooseFont " + font.FaceName, std::nullopt);
}

std::optional<uint32_t> ScriptedPromptService::ChooseColor(uint32_t, std::array<uint32_t, 16>&) {
  return Next<std::optional<uint32_t>>("ChooseColor", std::nullopt);
}

bool ScriptedPromptService::PrinterSetup(TPrinterSettings&) { return Next<bool>("PrinterSetup", false); }

// ---------------------------------------------------------------------------
// FakeClipboard

QString FakeClipboard::Text() const {
  const auto found = content_.find(TClipFormat::Text);
  if (found == content_.end()) return QString();
  return QString::fromUtf8(reinterpret_cast<const char*>(found->second.data()),
                           static_cast<qsizetype>(found->second.size()));
}

void FakeClipboard::SetText(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  SetBytes(TClipFormat::Text, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A format that is absent and one stored without bytes both give an empty vector; Has tells them
// apart.
std::vector<uint8_t> FakeClipboard::Bytes(TClipFormat format) const {
  const auto found = content_.find(format);
  return found == content_.end() ? std::vector<uint8_t>{} : found->second;
}

void FakeClipboard::SetBytes(TClipFormat format, const std::vector<uint8_t>& bytes) {
  // One format is held at a time: after SetText, storing another format makes
  // Has(TClipFormat::Text) false.
  content_.clear();
  content_[format] = bytes;
}

// ---------------------------------------------------------------------------
// FakeShell

int FakeShell::Run(const QStringList& argv, bool wait) {
  // Runs and Waits grow together, so one index gives both parts of a call. ExitCode is reported
  // only for a run that is waited for.
  Runs.push_back(argv);
  Waits.push_back(wait);
  return wait ? ExitCode : 0;
}

// A refused Open leaves the state as it was, be it Closed or Playing.
bool FakeSoundPlayer::Open(const QString& file) {
  Calls.push_back("Open " + file.toStdString());
  if (OpenResult) state_ = TMediaState::Stopped;
  return OpenResult;
}
void FakeSoundPlayer::Play() {
  // The call is recorded even where the state rules it out, so Calls may hold a Play that left the
  // player Closed.
  Calls.push_back("Play");
  if (state_ != TMediaState::Closed) state_ = TMediaState::Playing;
}
void FakeSoundPlayer::Pause() {
  Calls.push_back("Pause");
  if (state_ == TMediaState::Playing || state_ == TMediaState::Recording) state_ = TMediaState::Paused;
}
void FakeSoundPlayer::Resume() {
  Calls.push_back("Resume");
  if (state_ == TMediaState::Paused) state_ = TMediaState::Playing;
}
void FakeSoundPlayer::Stop() {
  Calls.push_back("Stop");
  if (state_ != TMediaState::Closed) state_ = TMediaState::Stopped;
}
void FakeSoundPlayer::Close() {
  Calls.push_back("Close");
  state_ = TMediaState::Closed;
}

bool FakeShell::Open(const QString& target) {
  Opened << target;
  return OpenResult;
}

// ---------------------------------------------------------------------------
// ManualClock

int ManualClock::Start(int interval_ms, std::function<void()> tick) {
  // Ids count up from 1 and are not used again, so Stop with an old id cannot hit a newer timer.
  // The interval must be above 0, as Advance repeats until no Due is left within its target.
  timers_[++last_id_] = TTimer{interval_ms, now_ + interval_ms, std::move(tick)};
  return last_id_;
}

// With timers of 100 and 250 ms started at 0, Advance(300) ticks at 100, 200, 250 and 300, as a
// time equal to the target counts as due.
void ManualClock::Advance(int ms) {
  const int until = now_ + ms;
  for (;;) {
    // The earliest due timer (the lower id first at the same time); a tick
    // may stop or start timers, so the search starts afresh each time.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.Due <= until && (next == timers_.end() || it->second.Due < next->second.Due)) next = it;
    }
    if (next == timers_.end()) break;
    // During the tick the clock stands at the timer's own time, so a timer started there counts
    // from that moment, not from the end of the advance.
    now_ = next->second.Due;
    // Moved on before the tick, after which the entry may be gone. Adding to the old Due keeps the
    // rhythm however far the clock is advanced.
    next->second.Due += next->second.Interval;
    const std::function<void()> tick = next->second.Tick;  // the tick may stop this timer
    tick();
  }
  now_ = until;
}

}  // namespace cvd::ui::testing
