// Sounds the program plays (a wave file's bytes, from memory, without
// waiting) go through ISoundPlayer; the default plays nothing, and tests
// record what would have been played.
#pragma once

#include <cstdint>
#include <vector>

namespace cvd::ui {

class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  // Starts Wave (the bytes of a RIFF wave file) and returns at once; no
  // default sound when it cannot be played.
  virtual void PlayAsync(const std::vector<uint8_t>& wave) = 0;
};

class TSilentSoundPlayer : public ISoundPlayer {
 public:
  void PlayAsync(const std::vector<uint8_t>&) override {}
};

}  // namespace cvd::ui
