// Playing a media file and the system's beep, behind an interface so that
// script functions that do it are tested with a fake.
#pragma once

#include <QtCore/QString>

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
};

}  // namespace cvd::ui
