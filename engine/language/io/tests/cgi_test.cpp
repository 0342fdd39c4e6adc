// CGI output through a host's hook: plain, with a line end, HTML-encoded,
// and the defaults coming back for hooks a host leaves out.
#include "engine/language/io/cgi.h"

#include <string>

#include <gtest/gtest.h>

namespace cvd {
namespace {

std::string captured;
void Capture(const char* text) { captured += text; }

TEST(Cgi, WritesThroughTheInstalledOutputHook) {
  const TCvdCgiHooks saved = CgiHooks();
  SetCgiHooks({Capture, nullptr, nullptr});
  captured.clear();
  CgiWrite("Tag");
  CgiWriteLn(" eins");
  CgiWriteHtml("<a href=\"x\">\xC4" "&</a>");
  CgiWrite(std::string(300, 'z'));
  EXPECT_EQ(captured, "Tag eins\r\n&lt;a href=&quot;x&quot;&gt;&Auml;&amp;&lt;/a&gt;" + std::string(255, 'z'));
  // Hooks left out keep their defaults.
  EXPECT_EQ(CgiHooks().Input, DefaultCgiHooks().Input);
  char buffer[8];
  setenv("CVD_CGI_TEST", "langer Wert", 1);
  EXPECT_TRUE(CgiHooks().Environment("CVD_CGI_TEST", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "langer ");
  EXPECT_FALSE(CgiHooks().Environment("CVD_CGI_TEST_UNSET", buffer, sizeof buffer));
  SetCgiHooks(saved);
}

}  // namespace
}  // namespace cvd
