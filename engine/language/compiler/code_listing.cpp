/*
 * Turns compiled expression code back into readable text and finds the text offset that matches a
 * byte position in the code, so that a runtime error can point into the listing. CodeToText starts
 * a TLister, which decodes element by element, asks ICvdListingNames for names and appends to one
 * text of limited length. The type of the object last listed travels along, as a following member
 * number has a meaning only within its class. TCvdSessionListingNames answers the names from the
 * running session, and the two report functions hand text and position to the services.
 */
#include "engine/language/compiler/code_listing.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/time/date_text.h"
#include "engine/language/compiler/coder.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/code_readers.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/word_table.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// A failed walk answers this one code, whatever error the decoder or an operand gave.
constexpr int16_t kIncompleteExpression = -kErrIncompleteExpression;
// Names that are code can name further such variables (an aggregate over
// an aggregate); a stored name that names itself must not list forever.
constexpr int kMaxNameDepth = 8;

// A value of such a type can be followed by one of its members, so its type is kept for the next
// element; for other types the callers reset it to 0.
bool IsMemberTypeCarrier(TMelloType t) { return IsObjectType(t) || t == mtOleObject; }

// The file name without directory and extension.
std::string BareTableName(std::string_view fileName) {
  // The directory goes first, with either kind of slash, so that a point in a directory name is
  // not taken for the extension: "data.v1\orders" gives "orders", not "data". Only the last point
  // cuts, so "a.b.c" gives "a.b".
  const size_t slash = fileName.find_last_of("\\/");
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos) fileName = fileName.substr(0, dot);
  return std::string(fileName);
}

// Holds the text and the name depth for one listing. Nested code is rendered by the same object,
// so the length limit and the depth limit cover the whole listing and not each part.
class TLister {
 public:
  explicit TLister(ICvdListingNames& names) : names_(names) {}

  bool Full() const { return text_.size() >= kMaxListingLength; }
  const std::string& Text() const { return text_; }

  // Renders Code (whole) from Start (0-based). With Stop (a 1-based
  // position in Code), the text length before the first element at or
  // after it goes to TextPosition. Answers 0 or -41.
  // A walk that fails ends with the marker when MarkInvalid.
  int16_t Render(std::string_view code, size_t start, TMelloType currentType, const int64_t* stop,
                 uint16_t* textPosition, bool markInvalid = true);

 private:
  // Cuts the piece at the room left and drops it once the text is full, so callers need no length
  // check of their own. The inner min keeps the unsigned subtraction from wrapping.
  void Append(std::string_view piece) {
    const size_t room = kMaxListingLength - std::min(text_.size(), kMaxListingLength);
    text_.append(piece.substr(0, room));
  }
  // The element at 1-based Position of Code; the walker has checked that
  // all of its operands lie inside Code.
  int16_t Element(std::string_view code, const TCvdDecodedElement& d, TMelloType& currentType);
  void VariableText(uint16_t number, TMelloType& currentType);
  void MemberText(uint16_t number, TMelloType& currentType);
  void NameAsCode(std::string_view name);
  // Code of its own (a name that is code, a value list): no text position.
  int16_t Nested(std::string_view code, bool markInvalid);

  // Held by reference, so the names must outlive the lister.
  ICvdListingNames& names_;
  std::string text_;
  // The number of NameAsCode calls now open, one inside the other.
  int nameDepth_ = 0;
};

