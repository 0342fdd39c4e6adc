// The fourteen routines a job's print output draws and measures through,
// all in device units. A host installs them in its application's table (the
// module API's host holds one); every print output takes its own copy when
// a job starts, so a host that changes them while a job runs never pulls
// them from under it. Missing routines get safe defaults: no drawing, one
// 10 x 10 cell per character, 300 units per inch, a page of 10000 x 10000.
//
// Thread-safety: a table is guarded by its mutex; a copy belongs to its
// print output's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace cvd::printout {

inline constexpr int kDefaultCellSize = 10;
inline constexpr int kDefaultResolution = 300;
inline constexpr int kDefaultPageSize = 10000;

struct TPrintHooks {
  // Document and pages. EndPage: State 1 last page, 0 more follow, -1 the
  // user broke off, other negative values the job's error negated; a
  // negative answer stops the job. EndDoc's answer is not used.
  std::function<int()> BeginDoc;
  std::function<int()> EndDoc;
  std::function<int()> BeginPage;
  std::function<int(int state)> EndPage;
  std::function<void(int& width, int& height)> GetPageSize;
  // Fonts and styles. Name is 8-bit text.
  std::function<int(const std::string& name, int size, bool italic, bool bold, bool underline)> SetFont;
  std::function<void(bool on)> SetBold;
  std::function<void(bool on)> SetItalic;
  // Drawing and measuring. TextExtent measures the first Length characters,
  // all of them when Length < 0.
  std::function<void(int x, int y, std::u16string_view text)> TextOut;
  std::function<void(std::u16string_view text, int length, int& width, int& height)> TextExtent;
  std::function<void(int& x, int& y)> GetResolution;
  std::function<void(int x, int y)> MoveTo;
  std::function<void(int x, int y)> LineTo;
  // Kind: 1 bitmap, 4 metafile, 5 GIF, 6 JPEG, 0 left to the hook.
  std::function<int(const uint8_t* data, int size, uint8_t kind, int x, int y, int width, int height)>
      DrawPicture;
};

// Every missing routine replaced by its safe default.
TPrintHooks CompleteHooks(TPrintHooks hooks);

// An application's routines: replaced whole, changed in place under the
// lock (for a host that installs a group of routines), or copied.
class TPrintHookTable {
 public:
  void Replace(TPrintHooks hooks);
  void Update(const std::function<void(TPrintHooks&)>& change);
  TPrintHooks Copy() const;

 private:
  mutable std::mutex mutex_;
  TPrintHooks hooks_;
};

}  // namespace cvd::printout
