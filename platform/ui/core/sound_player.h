// Sounds the program plays go through ISoundPlayer: a media file that a
// script opens and controls, the system's beep, and a wave file's bytes
// from memory played without waiting. The default plays nothing; tests
// record what would have been played.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <vector>

namespace cvd::ui {

enum class TMediaState { Closed, Stopped, Playing, Paused, Recording };

class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  virtual TMediaState State() const = 0;
  // False when the file cannot be opened.
  virtual bool Open(const QString& file) = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  virtual void Close() = 0;
  virtual void Beep() = 0;
  // Starts Wave (the bytes of a RIFF wave file) and returns at once; no
  // default sound when it cannot be played.
  virtual void PlayAsync(const std::vector<uint8_t>& wave) = 0;
};

class TSilentSoundPlayer : public ISoundPlayer {
 public:
  TMediaState State() const override { return TMediaState::Closed; }
  bool Open(const QString&) override { return false; }
  void Play() override {}
  void Pause() override {}
  void Resume() override {}
  void Stop() override {}
  void Close() override {}
  void Beep() override {}
  void PlayAsync(const std::vector<uint8_t>&) override {}
};

}  // namespace cvd::ui
