// The process-wide print hooks a host installs for the print output of
// jobs: fourteen plain functions through which a job draws on the host's
// printer document. The module API's setters fill the table; the print
// output copies it when a job starts and uses its own safe default for
// every entry left null.
//
// This is the minimal table the setters need; when the print output brings
// a hook table of its own, this one becomes that one.
//
// Main thread only, like every call of the module API: the table is plain
// data without a lock.
#pragma once

#include <cstdint>

namespace cvd {

struct TCvdPrintHooks {
  // 0 for success.
  int32_t (*BeginDoc)() = nullptr;
  // The result is ignored by the print output.
  int32_t (*EndDoc)() = nullptr;
  int32_t (*BeginPage)() = nullptr;
  // State: 1 last page, 0 more follow, -1 user break, other negative values
  // the job's error negated. A negative answer stops the job.
  int16_t (*EndPage)(int16_t state) = nullptr;
  int32_t (*SetFont)(const char* name, uint16_t size, bool italic, bool bold, bool underline) = nullptr;
  void (*GetPageSize)(int32_t& width, int32_t& height) = nullptr;
  void (*TextOut)(int32_t x, int32_t y, const char16_t* text) = nullptr;
  // Length -1: the whole text.
  void (*TextExtent)(const char16_t* text, int32_t length, int32_t& width, int32_t& height) = nullptr;
  // Device units per inch.
  void (*GetResolution)(int32_t& x, int32_t& y) = nullptr;
  void (*MoveTo)(int32_t x, int32_t y) = nullptr;
  void (*LineTo)(int32_t x, int32_t y) = nullptr;
  // Kind: 1 bitmap, 4 metafile, 5 GIF, 6 JPEG.
  int32_t (*DrawPicture)(const void* data, int32_t size, uint8_t kind, int16_t x, int16_t y,
                         int16_t width, int16_t height) = nullptr;
  void (*SetBold)(bool bold) = nullptr;
  void (*SetItalic)(bool italic) = nullptr;
};

// The one table of the process.
TCvdPrintHooks& ProcessPrintHooks() noexcept;

}  // namespace cvd
