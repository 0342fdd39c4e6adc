// The variable objects of the symbol store: scalars, defined variables,
// statistic functions, user aggregates and arrays, with their stream forms
// and the element storage of arrays.
//
// Ownership: a variable owns its value (scalars) or its storage (arrays)
// unless it carries the reference flag; BindTo makes it share another
// variable's. Sharing is counted, so a reference never outlives the value it
// reads, whichever of the two is freed first.
//
// Array header, stored form (52 bytes, little-endian):
//   OFFSET SIZE DESCRIPTION
//   0      40   bounds of dimensions 1..10, i32 each (indices 0..bound)
//   40     4    element size in bytes (i32)
//   44     4    byte size of the element buffer (i32)
//   48     1    dimension count
//   49     3    zero
//
// Element storage by element type, at offset (element number x element size):
//   1 Integer, 2 Real, 4 Time, 6 DateTime   8 bytes (Int64, Double, ticks,
//                                           date i32 then time i32)
//   3 String                                a 4-byte slot; the text itself
//                                           lives in a side vector indexed by
//                                           slot (byte offset / 4), at most
//                                           255 8-bit characters
//   5 Date                                  i32 day number
//   7 Object, 1000 and above                i32 object id
//   10 Bit                                  bit i in byte i / 8, mask 1 << (i % 8)
// Element numbers run with the last index fastest. The header's element and
// byte sizes are the stored ones (4-byte string slots), so a header reads
// and writes the same on every machine.
//
// Not thread-safe: the objects belong to one session's symbol store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdSectionReader;
class TCvdSectionWriter;
class TCvdBookmarkList;
class TCvdSorter;
class TCvdSingleVariable;
class TCvdDefVariable;
class TCvdStatisticFunction;

// ---- Shared blocks ---------------------------------------------------------------

inline constexpr size_t kDefinitionSize = 32;
// The definition block of a statistic function or defined variable; its
// meaning belongs to the compiler.
using TCvdDefinition = std::array<uint8_t, kDefinitionSize>;

inline constexpr int kMaxArrayDimensions = 10;
inline constexpr size_t kArrayHeaderSize = 52;

struct TCvdArrayHeader {
  std::array<int32_t, kMaxArrayDimensions> Bounds{};
  int32_t ElementSize = 0;
  int32_t ByteSize = 0;
  uint8_t DimensionCount = 0;

  bool operator==(const TCvdArrayHeader&) const = default;
};

void EncodeArrayHeader(const TCvdArrayHeader& header, std::span<uint8_t, kArrayHeaderSize> out);
TCvdArrayHeader DecodeArrayHeader(std::span<const uint8_t, kArrayHeaderSize> in);
// A header that stored bytes may hold: at most ten dimensions, no negative
// bound or size.
bool IsPlausibleArrayHeader(const TCvdArrayHeader& header) noexcept;
void WriteArrayHeader(TCvdSectionWriter& out, const TCvdArrayHeader& header);
// False (the reader failed, or the header is not plausible) marks the
// reader as failed.
bool ReadArrayHeader(TCvdSectionReader& in, TCvdArrayHeader& header);

// ---- Variable flags ----------------------------------------------------------------

inline constexpr uint8_t kVarReference = 1;
inline constexpr uint8_t kVarArray = 2;
inline constexpr uint8_t kVarStatistic = 8;
// Constants, defined variables and marked system variables: the value goes
// with the compiled program and assignments are refused.
inline constexpr uint8_t kVarReadOnly = 16;

// ---- Base ------------------------------------------------------------------------

class TCvdVariable {
 public:
  TCvdVariable(std::string name, uint8_t flags, uint16_t module, TMelloType type)
      : Name(std::move(name)), Module(module), Type(type), Flags(flags) {}
  virtual ~TCvdVariable() = default;
  TCvdVariable(const TCvdVariable&) = delete;
  TCvdVariable& operator=(const TCvdVariable&) = delete;

  // Stream forms of the variable section. WriteDefinition writes name, type
  // and module (u8; the store refuses module numbers above 255 first).
  virtual void ReadValue(TCvdSectionReader& in) = 0;
  virtual void WriteDefinition(TCvdSectionWriter& out) const;
  virtual void WriteValue(TCvdSectionWriter& out) const = 0;
  // Shares Other's value storage. Raises "Incompatible types" when Other is
  // not of the same family (scalar with scalar, array with array).
  virtual void BindTo(TCvdVariable& other) = 0;
  virtual void Reset() = 0;
  virtual void GetValue(TCvdVariant& value) const = 0;
  virtual void SetValue(const TCvdVariant& value) = 0;
  // The family without a dynamic_cast: variable reads of the interpreter
  // ask this once per element, so it must stay a single virtual call.
  virtual TCvdSingleVariable* AsSingle() noexcept { return nullptr; }
  virtual TCvdDefVariable* AsDefined() noexcept { return nullptr; }
  virtual TCvdStatisticFunction* AsStatistic() noexcept { return nullptr; }

