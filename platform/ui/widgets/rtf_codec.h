// Rich text between the stored RTF of memo fields and a QTextDocument, over
// the Qt-free reader and writer of rtf_text.h. Indents are kept in twips in
// the stored form and in pixels at 96 dpi in the document (15 twips each);
// bulleted paragraphs become items of a disc list.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/widgets/rtf_text.h"

class QTextDocument;

namespace cvd::ui {

class TRtfCodec {
 public:
  // Replaces the document's content.
  static void ToDocument(const TRtfDocument& rtf, QTextDocument& document);
  static TRtfDocument FromDocument(const QTextDocument& document);

  static void Read(std::string_view rtf, QTextDocument& document) { ToDocument(ReadRtf(rtf), document); }
  static std::string Write(const QTextDocument& document) { return WriteRtf(FromDocument(document)); }
};

}  // namespace cvd::ui
