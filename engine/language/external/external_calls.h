// TCvdExternalCalls: a session's procedures of shared libraries. Scripts
// declare them (name, signature, library, and per parameter and result the
// C type it travels as); the coder finds them by name, the interpreter calls
// them by id, the listing names them, and compiled program files carry the
// declarations as a section of their own.
//
// Libraries load on the first call of any of their procedures and stay until
// UnloadLibraries or the object's end. Where a library is looked for:
//   - an absolute name (a separator first, or a drive) is taken as it is;
//   - any other name is looked for in the base path (the database's
//     directory): the name itself, and for a plain file name also
//     "lib<name>.so" and "<name>.so";
//   - a plain file name then goes, in the same three forms, to the loader's
//     standard search, which never yields a file of the working directory.
// Every library loaded is reported with its full path to the load log.
//
// Ids: a declaration's id is its position + 1 and never changes while the
// declaration lives (until Clear or a load of the section).
//
// Section of compiled programs (little-endian; string16 = u16 length L, then
// L 8-bit characters):
//   u32 N; N times: string16 declared name, u16 its id   (sorted by name,
//                                                         without regard to case)
//   u32 F; F times, in id order: string16 name, u16 S (result included),
//     S times {u8 mode (0 value, 2 variable), u16 type}, u16 MinArgs,
//     S kind bytes, i32 library index (-1 none)
//   u32 L; L times: string16 library name, u32 handle (written 0)
//
// Thread-safety: none; the object belongs to its session's thread. Calls of
// different sessions may run at the same time (the fault guard is per
// thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/files/ram_file.h"
#include "engine/foundation/schema/type_codes.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/calls.h"
#include "engine/language/objects/script_objects.h"

namespace cvd {

namespace os {
class TDynamicLibrary;
}

// One declared procedure. Kinds[i] is the C type of signature entry i
// (entry 0 the result).
struct TCvdExternalFunction {
  TMemberAttributes Attributes;
  std::vector<uint8_t> Kinds;
  int32_t LibIndex = -1;
  void* Address = nullptr;  // resolved on the first call
};

struct TCvdExternalLibrary {
  std::string Name;
  os::TDynamicLibrary* Handle = nullptr;  // owned by the loaded list
};

// The C type called Name ("I1" .. "LPWStr", without regard to case);
// tntNone for an unknown name.
TCvdNativeType NativeTypeFromName(std::string_view name);
// Whether a parameter or result of Type may travel as Kind: the integer
// types for Integer, R4 and R8 for Real, LPStr and LPWStr for String.
bool NativeTypeAllowed(TMelloType type, uint8_t kind);
// The C type of Type when the declaration names none: I4, R8, LPWStr;
// tntNone for other types.
TCvdNativeType DefaultNativeType(TMelloType type);

class TCvdExternalCalls final : public TExternalCalls,
                                public ICvdExternalCallNames,
                                public ICvdExternalProcedures {
 public:
  // Receives the full path of each library loaded.
  using TLoadLog = std::function<void(const std::string& path)>;

  TCvdExternalCalls();
  ~TCvdExternalCalls() override;
  TCvdExternalCalls(const TCvdExternalCalls&) = delete;
  TCvdExternalCalls& operator=(const TCvdExternalCalls&) = delete;
  void ListParts(TCvdEngineParts& parts) override { parts.Add<TCvdExternalCalls>(*this); }

  // Directory (an engine name; a relative one is taken from the working
  // directory now) with a trailing delimiter; empty: no base path.
  void SetBasePath(std::string_view directory);
  const std::string& BasePath() const noexcept { return basePath_; }
  void SetLoadLog(TLoadLog log) { loadLog_ = std::move(log); }

  // Declares Attributes.Name from LibraryName (empty: none) with Kinds (one
  // per signature entry; missing ones get the type's default). 1, or 0 when
  // the name is declared already (the old declaration stays).
  int16_t AddFunction(const TMemberAttributes& attributes, std::string_view libraryName,
                      const std::vector<uint8_t>& kinds);
  // The id and attributes of a declared Name; false when none.
  bool FindFunction(std::string_view name, int32_t& id, TMemberAttributes& attributes) const;
  bool GetFunctionAttributes(int32_t id, TMemberAttributes& attributes) const;
  // Declaration Id; nullptr for none.
  const TCvdExternalFunction* Function(int32_t id) const;
  int32_t FunctionCount() const noexcept { return static_cast<int32_t>(functions_.size()); }
  const std::vector<TCvdExternalLibrary>& Libraries() const noexcept { return libraries_; }

  // Calls declaration Id with the member call stack: 0; kCallFaulted when
  // the procedure faulted, threw, or its declaration cannot be passed;
  // kCallNotFound when the declaration, its library or its entry point
  // cannot be found.
  int16_t CallFunction(int32_t id, TUserStack& stack);

  // Removes every declaration and library name (libraries stay loaded).
  void Clear();
  // Forgets every resolved address, frees the loaded libraries (last first)
  // and lifts the mark of libraries that faulted.
  void UnloadLibraries();

  // 0, or -3 when the RAM file cannot take the bytes or a name is longer
  // than a string16 holds.
  int16_t SaveToStream(TCvdRamFile& file) const;
  // Replaces the declarations: 0, or -kErrReadFailed (nothing changes) for
  // a section that cannot be read.
  int16_t LoadFromStream(TCvdRamFile& file);
  // The section as one block on Stack, and back (LoadFromStack pops the
  // block whatever it holds). 0 or the stream's error; -kErrReadFailed as well
  // for an empty stack.
  int16_t SaveToStack(TCvdStack& stack) const;
  int16_t LoadFromStack(TCvdStack& stack);

  // ---- the coder's, the listing's and the interpreter's questions ----
  int16_t FindExternalCall(std::string_view name) const override;
  bool ExternalCallName(uint16_t id, std::string& name) const override;
  bool ExternalCallInfo(uint16_t id, TMemberAttributes& attributes) const override;
  bool Info(uint16_t number, TMemberAttributes& attributes) override;
  int16_t Call(uint16_t number, TUserStack& stack) override;

 private:
  struct TLoaded {
    std::string Name;
    std::unique_ptr<os::TDynamicLibrary> Library;
    bool Faulted = false;
  };

  bool BindLibrary(int32_t index);
  TLoaded* LoadLibraryByName(const std::string& name);
  TLoaded* LoadedOf(const TCvdExternalLibrary& library);

  std::string basePath_;
  TLoadLog loadLog_;
  std::vector<TCvdExternalLibrary> libraries_;
  // Upper-cased name -> {name as declared, id}.
  std::map<std::string, std::pair<std::string, int32_t>> names_;
  std::vector<TCvdExternalFunction> functions_;
  std::vector<TLoaded> loaded_;
};

// The index of Name in Libraries (exact, case included); -1 when absent.
int32_t FindLibrary(const std::vector<TCvdExternalLibrary>& libraries, std::string_view name);

}  // namespace cvd
