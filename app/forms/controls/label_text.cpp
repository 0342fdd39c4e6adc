// Formula values as text and label heights.
#include "app/forms/controls/label_text.h"

#include "engine/foundation/text/number_text.h"

namespace cvd::controls {

std::string FormatValue(const db::TVariant& value, int decNum) {
  if (value.IsClear()) return {};
  if (value.Type() != db::TVarType::Double) return value.AsString();
  std::string text = FloatToShortStr(value.AsFloat());
  double number = 0;
  if (TryStrToFloat(std::u16string(text.begin(), text.end()), number) != 0) return text;
  // The width of the text only ever put blanks in front, which go again.
  return FloatToFixedText(number, decNum);
}

std::optional<int> LabelHeight(int lineCount, int textHeight, TLabelKind kind, bool inStringGrid) {
  if (lineCount == 0) return std::nullopt;
  int height = lineCount * textHeight;
  if (!inStringGrid) height += kind == TLabelKind::Plain ? 8 : 6;
  return height;
}

}  // namespace cvd::controls