int16_t TLister::Render(std::string_view code, size_t start, TMelloType currentType,
                        const int64_t* stop, uint16_t* textPosition, bool markInvalid) {
  // A start behind the end gives an empty part; without the min, substr would throw.
  const std::string_view part = code.substr(std::min(start, code.size()));
  TCvdElementDecoder decoder(part);
  TCvdDecodedElement d;
  const TCvdCodeElement& e = d.Element;
  // The decoder also delivers the elements inside a value list, which Nested has already written.
  // They are decoded for their errors but not listed a second time.
  size_t skipUntil = 0;  // the end (1-based, in Part) of a list rendered on its own
  bool met = false;
  int16_t rc;
  while ((rc = decoder.Next(d)) > 0) {
    // This comes before the Stop test, so a Stop inside a value list is met at the first element
    // after it, with the list's text already counted.
    if (e.Position < skipUntil) continue;
    // Position counts from 1 within the part, and adding the 0-based start gives the position in
    // the whole code: with start 4, the first element is at 5. A Stop in the middle of an element
    // selects the next one.
    if (stop && !met && *stop <= static_cast<int64_t>(e.Position + start)) {
      *textPosition = static_cast<uint16_t>(text_.size());
      met = true;
    }
    // A full text can grow no more; only a Stop still to be met needs the walk.
    if (Full() && (!stop || met)) return 0;
    if (CodeKindOf(e.Kind) == TCvdCodeKind::kValueList) skipUntil = e.Position + e.Length;
    // Positions in the element refer to the part, so the part is passed and not the whole code.
    if (Element(part, d, currentType) != 0) {
      // rc is still positive from the decoder here; left as it is, the end of the method would
      // answer success.
      rc = kIncompleteExpression;
      break;
    }
  }
  if (rc < 0 && markInvalid) Append(kInvalidCodeMarker);
  // A Stop behind the last element points to the end of the text, marker included. Together with
  // the test in the loop this sets TextPosition on each way out when a Stop is given.
  if (stop && !met) *textPosition = static_cast<uint16_t>(text_.size());
  return rc < 0 ? kIncompleteExpression : 0;
}

// Starts without an object type, so what was listed before the nested code has no effect on
// members inside it. The text goes to the shared buffer.
int16_t TLister::Nested(std::string_view code, bool markInvalid) {
  return Render(code, 0, 0, nullptr, nullptr, markInvalid);
}

// A missing variable puts a placeholder in the text and the walk goes on, since a listing made for
// an error report should show as much as it can.
void TLister::VariableText(uint16_t number, TMelloType& currentType) {
  std::string name;
  TMelloType type = 0;
  if (!names_.Variable(number, name, type)) {
    Append("<unknown Variable>");
    currentType = 0;
    return;
  }
  // Some names hold code instead of text, and their first byte tells. An empty name has no such
  // byte and counts as plain text.
  const TCvdCodeKind first = name.empty() ? TCvdCodeKind::kEnd : CodeKindOf(name[0]);
  if (first == TCvdCodeKind::kAggregateGroup || first == TCvdCodeKind::kUserAggregate) {
    NameAsCode(name);
  } else {
    Append(name);
  }
  currentType = IsMemberTypeCarrier(type) ? type : 0;
}

// Closes a circle: the nested code can hold a variable, whose name leads back here through Render,
// Element and VariableText. The name must not be empty.
void TLister::NameAsCode(std::string_view name) {
  // Eight names may be open at once; a ninth becomes "...". The return comes before the increment,
  // so the count stays balanced.
  if (nameDepth_ >= kMaxNameDepth) {
    Append("...");
    return;
  }
  ++nameDepth_;
  if (CodeKindOf(name[0]) == TCvdCodeKind::kAggregateGroup) {
    // The aggregate group, the aggregate's code, the level, the argument's code.
    const uint8_t code = name.size() > 1 ? static_cast<uint8_t>(name[1]) : 0;
    const uint8_t level = name.size() > 2 ? static_cast<uint8_t>(name[2]) : 0;
    Append(ResWordName(code, CodeByte(TCvdCodeKind::kAggregateGroup)));
    if (level != 0) Append("[" + std::to_string(level) + "]");
    Append("(");
    if (name.size() > 3) Nested(name.substr(3), true);
    Append(")");
  } else {
    // kUserAggregate, the class id, the argument list's code (with its brackets).
    if (name.size() < 3) {
      Append("<unknown Variable>");
    } else {
      // The low byte comes first: 0x34 0x12 is 0x1234. The casts to uint8_t keep a byte above 0x7F
      // from being widened as a negative number.
      const auto classId = static_cast<int32_t>(static_cast<uint8_t>(name[1]) |
                                                static_cast<uint8_t>(name[2]) << 8);
      const TMelloObjectClass* cls = ObjectClasses().GetClass(classId);
      Append(cls ? cls->Name() : std::string("<unknown class>"));
      Nested(name.substr(3), true);
    }
  }
  --nameDepth_;
}