  bool IsReference() const noexcept { return (Flags & kVarReference) != 0; }
  bool IsReadOnly() const noexcept { return (Flags & kVarReadOnly) != 0; }

  std::string Name;  // raw bytes, compared exactly
  uint16_t Module;
  TMelloType Type;
  uint8_t Flags;

 protected:
  // Reads name, type and module; flags come from the caller.
  TCvdVariable(TCvdSectionReader& in, uint8_t flags);
};

// ---- Scalars ---------------------------------------------------------------------

// The types a scalar variable may have (Type 1..8, 254, 1000 and above).
bool IsScalarVariableType(TMelloType type) noexcept;

class TCvdSingleVariable : public TCvdVariable {
 public:
  // REQUIRES: Type 1..8, 254 or 1000 and above (else EhvPreconditionFailed
  // "Invalid variable data type in TCvdSingleVariable.Create").
  TCvdSingleVariable(std::string name, uint8_t flags, uint16_t module, TMelloType type);
  // Base fields, then the 32-byte definition.
  TCvdSingleVariable(TCvdSectionReader& in, uint8_t flags);

  // By type: 1, 2, 4, 6: 8 bytes; 5: 4 bytes; 3: string (8-bit). Any other
  // type raises "Incompatible type" on reading and writes nothing.
  void ReadValue(TCvdSectionReader& in) override;
  void WriteDefinition(TCvdSectionWriter& out) const override;
  void WriteValue(TCvdSectionWriter& out) const override;
  void BindTo(TCvdVariable& other) override;
  void Reset() override;
  void GetValue(TCvdVariant& value) const override;
  void SetValue(const TCvdVariant& value) override;
  TCvdSingleVariable* AsSingle() noexcept override { return this; }
  // Called before each value access; nothing here.
  virtual void Refresh() {}
  // A String value from 8-bit text; "Incompatible types" unless Type is 3.
  virtual void SetText(std::string_view text);

  void SetType(TMelloType type);
  // Real into a Real variable, the rounded number as object id into an
  // Object variable; "Incompatible types" for any other type.
  void SetNumber(double value);

  // The value, shared with bound references; null for an unbound reference.
  const std::shared_ptr<TCvdVariant>& ValueStorage() const noexcept { return value_; }

  // A scalar of this exact class kept aside when its variable ends, to be
  // declared again without an allocation (the variables of a procedure's
  // activation come and go with every call). Retire lets go of the value
  // (a storage shared with a reference stays the other holder's); Renew
  // makes it what the constructor with these arguments makes, keeping an
  // unshared storage.
  void Retire() noexcept;
  void Renew(std::string_view name, uint8_t flags, uint16_t module, TMelloType type);
  // Renew by value, the name kept.
  void Renew(uint16_t module, TMelloType type);

  TCvdDefinition Definition{};

 protected:
  std::shared_ptr<TCvdVariant> value_;

 private:
  void CreateValue();
};

// The value is computed on each read through the store's evaluation hook
// from the definition, a byte-code text kept as raw bytes.
class TCvdDefVariable : public TCvdSingleVariable {
 public:
  TCvdDefVariable(std::string name, const TCvdDefinition& definition, uint16_t module,
                  std::string code = {});
  TCvdDefVariable(TCvdSectionReader& in, uint8_t flags) : TCvdSingleVariable(in, flags) {}

  void ReadValue(TCvdSectionReader& in) override;
  void WriteValue(TCvdSectionWriter& out) const override;
  // The definition as a String (one character per code byte).
  void GetValue(TCvdVariant& value) const override;
  void SetValue(const TCvdVariant&) override {}
  TCvdDefVariable* AsDefined() noexcept override { return this; }
  // Replaces the definition.
  void SetText(std::string_view code) override { code_ = code; }

  const std::string& Code() const noexcept { return code_; }

 private:
  std::string code_;
};

// An aggregate of a grouped evaluation. Its name is its own compiled code:
// the group byte 0xE3, then the aggregate's code.
class TCvdStatisticFunction : public TCvdSingleVariable {
 public:
  TCvdStatisticFunction(std::string name, const TCvdDefinition& definition, uint16_t module,
                        TMelloType type);
  TCvdStatisticFunction(TCvdSectionReader& in, uint8_t flags);

