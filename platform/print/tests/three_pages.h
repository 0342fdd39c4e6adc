// The fixed three pages of the print tests: A4 in 0.1 mm (254 units an
// inch), laid out with TFixedMetrics so that the list does not depend on
// the fonts installed. Texts, rules, boxes, a picture, a placeholder, a
// wrapped paragraph and a clip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/picture.h"
#include "platform/print/canvas.h"
#include "platform/print/display_list.h"

namespace cvd::print::fixture {

// A 24-bit bottom-up bitmap of Width x Height, every pixel from Color(x, y).
inline std::vector<uint8_t> MakeBmp(int width, int height, uint32_t (*color)(int x, int y)) {
  const int stride = (width * 3 + 3) / 4 * 4;
  const uint32_t size = 54 + static_cast<uint32_t>(stride * height);
  std::vector<uint8_t> b(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  b[26] = 1;
  b[28] = 24;
  put32(34, static_cast<uint32_t>(stride * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = color(x, height - 1 - y);
      uint8_t* p = &b[54 + static_cast<size_t>(y * stride + x * 3)];
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
    }
  }
  return b;
}

struct TFixturePage {
  TDisplayList List;
  std::vector<std::string> Lines;  // every text the page shows, in order
};

// A4 in points.
inline constexpr double kA4Width = 210 / 25.4 * 72;
inline constexpr double kA4Height = 297 / 25.4 * 72;

// Units are points, so that 8-point text fits the fixed 10 x 10 cells in
// any real font too and the pages read the same printed.
inline std::vector<TFixturePage> ThreePages() {
  const auto measure = std::make_shared<TFixedMetrics>();
  std::vector<TFixturePage> pages;
  for (int page = 1; page <= 3; ++page) {
    TRecordingCanvas canvas(72, kA4Width, kA4Height, measure);
    std::vector<std::string> lines;
    auto text = [&](double x, double y, const std::string& s) {
      canvas.TextOut(x, y, s);
      lines.push_back(s);
    };
    canvas.SetFont({"Arial", 8, kFontBold, 0x000000});
    text(57, 57, "Kundenliste Seite " + std::to_string(page) + " von 3");
    canvas.MoveTo(57, 75);
    canvas.LineTo(538, 75);
    canvas.SetFont({"Arial", 8, 0, 0x000000});
    const char* names[] = {"Müller & Söhne GmbH", "Grüße aus Köln", "Er sagte \"Maß\" \\ Punkt",
                           "Zahl 1234567890", "Ärger über Öl"};
    for (int i = 0; i < 5; ++i) {
      text(57, 90 + i * 14, "Zeile " + std::to_string((page - 1) * 5 + i + 1) + ": " + names[i]);
    }
    switch (page) {
      case 1: {
        canvas.SetBrush({0xDDDDDD, TBrushStyle::Solid});
        canvas.Rectangle({57, 180, 250, 260});
        canvas.SetBrush({0x3366CC, TBrushStyle::Solid});
        canvas.FillRect({270, 180, 350, 260});
        canvas.StretchDraw({370, 180, 480, 235},
                           cvd::image::TPicture::FromBytes(MakeBmp(4, 2, [](int x, int y) -> uint32_t {
                             return static_cast<uint32_t>((x * 60) << 16 | (y * 120) << 8 | 0x40);
                           })));
        break;
      }
      case 2: {
        canvas.SetPen({0x993300, 2, TPenStyle::Dash});
        const TPointD zigzag[] = {{57, 180}, {140, 240}, {220, 180}, {300, 240}};
        canvas.PolyLine(zigzag);
        canvas.TextRect({57, 270, 177, 330}, "Ein Absatz der umbricht und im Rechteck bleibt", true);
        for (const char* l : {"Ein Absatz", "der umbricht", "und im", "Rechteck", "bleibt"}) lines.push_back(l);
        break;
      }
      case 3: {
        // A damaged JPEG: the placeholder.
        canvas.StretchDraw({57, 180, 280, 235}, cvd::image::TPicture::FromBytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00}));
        canvas.SetBrush({0xFFFF00, TBrushStyle::Solid});
        canvas.TextOut(300, 180, "Hinterlegt", kTextOpaque);
        lines.push_back("Hinterlegt");
        break;
      }
    }
    canvas.SetPen({0x000000, 1, TPenStyle::Solid});
    canvas.MoveTo(57, 790);
    canvas.LineTo(538, 790);
    pages.push_back({canvas.TakeList(), lines});
  }
  return pages;
}

}  // namespace cvd::print::fixture