// Without a current object the number is tried as a global member, otherwise as a member of the
// object's class. The number is validated before MemberInfo is asked, and an unknown member also
// ends the chain of types.
void TLister::MemberText(uint16_t number, TMelloType& currentType) {
  TMemberAttributes member;
  bool found = false;
  if (currentType == 0 && TCvdCoderBase::IsValidGlobalMemberId(number)) {
    found = TCvdCoderBase::GlobalMemberInfo(number, member);
  } else {
    const TMelloType classId = MelloTypeToClassId(currentType);
    found = classId != 0 && TCvdCoderBase::IsValidMemberNumber(classId, number) &&
            TCvdCoderBase::MemberInfo(classId, number, member);
  }
  if (!found) {
    Append("<unknown member>");
    currentType = 0;
    return;
  }
  Append(member.Name);
  // The first entry of the signature is the result type; it decides how a member after this one is
  // looked up.
  const TMelloType result = member.Signature.empty() ? 0 : member.Signature[0].Type;
  currentType = IsMemberTypeCarrier(result) ? result : 0;
}

// Writes the text of one element. Kinds that end with break share the operand check at the bottom,
// so their text is already written when a bad operand is reported and stands in front of the
// invalid marker.
int16_t TLister::Element(std::string_view code, const TCvdDecodedElement& d,
                         TMelloType& currentType) {
  const TCvdCodeElement& e = d.Element;
  const TCvdElementOperands& op = d.Operands;
  const int16_t error = d.OperandError;
  const uint8_t kind = e.Kind;
  // '{' is no element of the format, and nothing writes it; it lists as read.
  if (kind == '{') {
    Append("{");
    return 0;
  }
  switch (CodeKindOf(kind)) {
    case TCvdCodeKind::kBang:
    case TCvdCodeKind::kOpenBracket:
    case TCvdCodeKind::kCloseBracket:
    case TCvdCodeKind::kWidth:
    case TCvdCodeKind::kDecimals:
    case TCvdCodeKind::kCloseIndex:
    case TCvdCodeKind::kCloseBrace:
    case TCvdCodeKind::kDot:
    case TCvdCodeKind::kOpenIndex: Append(std::string(1, static_cast<char>(kind))); return 0;
    case TCvdCodeKind::kMultiply:
    case TCvdCodeKind::kPlus:
    case TCvdCodeKind::kMinus:
    case TCvdCodeKind::kDivide: Append(std::string{' ', static_cast<char>(kind), ' '}); return 0;
    case TCvdCodeKind::kSeparator: Append(", "); return 0;
    case TCvdCodeKind::kLess: Append("<"); return 0;
    case TCvdCodeKind::kLessEqual: Append("<="); return 0;
    case TCvdCodeKind::kEqual: Append("="); return 0;
    case TCvdCodeKind::kNotEqual: Append("<>"); return 0;
    case TCvdCodeKind::kGreaterEqual: Append(">="); return 0;
    case TCvdCodeKind::kGreater: Append(">"); return 0;
    case TCvdCodeKind::kByteLiteral:
    case TCvdCodeKind::kWordLiteral:
    case TCvdCodeKind::kIntegerLiteral:
      Append(std::to_string(op.Integer));
      return error == 0 ? 0 : kIncompleteExpression;
    case TCvdCodeKind::kRealLiteral: Append(ShortRealText(op.Real)); break;
    case TCvdCodeKind::kStringLiteral: {
      std::string text = os::WideToAnsi(op.Text);
      // Each tab becomes one blank, so the length and with it the text positions do not change.
      std::replace(text.begin(), text.end(), '\t', ' ');
      Append("'" + text + "'");
      break;
    }
    case TCvdCodeKind::kTimeLiteral: {
      std::string text;
      TicksToStr(3, text, op.Integer);
      Append(text);
      break;
    }
    case TCvdCodeKind::kDateLiteral: {
      const auto date = static_cast<int32_t>(op.Integer);
      std::string text;
      // A negative date is listed as nothing.
      if (date >= 0) DateToStrDMY(date, text);
      Append(text);
      break;
    }
    case TCvdCodeKind::kDateTimeLiteral: {
      TCvdTimeStamp ts;
      ts.Date = static_cast<int32_t>(op.Integer);
      ts.Time = static_cast<int32_t>(op.Second);
      std::string text;
      TimeStampToStr(ts, 3, text);
      Append(text);
      break;
    }
    case TCvdCodeKind::kTableValue: {
      std::string name;
      const auto handle = static_cast<uint8_t>(op.Integer);
      Append(names_.RelationName(handle, name) ? name : std::string("<unknown table>"));
      break;
    }
    case TCvdCodeKind::kColumn: {
      std::string relation, name;
      if (names_.ColumnName(op.Table, op.Column, relation, name)) {
        // The relation part is the bare file name, so a column reads like "$orders.total".
        Append("$" + relation + "." + name);
      } else {
        Append("<unknown field>");
      }
      break;
    }
    case TCvdCodeKind::kLinkPath: Append(">>"); return 0;
    case TCvdCodeKind::kVariable:
    case TCvdCodeKind::kScalarVariable:
    case TCvdCodeKind::kArrayVariable: VariableText(static_cast<uint16_t>(op.Integer), currentType); break;
    case TCvdCodeKind::kProperty:
    case TCvdCodeKind::kMethod: MemberText(static_cast<uint16_t>(op.Integer), currentType); break;
    case TCvdCodeKind::kClassFunction: {
      TMemberAttributes member;
      if (TCvdCoderBase::GlobalMemberInfo(static_cast<uint16_t>(op.Integer), member)) {
        Append(member.Name);
        currentType = member.Signature.empty() ? 0 : member.Signature[0].Type;
      } else {
        Append("<unknown member>");
        currentType = 0;
      }
      break;
    }
    case TCvdCodeKind::kOleMember: Append(os::WideToAnsi(op.Text)); break;
    case TCvdCodeKind::kExternalCall: {
      std::string name;
      const bool known = names_.ExternalCallName(static_cast<uint16_t>(op.Integer), name);
      Append(known ? name : std::string("<unknown external call>"));
      break;
    }
    case TCvdCodeKind::kProcedureCall: {
      const auto number = static_cast<uint16_t>(op.Integer);
      std::string name;
      // Number 0 names no procedure and leaves no text, while an unknown number gets a
      // placeholder.
      if (number != 0) {
        Append(names_.ProcedureName(number, name) ? name : std::string("<unknown procedure>"));
      }
      break;
    }
    case TCvdCodeKind::kValueList: {
      Append("[");
      // For a list at position 10 the header fills 10 to 14 and the contents start at 15; substr
      // counts from 0, hence the -1.
      const size_t listStart = e.Position + 5;  // after the kind byte and the u32 length
      // The walk of the whole code goes through the list as well and
      // marks it there when it is malformed.
      Nested(code.substr(listStart - 1, e.NestedLength), false);
      Append("]");
      return 0;
    }
    case TCvdCodeKind::kChoice:
    case TCvdCodeKind::kChoiceCheck: Append("Choice "); return 0;
    case TCvdCodeKind::kAssign: Append(":="); return 0;
    // These elements are valid but have no visible form, so they add nothing to the text.
    case TCvdCodeKind::kSkip:
    case TCvdCodeKind::kTypeCast:
    case TCvdCodeKind::kAtName:
    case TCvdCodeKind::kNLoopBody: return 0;
    default:
      if (IsRoutineGroup(CodeKindOf(kind))) {
        // The kind gives just the group; the routine is in the byte after it. As Position counts
        // from 1, code[e.Position] is that next byte.
        const std::string word = ResWordName(static_cast<uint8_t>(code[e.Position]), kind);
        if (!word.empty()) Append(word + " ");
        return 0;
      }
      {
        // The remaining kinds are words found by the kind itself, and a kind without a word is
        // passed over. Relations get a blank in front as well, to stand apart from their left
        // operand.
        const std::string word = ResWordName(kind, 0);
        if (word.empty()) return 0;
        if (IsRelation(CodeKindOf(kind))) Append(" ");
        Append(word + " ");
      }
      return 0;
  }
  return error == 0 ? 0 : kIncompleteExpression;
}

