// The program text on paper: lines in the editor's fixed-pitch font, tabs
// expanded, as many lines on a page as its height holds inside a margin of
// half an inch, a line too long for the width clipped at the margin.
#pragma once

#include <string>
#include <vector>

namespace cvd::print {
class TPrinter;
}

namespace cvd::design {

// Lines and the title are UTF-8. Tab stops every TabWidth characters.
// Answers the number of pages printed; raises what the printer raises.
int PrintSourceLines(print::TPrinter& printer, const std::string& title, const std::vector<std::string>& lines,
                     const std::string& fontName, int fontSize, int tabWidth);

// Tabs of Line turned into blanks up to the next stop.
std::string ExpandTabs(const std::string& line, int tabWidth);

}  // namespace cvd::design
