// The declaring statements of the module compiler: variable and parameter
// lists (vardef, dim and procedure headers), assignments that declare
// (let, var, "!") and defined variables (def), constants, procedures of
// shared libraries (dllproc) and the aggregate list.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/module_coder.h"
#include "engine/language/compiler/text_compiler.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/runtime/runtime_language.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/mello_types.h"
#include "modules/compiler/module_compiler.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Bytes from 0xC0 up count as letters, so names may hold the accented letters of the ANSI code
// page. The cast comes first because isalnum is undefined for a negative char.
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || u >= 0xC0;
}

// The lengths are compared first: std::equal gets no end for b and would read past it if a were
// longer.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Bytes of one element; 0 for a type no array holds. Bits count as 1 and
// are packed by the caller.
int32_t ElementSize(TMelloType type) {
  if (type >= mtFirstClassId) return 4;
  switch (type) {
    case mtInteger:
    case mtFloat:
    case mtTime:
    case mtTimeStamp: return 8;
    case mtString:
    case mtDate:
    case mtObject: return 4;
    case mtBit: return 1;
    default: return 0;
  }
}

// The type a scalar takes for a value of Type: the value's own when a scalar
// holds it, else Integer (a value of no type).
TMelloType ScalarTypeOf(TMelloType type) {
  // A class instance is a scalar too, so both ranges are tested; an array or a missing type falls
  // to Integer.
  const bool scalar = (type >= mtInteger && type <= mtOleObject) || type >= mtFirstClassId;
  return scalar ? type : mtInteger;
}

