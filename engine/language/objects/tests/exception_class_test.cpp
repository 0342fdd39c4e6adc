// The class "Exception" and its objects on their own: the member table
// scripts compile against, what each member writes into the call stack,
// and the guarded catalogue look-ups.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/exception_class.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/objects/user_stack.h"

namespace cvd {
namespace {

class ExceptionClass : public ::testing::Test {
 protected:
  void SetUp() override { ObjectClasses().Clear(); }
  void TearDown() override { ObjectClasses().Clear(); }
};

TEST_F(ExceptionClass, RegistersThreeParameterlessMembersUnderBothNames) {
  const TMelloType id = RegisterExceptionClass();
  ASSERT_EQ(id, mtFirstClassId);
  const TMelloObjectClass* cls = ObjectClasses().GetClass(id);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->ParentName(), "");
  struct Expected {
    const char* name;
    const char* altName;
    TMelloType type;
  } expected[] = {{"Number", "Nummer", mtInteger},
                  {"Description", "Beschreibung", mtString},
                  {"Message", "Meldung", mtString}};
  ASSERT_EQ(cls->MemberCount(), 3);
  for (int i = 0; i < 3; ++i) {
    TMemberAttributes m;
    ASSERT_TRUE(cls->GetMember(i + 1, m));
    EXPECT_EQ(m.Number, i + 1);
    EXPECT_EQ(m.Name, expected[i].name);
    EXPECT_EQ(m.AltName, expected[i].altName);
    ASSERT_EQ(m.Signature.size(), 1u);  // the result only
    EXPECT_EQ(m.Signature[0].Type, expected[i].type);
    EXPECT_EQ(m.MinArgs, 0);
    EXPECT_FALSE(m.Flag1);
  }
  // Registering again answers the same class; another class of the name is
  // refused while this one is registered, and taken once it is gone.
  EXPECT_EQ(RegisterExceptionClass(), id);
  std::unique_ptr<TMelloObjectClass> second = std::make_unique<TExceptionObjectClass>();
  EXPECT_EQ(RegisterObjectClass(second), 0);
  UnregisterExceptionClass();
  EXPECT_EQ(TypeFromName("Exception"), 0);
  EXPECT_GT(RegisterObjectClass(second), 0);
}

// Member's answer through a stack shaped as a member call shapes it.
struct TAnswer {
  int64_t Number = -1;
  std::u16string Text = u"untouched";
};
TAnswer Ask(TErrorMelloObject& object, uint16_t member, bool textResult) {
  TUserStackBuilder builder;
  builder.Init();
  if (textResult) {
    builder.PushStringSlot();
  } else {
    builder.PushInteger(-1);
  }
  builder.PushObject(1);
  EXPECT_EQ(object.Invoke(member, builder.Stack(), true, true), 0);
  builder.Pop();
  TAnswer answer;
  if (textResult) {
    const std::u16string text = builder.PopString();
    answer.Text = text;
  } else {
    answer.Number = builder.PopInteger();
  }
  return answer;
}

TEST_F(ExceptionClass, MembersWriteTheirValueIntoTheResultSlot) {
  TErrorMelloObject object(0, mtFirstClassId);
  object.SetError(kErrUnknownIdentifier, "Kunde");
  EXPECT_EQ(Ask(object, kExceptionNumber, false).Number, kErrUnknownIdentifier);
  EXPECT_EQ(Ask(object, kExceptionDescription, true).Text, u"Kunde");
  EXPECT_EQ(Ask(object, kExceptionMessage, true).Text, u"Unbekannter Bezeichner \"Kunde\"");
  // Member 0 (the failure text) and unknown members write nothing.
  EXPECT_EQ(Ask(object, 0, true).Text, u"");
  EXPECT_EQ(Ask(object, 4, false).Number, -1);
  // A slot of another shape than the member's type is left alone.
  EXPECT_EQ(Ask(object, kExceptionDescription, false).Number, -1);

  object.Record(-300, u"frei", false);
  EXPECT_EQ(Ask(object, kExceptionNumber, false).Number, -300);
  EXPECT_EQ(Ask(object, kExceptionMessage, true).Text, u"");
  object.Clear();
  EXPECT_EQ(Ask(object, kExceptionNumber, false).Number, 0);
  EXPECT_EQ(Ask(object, kExceptionDescription, true).Text, u"");
  EXPECT_EQ(Ask(object, kExceptionMessage, true).Text, u"");
}

TEST_F(ExceptionClass, MessagesAreLookedUpOnlyForCodesTheCatalogueHolds) {
  struct Case {
    int16_t code;
    std::u16string argument;
    std::u16string text;
  } cases[] = {
      {kErrRecordNotFound, u"", u"Datensatz nicht gefunden"},
      {kErrUnknownIdentifier, u"x", u"Unbekannter Bezeichner \"x\""},
      {0, u"", u"Unbekannter Fehler: 0"},
      {-19, u"", u"Unbekannter Fehler: -19"},
      {189, u"", u"Unbekannter Fehler: 189"},
      {kErrorAlreadyRecorded, u"a", u"Unbekannter Fehler: 9999 (a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorMessageText(c.code, c.argument), c.text);
  }
  EXPECT_EQ(ErrorMessageText(kErrUnknownIdentifier, std::u16string(300, u'y')).size(), 255u);
}

}  // namespace
}  // namespace cvd
