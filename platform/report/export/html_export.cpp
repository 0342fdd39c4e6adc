// The HTML export.
//
//   escaping   text and font names
//   pages      a block per page, a block per text
#include "platform/report/export/html_export.h"

#include <cmath>
#include <cstdio>

#include "platform/os/text_codec.h"

namespace cvd::report {

// ---------------------------------------------------------------- escaping

std::string EscapeHtml(std::string_view text) {
  // Through UTF-16: malformed UTF-8 comes back as U+FFFD.
  const std::u16string wide = cvd::os::Utf8ToWide(text);
  // Each UTF-16 unit yields exactly one unit, so the reserved size suffices and surrogate pairs
  // pass through intact. Tabs and line breaks count as controls and become blanks too.
  std::u16string clean;
  clean.reserve(wide.size());
  for (const char16_t c : wide) {
    if (c < 0x20 || c == 0x7F) {
      clean += u' ';
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) {
      clean += u'\uFFFD';
    } else {
      clean += c;
    }
  }
  const std::string utf8 = cvd::os::WideToUtf8(clean);
  std::string out;
  out.reserve(utf8.size());
  // Going byte by byte is enough: in UTF-8 every byte of a multi-byte character is 0x80 or above
  // and cannot equal one of these five. A single pass also keeps the '&' of an added entity from
  // being escaped again.
  for (const char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Dropping quotes, semicolons and backslashes keeps a name from ending the CSS string or the style
// attribute around it. The quotes added are single because the attribute uses double ones. A name
// with nothing left, such as one wholly in Cyrillic, gives the generic family, which must stay
// unquoted to work as a keyword.
std::string SafeFontName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
        c == '-' || c == '_')
      out += c;
  }
  return out.empty() ? "sans-serif" : "'" + out + "'";
}

std::string FontStyle(const cvd::print::TFontSpec& font) {
  using namespace cvd::print;
  std::string out = "font-family:" + SafeFontName(font.Name) + ";font-size:" +
                    FormatMm(std::isfinite(font.Size) && font.Size > 0 ? font.Size : 0) + "pt";
  if (font.Style & kFontBold) out += ";font-weight:bold";
  if (font.Style & kFontItalic) out += ";font-style:italic";
  if (font.Style & (kFontUnderline | kFontStrikeOut)) {
    // Both lines go into one declaration, since a second text-decoration would override the first.
    out += ";text-decoration:";
    if (font.Style & kFontUnderline) out += "underline";
    if ((font.Style & kFontUnderline) && (font.Style & kFontStrikeOut)) out += ' ';
    if (font.Style & kFontStrikeOut) out += "line-through";
  }
  // The mask limits the number to six hex digits, so the text is at most 8 + 6 characters plus the
  // terminator, 15 of the 16 bytes.
  char color[16];
  std::snprintf(color, sizeof color, ";color:#%06x", static_cast<unsigned>(font.Color & 0xFFFFFF));
  out += color;
  return out;
}

// ---------------------------------------------------------------- pages

void RenderPage(const cvd::print::TDisplayList& page, std::string& out) {
  // Millimetres per list unit: at 600 units per inch a width of 4960 comes out as 209.97 mm.
  const double mm = 25.4 / page.UnitsPerInch();
  out += "<div class=\"page\" style=\"width:" + FormatMm(page.PageWidth() * mm) +
         "mm;height:" + FormatMm(page.PageHeight() * mm) + "mm\">\n";
  cvd::print::TFontSpec font;
  // Texts ahead of the first font operation take the default font; after that the style string is
  // rebuilt only when the font changes.
  std::string style = FontStyle(font);
  for (const cvd::print::TDisplayOp& op : page.Ops()) {
    if (const auto* f = std::get_if<cvd::print::TSetFontOp>(&op)) {
      font = f->Font;
      style = FontStyle(font);
      continue;
    }
    const auto* text = std::get_if<cvd::print::TTextOp>(&op);
    if (!text || text->Text.empty()) continue;
    out += "<div style=\"left:" + FormatMm(text->Pos.X * mm) +
           "mm;top:" + FormatMm(text->Pos.Y * mm) + "mm;" + style + "\">" + EscapeHtml(text->Text) +
           "</div>\n";
  }
  out += "</div>\n";
}

}  // namespace

std::string THtmlExport::Render(std::span<const cvd::print::TDisplayList> pages,
                                const std::string& title) const {
  std::string out =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + EscapeHtml(title) +
      "</title>\n<style>\n"
      "div.page{position:relative;overflow:hidden;margin:0 0 8mm 0;border:1px solid #c0c0c0;"
      "background:#ffffff}\n"
      "div.page div{position:absolute;white-space:pre;line-height:1}\n"
      "</style>\n</head>\n<body>\n";
  // With no pages the body stays empty and the document is still complete.
  for (const auto& page : pages) RenderPage(page, out);
  out += "</body>\n</html>\n";
  return out;
}

void THtmlExport::ExportPages(std::span<const cvd::print::TDisplayList> pages,
                              const std::string& fileName, const std::string& title) {
  WriteExportFile(fileName, Render(pages, title));
}

}  // namespace cvd::report