  TCvdStatisticFunction* AsStatistic() noexcept override { return this; }
  // The second byte of the name; 0 for a shorter name.
  uint8_t AggregateCode() const noexcept;

  uint8_t FlagA = 0;
  uint8_t FlagB = 1;
  // Two values for MaxN (7), MinN (8) and Avg (10); empty otherwise.
  std::vector<TCvdVariant> Values;

 private:
  void CreateValues();
};

// An instance of a user's aggregate class with the compiled calls of its
// "Reset" and "Calculate" methods. Saved as a plain scalar.
class TCvdUserAggregate : public TCvdSingleVariable {
 public:
  TCvdUserAggregate(std::string name, std::string calculateCode, std::string resetCode,
                    uint16_t objectId, TMelloType type);

  uint16_t ObjectId;
  std::string CalculateCode;
  std::string ResetCode;
};

// ---- Arrays ------------------------------------------------------------------------

class TCvdArrayValue {
 public:
  // The buffer (Header.ByteSize bytes, none for a negative size) is zero
  // and is allocated on first use.
  explicit TCvdArrayValue(const TCvdArrayHeader& header) : header_(header) {}

  const TCvdArrayHeader& Header() const noexcept { return header_; }
  // The element bytes, allocated now when not yet.
  std::vector<uint8_t>& Buffer();
  // String arrays: one text per 4-byte slot of the buffer.
  std::vector<std::string>& Strings();

 private:
  friend class TCvdArrayVariable;
  TCvdArrayHeader header_;
  std::vector<uint8_t> buffer_;
  std::vector<std::string> strings_;
  bool allocated_ = false;
};

class TCvdArrayVariable : public TCvdVariable {
 public:
  using TIndices = std::span<const int32_t>;
  using TBounds = std::array<int32_t, kMaxArrayDimensions>;

  TCvdArrayVariable(std::string name, const TCvdArrayHeader& header, uint8_t flags,
                    uint16_t module, TMelloType elementType);
  // Base fields, then the header; storage unless the reference flag is set.
  TCvdArrayVariable(TCvdSectionReader& in, uint8_t flags);

  void ReadValue(TCvdSectionReader&) override {}
  void WriteDefinition(TCvdSectionWriter& out) const override;
  void WriteValue(TCvdSectionWriter&) const override {}
  void BindTo(TCvdVariable& other) override;
  // Zero elements; a String array's texts emptied.
  void Reset() override;
  void GetValue(TCvdVariant&) const override {}
  void SetValue(const TCvdVariant&) override {}

  // The header of the storage (or the declared one of an unbound reference).
  const TCvdArrayHeader& Header() const noexcept;
  // Null for an unbound reference.
  TCvdArrayValue* Storage() const noexcept { return storage_.get(); }

  // 0, or -81 when an index of the header's dimensions lies outside
  // 0..bound (a missing index counts as 0).
  int16_t CheckIndices(TIndices indices) const;
  // The element's byte offset in the buffer: 0, or -81 for an index out of
  // range or an element beyond the buffer. Bit arrays have no element
  // address (0, Offset untouched).
  int16_t ElementAddress(TIndices indices, size_t& offset);
  // Product of (bound + 1) over the dimensions (saturating).
  int64_t ElementCount() const noexcept;
  // Bound of dimension 1..10; 0 outside.
  int32_t GetBound(int dimension) const noexcept;
  // 0, or -81 (Value empty).
  int16_t GetElement(TIndices indices, TCvdVariant& value);
  // 0, -81, or -44 for a value the element type does not take (nothing
  // stored).
  int16_t SetElement(TIndices indices, const TCvdVariant& value);
  // New bounds, same dimension count; bytes stay in place. 0, or -81 when
  // the new byte size does not fit the header (nothing changes).
  int16_t Redimension(const TBounds& bounds);
  void ToBookmarks(TCvdBookmarkList& list);
  int16_t FromBookmarks(TCvdBookmarkList& list);
  // Sorts elements 0..N by the engine's collating compare of texts without
  // regard to case: 0, or 99 when the sorter fails (array unchanged).
  int16_t SortStrings(TCvdSorter& sorter, int32_t n);

 private:
  // The bit of a Bit array: the first index, checked against the bounds and
  // the buffer. 0 or -81.
  int16_t BitIndex(TIndices indices, int64_t& bit);

  TCvdArrayHeader declared_;
  std::shared_ptr<TCvdArrayValue> storage_;
};

// Storage width of one element of Type (0 for Bit and types without storage).
size_t ElementWidth(TMelloType type) noexcept;

}  // namespace cvd
