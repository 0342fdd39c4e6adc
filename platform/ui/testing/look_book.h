// The pictures of scripts/ui-look: each look file (app/*/look/*.cpp,
// app/*/*/look/*.cpp, platform/ui/*/look/*.cpp) defines
//   void AddLooks_<file name>(cvd::ui::look::TLookBook& book)
// and adds a scene per window or control set; the look program calls every
// such function (the build lists them), makes each scene, grabs its widget
// offscreen and writes <name>.png.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cvd::ui::look {

// A widget to grab and what it stands on (data sets, sources, models):
// the widget goes first, then what it keeps, in reverse order.
struct TLookScene {
  std::vector<std::shared_ptr<void>> Keep;
  std::unique_ptr<QWidget> Widget;

  ~TLookScene() { Widget.reset(); while (!Keep.empty()) Keep.pop_back(); }
  TLookScene() = default;
  TLookScene(TLookScene&&) = default;
  TLookScene& operator=(TLookScene&&) = default;

  // Keeps Object alive as long as the scene; returns it.
  template <class T>
  T& Hold(std::unique_ptr<T> object) {
    T& held = *object;
    Keep.push_back(std::shared_ptr<T>(std::move(object)));
    return held;
  }
};

struct TLookEntry {
  // The picture's file name without ".png".
  std::string Name;
  std::function<TLookScene()> Make;
};

class TLookBook {
 public:
  void Add(std::string name, std::function<TLookScene()> make) {
    entries_.push_back({std::move(name), std::move(make)});
  }
  const std::vector<TLookEntry>& Entries() const { return entries_; }

 private:
  std::vector<TLookEntry> entries_;
};

}  // namespace cvd::ui::look