// Limits instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464, and a
// negative position becomes 0.
uint16_t ClampPosition(int64_t position) {
  return static_cast<uint16_t>(std::clamp<int64_t>(position, 0, std::numeric_limits<uint16_t>::max()));
}

}  // namespace

// ---- the session's names ------------------------------------------------------

TCvdSessionListingNames::TCvdSessionListingNames(TCvdServices& services,
                                                 const TCvdLanguageVariables* variables)
    : services_(services),
      variables_(variables ? variables
                           : services.LanguagePart<TCvdLanguageVariables>()) {}

// The session is looked up on each call and not kept; without one, or for an unknown handle, the
// answer is false and name stays as it was.
bool TCvdSessionListingNames::RelationName(uint16_t handle, std::string& name) {
  TCvdSessionContext* session = SessionContextOf(services_);
  TCvdRelation* relation = session ? session->RelationOf(handle) : nullptr;
  if (!relation) return false;
  name = relation->Name();
  return true;
}

bool TCvdSessionListingNames::ColumnName(uint16_t handle, uint16_t column, std::string& relation,
                                         std::string& name) {
  TCvdSessionContext* session = SessionContextOf(services_);
  TCvdRelation* r = session ? session->RelationOf(handle) : nullptr;
  // Columns count from 1, so 0 is refused. The test comes before the cast to int16_t and before an
  // output is written.
  if (!r || column < 1 || column > r->ColumnCount()) return false;
  std::string fileName;
  r->GetFileName(fileName);
  relation = BareTableName(fileName);
  r->GetColumnName(static_cast<int16_t>(column), name);
  return true;
}