// A reader over one statement's text. It works on the caller's own position by reference, so a
// caller may mix its calls with direct reads of text[position], as CompileConst and CompileDllProc
// do, and finds the position behind the last item read when the cursor is gone.
class TTextCursor {
 public:
  TTextCursor(std::string_view text, size_t& position) : text_(text), p_(position) {}
  void SkipBlanks() {
    while (p_ < text_.size() && (text_[p_] == ' ' || text_[p_] == '\t')) ++p_;
  }
  // Returns an empty view, with the blanks skipped, when no name character follows; callers test
  // for that. A name may begin with a digit here, and the view points into the text rather than
  // owning a copy.
  std::string_view Name() {
    SkipBlanks();
    const size_t start = p_;
    while (p_ < text_.size() && IsNameChar(text_[p_])) ++p_;
    return text_.substr(start, p_ - start);
  }
  // On a mismatch the character stays unread, so several Accept calls can be tried in turn at the
  // same place; skipped blanks are not given back.
  bool Accept(char c) {
    SkipBlanks();
    if (p_ < text_.size() && text_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // from_chars takes a leading minus, so callers that need a size must refuse negative values
  // themselves. A number too large for int64_t gives false and leaves the position at its first
  // digit.
  bool Number(int64_t& n) {
    SkipBlanks();
    const char* first = text_.data() + p_;
    const auto [end, ec] = std::from_chars(first, text_.data() + text_.size(), n);
    if (ec != std::errc() || end == first) return false;
    p_ += static_cast<size_t>(end - first);
    return true;
  }
  size_t Position() const { return p_; }
  void SetPosition(size_t p) { p_ = p; }

 private:
  std::string_view text_;
  size_t& p_;
};

}  // namespace

// Reads "[var] name, name: Type[bounds]" in full before it declares a name, so a syntax error in
// the list declares nothing. The names share one type, one reference flag and one array header.
// Position is left behind the list for the caller to go on from, and errors go to Fail, which the
// caller sees in errorCode_.
void TCvdCompiler::ParseVarList(std::string_view text, size_t& position, int32_t column,
                                uint16_t procedure, bool parameter) {
  TTextCursor in(text, position);
  // Column is that of the first character of text, so adding the offset gives the column in the
  // source line.
  auto at = [&] { return column + static_cast<int32_t>(in.Position()); };
  bool byReference = false;
  struct TName {
    std::string Text;
    int32_t Column;
  };
  std::vector<TName> names;
  for (;;) {
    in.SkipBlanks();
    const int32_t nameColumn = at();
    std::string_view name = in.Name();
    // "var a, b: Integer" makes both names references, while "a, var b: Integer" and a second
    // "var" are refused.
    if (EqualsIgnoringCase(name, "var")) {
      // Only the whole list is passed by reference.
      if (!names.empty() || byReference) return Fail(kErrTextNotAllowed, "", nameColumn);
      byReference = true;
      name = in.Name();
    }
    if (name.empty()) return Fail(kErrTextNotAllowed, "", nameColumn);
    names.push_back({std::string(name), nameColumn});
    if (!in.Accept(',')) break;
  }
  if (!in.Accept(':')) return Fail(kErrExpected, ":", at());
  in.SkipBlanks();
  const int32_t typeColumn = at();
  const std::string_view typeName = in.Name();
  if (EqualsIgnoringCase(typeName, "Record")) return Fail(kErrNotSupported, typeName, typeColumn);
  const TMelloType type = TCvdCoderBase::TypeFromName(typeName);
  if (type == 0) return Fail(kErrUnknownType, typeName, typeColumn);

  TCvdArrayHeader header;
  bool array = false;
  if (in.Accept('[')) {
    array = true;
    // An array parameter must be declared with "var"; passing one by value is refused.
    if (parameter && !byReference) return Fail(kErrVariableExpected, "", typeColumn);
    const int32_t size = ElementSize(type);
    if (size == 0) {
      std::u16string name;
      solver_.MelloTypeName(type, name);
      return Fail(kErrTypeMismatch, os::WideToAnsi(name), typeColumn);
    }
    int64_t elements = 1;
    for (;;) {
      int64_t bound = 0;
      // The number is the highest index, not a count, so [0] is an array of one element and a
      // negative bound is an error.
      if (!in.Number(bound) || bound < 0) return Fail(kErrExpected, "]", at());
      // Tested before the write below, because Bounds has room for kMaxDeclaredDimensions entries.
      if (header.DimensionCount >= kMaxDeclaredDimensions) {
        return Fail(kErrArrayTooLarge, "", typeColumn);
      }
      // A bound beyond what the cap lets even a bit array hold is refused
      // before it is multiplied, so that the element count cannot overflow.
      if (bound >= kMaxArrayBytes * 8) return Fail(kErrArrayTooLarge, "", typeColumn);
      elements *= bound + 1;
      // [9,4] gives 10 * 5 = 50 elements: 400 bytes as Integer, but (50 + 7) / 8 = 7 bytes as Bit.
      // Testing the size after each dimension also keeps elements small enough for the next
      // multiplication.
      const int64_t bytes = type == mtBit ? (elements + 7) / 8 : elements * size;
      if (bytes > kMaxArrayBytes) return Fail(kErrArrayTooLarge, "", typeColumn);
      header.Bounds[header.DimensionCount++] = static_cast<int32_t>(bound);
      if (in.Accept(',')) continue;
      if (in.Accept(']')) break;
      return Fail(kErrExpected, "]", at());
    }
    // For Bit the element size stays 1 although ByteSize counts packed bits, so the two cannot be
    // divided to get the number of elements.
    header.ElementSize = size;
    header.ByteSize = static_cast<int32_t>(type == mtBit ? (elements + 7) / 8 : elements * size);
  }
  // A null header tells DeclareName that these are scalars. The first failure ends the loop; names
  // declared before it stay declared.
  for (const TName& name : names) {
    DeclareName(name.Text, name.Column, procedure, parameter, byReference, type,
                array ? &header : nullptr);
    if (errorCode_ != 0) return;
  }
}

// Declares one name in one of three ways: as a field record of a class module, as a module
// variable (procedure 0), or as a local or parameter of a procedure. Failures go through Fail.
void TCvdCompiler::DeclareName(std::string_view name, int32_t column, uint16_t procedure,
                               bool parameter, bool byReference, TMelloType type,
                               const TCvdArrayHeader* header) {
  if (variables_.IsDeclared(procedure, name)) return Fail(kErrDuplicateIdentifier, name, column);
  if (procedure == 0 && !parameter) {
    // A class module's declarations are the fields of its instances.
    TCvdModuleRec* module = variables_.CurrentModuleRecord();
    if (module != nullptr && module->Kind == kModuleClass) {
      // A field gets no variable number here, just an entry in the module's declarations with flag
      // 1 for a reference. The instance's variables are not touched.
      AddDeclaration(module->Declarations, name, header != nullptr ? *header : TCvdArrayHeader{}, {},
                     static_cast<uint8_t>(byReference ? 1 : 0), header != nullptr ? kDeclArray : kDeclScalar, type);
      return;
    }
  }
  const int32_t number = header != nullptr ? variables_.DeclareArray(name, byReference, *header, type)
                                           : variables_.DeclareVariable(name, byReference, type);
  // The declaring calls return the variable's number, or the negated error code when they fail.
  if (number < 0) return Fail(-number, name, column);
  if (procedure == 0) return;
  // Without this record the name would not belong to the procedure, and the variable would be
  // known by its number alone.
  variables_.RecordLocalDeclaration(procedure, name, static_cast<uint16_t>(number));
  // Counted per name, not per list: "a, b: Integer" adds two parameters.
  if (parameter) ++variables_.GetProcedure(procedure)->ParameterCount;
  if (byReference) BindTrialTarget(static_cast<uint16_t>(number), type, header);
}

void TCvdCompiler::BindTrialTarget(uint16_t number, TMelloType type, const TCvdArrayHeader* header) {
  // A by-reference parameter has no value of its own until a call binds
  // it, so the body's trial evaluations would read nothing and fail. While
  // the body compiles it shares a value of its declared type instead; the
  // procedure's declaration keeps the reference flag, and each call binds
  // its own variables from that.
  TCvdVariable* variable = variables_.GetVariableObject(number);
  if (variable == nullptr) return;
  if (header != nullptr) {
    TCvdArrayVariable target(variable->Name, *header, 0, variable->Module, type);
    variable->BindTo(target);
  } else {
    TCvdSingleVariable target(variable->Name, 0, variable->Module, type);
    variable->BindTo(target);
  }
}

// Compiles an assignment that may also declare its variable. ParseVariableDefinition compiles the
// right side and evaluates it once on trial; the trial's type decides how a new variable is
// declared. The code emitted is the expression followed by an assignment to the variable's number.
void TCvdCompiler::CompileLet(std::string_view argument, int32_t column) {
  TCvdVariableDefinition d;
  coder_.ParseVariableDefinition(primary_, argument, d);
  if (d.CompileError != 0) {
    // Position counts from 1 within the argument: with column 5, position 3 gives column 7. The
    // max keeps a position of 0 at the start of the argument.
    return Fail(d.CompileError, services_.ErrorText(), column + std::max(d.Position - 1, 0));
  }
  // When the solver goes on after errors, a failed trial is accepted, and the assignment is still
  // compiled for the run.
  if (d.EvaluationError != 0 && !solver_.ContinueOnError()) {
    return Fail(d.EvaluationError, os::WideToAnsi(solver_.ErrorText()), column);
  }
  uint16_t number = d.VariableNo;
  // An existing name may be a defined variable; it has to become a scalar before a value can be
  // assigned to it.
  if (number != 0 && !EnsureVariableKind(number, false, d.ValueType)) {
    return Fail(kErrVariableExpected, d.Name, column);
  }
  // Number 0 means that the name is not known yet, so the statement declares it.
  if (number == 0) {
    const int32_t declared = variables_.DeclareVariable(d.Name, false, d.ValueType);
    if (declared < 0) return Fail(-declared, d.Name, column);
    number = static_cast<uint16_t>(declared);
    // The trial's value settles the new variable's type now.
    variables_.SetVariableValue(number, d.Value);
    // In a procedure the number for the emitted code is the one RecordLocalDeclaration returns.
    // The value is set above this, while number is still the one DeclareVariable gave.
    if (coder_.CompiledProcedure() != 0) {
      number = static_cast<uint16_t>(
          variables_.RecordLocalDeclaration(coder_.CompiledProcedure(), d.Name, number));
    }
  }
  // The && chain stops at the first write that fails, and Emit receives the combined result. The
  // order matters: the expression supplies the value that the assignment then stores.
  Emit(code_.EmitOp(TCvdStatementOp::kExpression) && code_.EmitString(d.Code) &&
       code_.EmitOp(TCvdStatementOp::kAssign) && code_.EmitU16(number));
}

// Reads "name = literal;" and declares the constant while compiling; no code is emitted for it.
// The value is a quoted string, an integer or a decimal number with an optional minus, never an
// expression. Constants are refused inside a procedure.
void TCvdCompiler::CompileConst(std::string_view argument, int32_t column) {
  if (inProcedure_) return Fail(kErrSyntax, argument, column);
  size_t position = 0;
  TTextCursor in(argument, position);
  const std::string_view name = in.Name();
  if (name.empty() || !in.Accept('=')) return Fail(kErrSyntax, argument, column);
  const bool negative = in.Accept('-');
  in.SkipBlanks();
  TCvdVariant value;
  // The cursor shares position, so after SkipBlanks the next character can be tested directly.
  if (position < argument.size() && (argument[position] == '\'' || argument[position] == '"')) {
    if (negative) return Fail(kErrSyntax, argument, column);
    const char quote = argument[position];
    // The string ends at the next quote of the same kind, so 'a"b' holds a double quote. There is
    // no escape for the opening quote itself.
    const size_t close = argument.find(quote, position + 1);
    if (close == std::string_view::npos) return Fail(kErrExpected, "'", column + static_cast<int32_t>(position));
    SetVariantString(value, os::AnsiToWide(argument.substr(position + 1, close - position - 1)), false);
    position = close + 1;
  } else {
    const size_t start = position;
    // Only digits and points belong to the token. In "1e5" it ends before the e, and the missing
    // semicolon is then the error.
    while (position < argument.size() &&
           (std::isdigit(static_cast<unsigned char>(argument[position])) || argument[position] == '.')) {
      ++position;
    }
    const std::string_view token = argument.substr(start, position - start);
    if (token.empty()) return Fail(kErrTypeMismatch, "", column + static_cast<int32_t>(start));
    // The point decides the type: 5 becomes an Integer, 5.0 a Float.
    if (token.find('.') == std::string_view::npos) {
      int64_t n = 0;
      if (std::from_chars(token.data(), token.data() + token.size(), n).ec != std::errc()) {
        return Fail(kErrNotANumber, token, column + static_cast<int32_t>(start));
      }
      // The digits are read without their sign, so n is not negative and -n cannot overflow.
      SetVariantInteger(value, false, negative ? -n : n);
    } else {
      double x = 0;
      if (std::from_chars(token.data(), token.data() + token.size(), x).ec != std::errc()) {
        return Fail(kErrNotANumber, token, column + static_cast<int32_t>(start));
      }
      SetVariantFloat(value, false, mtFloat, negative ? -x : x);
    }
  }
  if (!in.Accept(';')) return Fail(kErrExpected, ";", column + static_cast<int32_t>(position));
  if (variables_.IsDeclared(0, name)) return Fail(kErrDuplicateIdentifier, name, column);
  const int32_t number = variables_.DeclareConstant(name, value);
  if (number < 0) {
    // A type mismatch is reported with the name of the value's type, other failures with the name
    // of the constant.
    std::u16string typeName;
    solver_.MelloTypeName(value.ValueType(), typeName);
    return Fail(-number, -number == kErrTypeMismatch ? os::WideToAnsi(typeName) : std::string(name), column);
  }
  NothingAfter(argument.substr(position), column + static_cast<int32_t>(position));
}

// Makes the variable behind number fit for let (defined false) or def (defined true), replacing
// the object when its kind has to change. The replacement keeps the number, so code already
// emitted with that number still reaches it. Returns false when the number has no variable or the
// change is not allowed.
bool TCvdCompiler::EnsureVariableKind(uint16_t number, bool defined, TMelloType type) {
  TCvdVariable* variable = variables_.GetVariable(number);
  if (variable == nullptr) return false;
  // For let, each kind other than a defined variable passes here unchanged; for def, only a
  // variable that is already defined does.
  if ((TCvdLanguageVariables::VariableKind(variable) == kDeclDefined) == defined) return true;
  // Arrays, constants and aggregates keep what they are: only a scalar and
  // a defined variable trade places.
  if (!defined && TCvdLanguageVariables::VariableKind(variable) != kDeclDefined) return false;
  // A reference or read-only scalar cannot turn into a defined variable, since the replacement
  // would drop that property.
  if (defined && (TCvdLanguageVariables::VariableKind(variable) != kDeclScalar || variable->IsReference() ||
                  variables_.IsReadOnly(number))) {
    return false;
  }
  // Built before the exchange because it takes its name and module from the variable it replaces.
  std::unique_ptr<TCvdVariable> replacement;
  if (defined) {
    replacement = std::make_unique<TCvdDefVariable>(variable->Name, TCvdDefinition{}, variable->Module);
  } else {
    replacement = std::make_unique<TCvdSingleVariable>(variable->Name, 0, variable->Module,
                                                       ScalarTypeOf(type));
  }
  return variables_.ReplaceVariable(std::move(replacement), number) != 0;
}

// Compiles a variable defined by an expression. Parsing is shared with CompileLet, but the
// compiled expression itself is stored in the variable instead of its value.
void TCvdCompiler::CompileDef(std::string_view argument, int32_t column) {
  TCvdVariableDefinition d;
  coder_.ParseVariableDefinition(primary_, argument, d);
  if (d.CompileError != 0) {
    return Fail(d.CompileError, services_.ErrorText(), column + std::max(d.Position - 1, 0));
  }
  // Unlike let, a failed trial evaluation ends the statement here even when the solver is set to
  // go on after errors.
  if (d.EvaluationError != 0) return Fail(d.EvaluationError, os::WideToAnsi(solver_.ErrorText()), column);
  uint16_t number = d.VariableNo;
  // A plain scalar of that name is turned into a defined variable. The type passed is 0 because it
  // is used only for the way back to a scalar.
  if (number != 0 && !EnsureVariableKind(number, true, 0)) {
    return Fail(kErrVariableExpected, d.Name, column);
  }
  if (number == 0) {
    TCvdDefinition definition{};
    // The relations that the expression uses go to the front of the definition; its code is added
    // by RedefineVariable below.
    std::copy(d.Used.begin(), d.Used.end(), definition.begin());
    const int32_t declared = variables_.DeclareDefined(d.Name, definition);
    if (declared < 0) return Fail(-declared, d.Name, column);
    number = static_cast<uint16_t>(declared);
    if (coder_.CompiledProcedure() != 0) {
      number = static_cast<uint16_t>(
          variables_.RecordLocalDeclaration(coder_.CompiledProcedure(), d.Name, number));
    }
  }
  // Defined now, so that the lines below see its type; defined again when
  // the code runs, which gives a procedure's own variable its code.
  variables_.RedefineVariable(number, d.Code);
  // The code string is loaded as a value and handed to kRedefine; it is not evaluated at this
  // point of the run as the code of a let is.
  Emit(code_.EmitOp(TCvdStatementOp::kLoadValue) && code_.EmitString(d.Code) &&
       code_.EmitOp(TCvdStatementOp::kRedefine) && code_.EmitU16(number));
}

namespace {

// The C-type names in declaration order: numbers 1 to 12.
bool IsDllType(TMelloType type) { return type == mtInteger || type == mtFloat || type == mtString; }

}  // namespace

// Reads "name(a: Type as CType; var b: Type): Type LIBRARY 'file';" and registers the function
// with the session's external calls; no code is emitted. Signature and kinds run in parallel with
// the result at index 0, so two parameters give three entries in each and MinArgs 2.
void TCvdCompiler::CompileDllProc(std::string_view argument, int32_t column) {
  size_t position = 0;
  TTextCursor in(argument, position);
  auto at = [&] { return column + static_cast<int32_t>(in.Position()); };
  const std::string_view name = in.Name();
  if (name.empty()) return Fail(kErrSyntax, argument, column);

  TMemberAttributes attributes;
  attributes.Name = name;
  attributes.Signature.emplace_back();  // the result
  // Index 0 keeps tntNone when the declaration names no result type.
  std::vector<uint8_t> kinds{tntNone};

  // ": Type [as CType]" of a parameter or the result into Entry and Kind.
  auto typeAndKind = [&](TMelloSignatureEntry& entry, uint8_t& kind) -> bool {
    in.SkipBlanks();
    const int32_t typeColumn = at();
    const std::string_view typeName = in.Name();
    const TMelloType type = TCvdCoderBase::TypeFromName(typeName);
    if (!IsDllType(type)) {
      // When no type name stands here, the one character found instead is reported.
      Fail(kErrUnknownIdentifier, typeName.empty() ? argument.substr(in.Position(), 1) : typeName, typeColumn);
      return false;
    }
    entry.Type = type;
    // The native type that goes with the declared type holds unless an "as" part names another.
    kind = DefaultNativeType(type);
    // The "as" part is optional, and the word read in its place may be LIBRARY. The position is
    // put back so that this word is read again.
    const size_t afterType = in.Position();
    if (EqualsIgnoringCase(in.Name(), "as")) {
      in.SkipBlanks();
      const int32_t kindColumn = at();
      const std::string_view kindName = in.Name();
      const TCvdNativeType native = NativeTypeFromName(kindName);
      if (native == tntNone) {
        Fail(kErrUnknownIdentifier, kindName, kindColumn);
        return false;
      }
      if (!NativeTypeAllowed(type, native)) {
        Fail(kErrTypeMismatch, std::string(typeName) + "->" + std::string(kindName), kindColumn);
        return false;
      }
      kind = native;
    } else {
      in.SetPosition(afterType);
    }
    return true;
  };

  // A function without parameters is written without brackets; an empty pair "()" fails on the
  // missing name.
  if (in.Accept('(')) {
    for (;;) {
      TMelloSignatureEntry entry;
      in.SkipBlanks();
      const int32_t nameColumn = at();
      std::string_view parameter = in.Name();
      // Here "var" counts for the single parameter behind it, as each parameter has its own type
      // and they are separated by semicolons.
      if (EqualsIgnoringCase(parameter, "var")) {
        entry.Mode = 2;
        parameter = in.Name();
      }
      if (parameter.empty()) return Fail(kErrSyntax, argument, nameColumn);
      entry.Name = parameter;
      if (!in.Accept(':')) return Fail(kErrExpected, ":", at());
      uint8_t kind = tntNone;
      if (!typeAndKind(entry, kind)) return;
      attributes.Signature.push_back(std::move(entry));
      kinds.push_back(kind);
      if (in.Accept(';')) continue;
      if (in.Accept(')')) break;
      return Fail(kErrExpected, ")", at());
    }
  }
  if (in.Accept(':')) {
    if (!typeAndKind(attributes.Signature[0], kinds[0])) return;
  }
  in.SkipBlanks();
  const size_t beforeWord = in.Position();
  if (!EqualsIgnoringCase(in.Name(), "LIBRARY")) {
    return Fail(kErrExpected, "LIBRARY", column + static_cast<int32_t>(beforeWord));
  }
  in.SkipBlanks();
  if (position >= argument.size() || (argument[position] != '\'' && argument[position] != '"')) {
    return Fail(kErrExpected, "'", at());
  }
  const char quote = argument[position];
  const size_t close = argument.find(quote, position + 1);
  if (close == std::string_view::npos) return Fail(kErrExpected, "'", column + static_cast<int32_t>(argument.size()));
  const std::string_view library = argument.substr(position + 1, close - position - 1);
  position = close + 1;
  in.SkipBlanks();
  // The semicolon is optional, and a comment beginning with ".." may follow; other text is an
  // error.
  if (position < argument.size() && argument[position] == ';') ++position;
  in.SkipBlanks();
  if (position < argument.size() && argument.substr(position, 2) != "..") {
    return Fail(kErrExpected, ";", at());
  }
  // No parameter is optional: the count is the signature without its result entry.
  attributes.MinArgs = static_cast<int32_t>(attributes.Signature.size() - 1);
  // Services that have no external calls cannot take the declaration, and the statement fails as
  // not supported.
  TCvdExternalCalls* external = RuntimeExternalCallsOf(services_);
  if (external == nullptr) return Fail(kErrNotSupported, name, column);
  // The library name goes as written: where a name is looked for, and what
  // a name of another system's form finds, is the external calls' affair.
  if (external->AddFunction(attributes, library, kinds) == 0) {
    return Fail(kErrDuplicateIdentifier, name, column);
  }
}

// Cuts the list, compiles every expression and only then emits, so a faulty expression leaves no
// partial statement in the code. The code is the opcode, one string per expression and an empty
// string as the end mark.
void TCvdCompiler::CompileAggregates(std::string_view argument, int32_t column) {
  // The expressions are cut at the commas outside brackets and quotes.
  std::vector<std::pair<std::string_view, int32_t>> items;
  size_t start = 0;
  int depth = 0;
  char quote = 0;
  // The loop runs one step past the text with a comma assumed there, so the last expression is cut
  // like the others. "Sum(a, b), 'x,y'" gives two items: the other commas lie in brackets or
  // quotes.
  for (size_t i = 0; i <= argument.size(); ++i) {
    const char c = i < argument.size() ? argument[i] : ',';
    if (quote != 0) {
      // A quote still open at the end is dropped so that the last item is cut all the same;
      // compiling it can then find the error.
      if (c == quote || i == argument.size()) quote = 0;
      if (i < argument.size()) continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      // A closing bracket without an opening one is ignored, so the depth does not go negative and
      // hide later commas.
      --depth;
    } else if (c == ',' && (depth == 0 || i == argument.size())) {
      items.emplace_back(argument.substr(start, i - start), column + static_cast<int32_t>(start));
      start = i + 1;
    }
  }
  std::vector<std::string> codes;
  for (auto [text, at] : items) {
    // The column moves with the leading blanks that are cut, so an error points at the expression
    // itself.
    int32_t textColumn = at;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
      ++textColumn;
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == ';')) text.remove_suffix(1);
    if (text.empty()) return Fail(kErrExpected, ",", textColumn);
    std::string code;
    if (!CompileConditionCode(text, textColumn, code)) return;
    // Empty code would be read as the end mark of the list.
    if (code.empty()) return Fail(kErrExpected, ",", textColumn);
    codes.push_back(std::move(code));
  }
  if (!Emit(code_.EmitOp(TCvdStatementOp::kAggregates))) return;
  for (const std::string& code : codes) {
    if (!Emit(code_.EmitString(code))) return;
  }
  Emit(code_.EmitString({}));
}

}  // namespace cvd
