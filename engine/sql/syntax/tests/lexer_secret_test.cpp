// A PASSWORD string never reaches an error's line text or found text; the
// error's row and column stay those of the statement as written.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/sql/syntax/lexer.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

using K = TSqlTokenKind;

struct TSecretCase {
  const char* Name;
  std::u16string Text;
  // Tokens read before the error is raised at the current one.
  int Steps;
  int32_t Row;
  int32_t Column;
  std::u16string Line;
  std::u16string Found;
};

TEST(SqlLexerSecrets, ErrorsMaskThePasswordAndKeepTheirPlace) {
  const TSecretCase cases[] = {
      {"at the secret", u"PASSWORD 'geheim' LEVEL", 1, 1, 10, u"PASSWORD '******' LEVEL",
       u"******"},
      {"after it", u"PASSWORD 'ge''heim' LEVEL 5", 2, 1, 21, u"PASSWORD '********' LEVEL 5",
       u"LEVEL"},
      {"other lines untouched", u"PASSWORD 'geheim'\nLEVEL 'geheim'", 3, 2, 7, u"LEVEL 'geheim'",
       u"geheim"},
      {"a string elsewhere", u"LANGUAGE 'geheim' x", 1, 1, 10, u"LANGUAGE 'geheim' x", u"geheim"},
      {"case of the word", u"password 'x' y", 2, 1, 14, u"password '*' y", u"y"},
  };
  for (const TSecretCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSqlParser p;
    p.SetText(c.Text);
    p.BeginParse();
    for (int i = 0; i < c.Steps; ++i) p.NextToken();
    try {
      p.UnexpectedToken(K::Number);
      ADD_FAILURE() << "no error";
    } catch (const ECvdSqlUnexpectedToken& e) {
      EXPECT_EQ(e.Row(), c.Row);
      EXPECT_EQ(e.Column(), c.Column);
      EXPECT_EQ(e.LineText(), c.Line);
      EXPECT_EQ(e.Found(), c.Found);
      EXPECT_EQ(std::string(e.what()).find("geheim") != std::string::npos,
                c.Found == u"geheim");
    }
    // An argument quoting the token is masked as well.
    try {
      p.RaiseAtToken(kErrUnknownIdentifier, p.TokenText());
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.Argument(), c.Found == u"******" ? u"******" : p.TokenText());
      EXPECT_EQ(e.LineText(), c.Line);
    }
  }
}

TEST(SqlLexerSecrets, AnUnclosedPasswordIsMaskedToTheEnd) {
  TSqlParser p;
  p.SetText(u"CREATE TABLE t PASSWORD 'geheim");
  p.BeginParse();
  for (int i = 0; i < 3; ++i) p.NextToken();
  ASSERT_EQ(p.Token(), K::Password);
  try {
    p.NextToken();
    ADD_FAILURE() << "no error";
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.ErrorCode(), kErrExpected);
    EXPECT_EQ(e.LineText(), u"CREATE TABLE t PASSWORD '******");
    EXPECT_EQ(std::string(e.what()).find("geheim"), std::string::npos);
  }
  // A new text forgets the old secrets.
  p.SetText(u"PASSWORD x 'frei'");
  p.BeginParse();
  p.NextToken();
  p.NextToken();
  try {
    p.UnexpectedToken(K::Number);
  } catch (const ECvdSqlUnexpectedToken& e) {
    EXPECT_EQ(e.LineText(), u"PASSWORD x 'frei'");
    EXPECT_EQ(e.Found(), u"frei");
  }
}

}  // namespace
}  // namespace cvd