// variables_ stays null when neither the caller nor the services supply one; names are then
// unknown, not an error.
bool TCvdSessionListingNames::Variable(uint16_t number, std::string& name, TMelloType& type) {
  return variables_ && variables_->GetVariableNameAndType(number, name, type);
}

bool TCvdSessionListingNames::ProcedureName(uint16_t number, std::string& name) {
  // The procedure is looked up first, because its existence and not its name decides the answer.
  if (!variables_ || !variables_->GetProcedure(number)) return false;
  name = variables_->ProcedureName(number);
  return true;
}

bool TCvdSessionListingNames::ExternalCallName(uint16_t number, std::string& name) {
  // The pointer form of dynamic_cast gives null when the service does not offer names, and the
  // call is then listed as unknown.
  const auto* calls = dynamic_cast<const ICvdExternalCallNames*>(&services_.ExternalCalls());
  return calls != nullptr && calls->ExternalCallName(number, name);
}

// ---- listing and reports ------------------------------------------------------

int16_t CodeToText(ICvdListingNames& names, uint16_t classId, std::string_view code, int32_t start,
                   int32_t stop, uint16_t& textPosition, std::string& text) {
  // The class of the current object types the first member elements; an id
  // that is no class gives no type.
  const TMelloType type =
      classId == 0 || classId == kAnyObjectClassId || classId >= mtFirstClassId
          ? ClassIdToMelloType(classId)
          : TMelloType{0};
  TLister lister(names);
  const int64_t stopAt = stop;
  // start counts from 1, so 5 skips four bytes; 1, 0 and negative values list from the beginning.
  // stop refers to the whole code, whatever start is.
  const size_t from = start > 1 ? static_cast<size_t>(start - 1) : 0;
  const int16_t rc = lister.Render(code, from, type, &stopAt, &textPosition);
  // The text is handed over after a failed walk too, with what could be read before the marker.
  text = lister.Text();
  return rc;
}

// The context is the source text itself, so the position needs no translation, just the limit to
// 16 bits.
void ReportCompileError(TCvdServices& services, uint16_t code, std::u16string_view argument,
                        std::u16string_view source, int32_t position) {
  services.SetErrorWithContext(code, os::WideToAnsi(argument), ClampPosition(position),
                               os::WideToAnsi(source), true);
}

void ReportRuntimeError(TCvdServices& services, ICvdListingNames& names, uint16_t errorCode,
                        std::u16string_view errorText, uint16_t classId, std::string_view code,
                        int32_t start, int32_t errorPosition, bool force) {
  std::string text;
  uint16_t textPosition = 0;
  // The result is not used: even code that cannot be read to its end gives a text, and
  // textPosition is set in that case as well. errorPosition counts bytes of code, while the
  // services get the matching offset in the text.
  CodeToText(names, classId, code, start, errorPosition, textPosition, text);
  services.SetErrorWithContext(errorCode, os::WideToAnsi(errorText), textPosition, text, force);
}

}  // namespace cvd
