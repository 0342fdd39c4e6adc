// The form editor's clipboard text: the published properties of copied
// elements, one block per element. Only this editor writes it and only this
// text is pasted back:
//
//   object Edit1: TLmxDBEdit
//     Left = '20'
//     Hint = 'zwei'#13#10'Zeilen'
//   end
//
// Names are identifiers, class names identifiers; a value is a chain of
// quoted pieces (a quote doubled inside) and #n characters (0..255), the
// bytes being Windows-1252. Lines end in CR LF or LF. No Qt here: the
// reader is fuzzed on its own.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvd::formeditor {

struct TComponentBlock {
  std::string Name;
  std::string ClassName;
  std::vector<std::pair<std::string, std::string>> Properties;
  bool operator==(const TComponentBlock&) const = default;
};

// A text that is not this editor's component text; what says why.
class EComponentText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string WriteComponentText(const std::vector<TComponentBlock>& blocks);
// Every block of Text, or EComponentText for the first fault. A text
// without a block is a fault as well (nothing to paste is not our text).
std::vector<TComponentBlock> ReadComponentText(std::string_view text);

// Whether Text starts like our component text (the paste command's quick
// check before it reads the whole text).
bool LooksLikeComponentText(std::string_view text);

}  // namespace cvd::formeditor
