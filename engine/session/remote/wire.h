// The field kinds of the protocol's table (protocol.h): what each field of
// a request or a reply is on the wire, what a client hands in for it, what
// the server reads out of it, and which handle a server checks in it.
// Both sides read and write their messages through these and the command's
// row, so a layout is written down once.
//
//   kind          wire                         client gives        server reads
//   Session       u16                          kSelf (its server   the connection's
//                                              session)            session, checked
//   Login         u16                          kSelf               as sent (the login
//                                                                  decides)
//   Table         u16 the server's table       client table        checked table
//   TableOr0      as Table; 0 is no table      client table        checked unless 0
//   LowTable      u16 the table's low byte     client table        checked table
//   Target        u16 as the client numbers it client table        checked unless < 1
//   Cursor        u16 the cursor's low byte    client cursor       checked cursor
//   Statement     u16 its low byte             client statement    as sent
//   Cursors       u32 n, n u16 low bytes       client cursors      each checked
//   U16 I16 I32 U32, Str WStr ZStr Block       as formatter.h says
//   Fixed<N>      Block                        bytes               N bytes, cut or
//                                                                  zero-filled
//   UpTo<N>       Block of at most N bytes     bytes (cut to N)    at most N bytes
//   Records<N>    u16 n, n Blocks of N         whole records       n records of N
//   Ints          Block of i32                 numbers             numbers
//   CountedInts   Block of i32, u32 count      numbers             numbers (count
//                                                                  must agree)
//   Mapping       u32 n, Block of n i16        entries             their 2n bytes
//   Raw           (reply) the rest             -                   -
//
// A count that a server would have to reserve for is checked against what
// remains before anything is reserved; a reader that runs short throws
// ECvdPipeMessage.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/session/remote/formatter.h"

namespace cvd::remote {

// Who sends a table handle as its low byte only, like a cursor.
enum class TTableHandleForm : uint8_t { None, Table, LowByte };

// Handle conversion. Only handles of 1 and more change; 0 and negative
// values pass as they are.
//   client table  -> server: (server session - 1) * 256 + low byte
//   server table  -> client: (own session - 1) * 256 + low byte
//   server cursor -> client: own session * 256 + low byte
//   client cursor -> server: low byte
int32_t TableToServer(int32_t table, int serverSession) noexcept;
int32_t TableToClient(int32_t table, int ownSession) noexcept;
int32_t CursorToClient(int32_t cursor, int ownSession) noexcept;
int32_t CursorToServer(int32_t cursor) noexcept;
// A table handle in the form Row sends it.
int32_t TableInForm(int32_t table, int serverSession, TTableHandleForm form) noexcept;

namespace wire {

// What a client hands in for its own session.
struct TSelf {};
inline constexpr TSelf kSelf{};

// The handle a server checks in a field.
enum class THandle : uint8_t { None, Session, Table, TableOr0, LowTable, Target, Cursor, Cursors };

// The empty form of a reply field: 'h' i16 0, 'i' i32 0, 's' u32 0 (an
// empty text or block), 'r' nothing.
template <class K>
inline constexpr char kEmpty = 's';

namespace detail {
inline void Word(TCvdFormatter& out, int32_t value) { out.WriteWord(static_cast<uint16_t>(value)); }
}  // namespace detail

// ---- handles ----------------------------------------------------------------------

struct Session {
  static constexpr THandle kHandle = THandle::Session;
  using Value = int32_t;
  static void Put(TCvdFormatter& out, TSelf, int serverSession) { detail::Word(out, serverSession); }
  static Value Get(TCvdFormatter& in) { return in.ReadWord(); }
};
struct Login : Session {
  static constexpr THandle kHandle = THandle::None;
};

struct Table {
  static constexpr THandle kHandle = THandle::Table;
  static constexpr TTableHandleForm kForm = TTableHandleForm::Table;
  using Value = int32_t;
  static void Put(TCvdFormatter& out, int32_t table, int serverSession) {
    detail::Word(out, TableToServer(table, serverSession));
  }
  static Value Get(TCvdFormatter& in) { return in.ReadWord(); }
};
struct TableOr0 : Table {
  static constexpr THandle kHandle = THandle::TableOr0;
};
struct LowTable : Table {
  static constexpr THandle kHandle = THandle::LowTable;
  static constexpr TTableHandleForm kForm = TTableHandleForm::LowByte;
  static void Put(TCvdFormatter& out, int32_t table, int) { detail::Word(out, CursorToServer(table)); }
};
struct Target : Table {
  static constexpr THandle kHandle = THandle::Target;
  static constexpr TTableHandleForm kForm = TTableHandleForm::None;
  static void Put(TCvdFormatter& out, int32_t table, int) { detail::Word(out, table); }
};

struct Cursor {
  static constexpr THandle kHandle = THandle::Cursor;
  using Value = int32_t;
  static void Put(TCvdFormatter& out, int32_t cursor, int) { detail::Word(out, CursorToServer(cursor)); }
  static Value Get(TCvdFormatter& in) { return in.ReadWord(); }
};
struct Statement : Cursor {
  static constexpr THandle kHandle = THandle::None;
};

struct Cursors {
  static constexpr THandle kHandle = THandle::Cursors;
  using Value = std::vector<int32_t>;
  static void Put(TCvdFormatter& out, std::span<const int16_t> cursors, int) {
    out.WriteCardinal(static_cast<uint32_t>(cursors.size()));
    for (const int16_t c : cursors) detail::Word(out, CursorToServer(c));
  }
  static Value Get(TCvdFormatter& in) {
    const uint32_t n = in.ReadCardinal();
    if (n > in.Remaining() / 2) throw ECvdPipeMessage();
    Value cursors(n);
    for (int32_t& k : cursors) k = in.ReadWord();
    return cursors;
  }
};

// ---- numbers ----------------------------------------------------------------------

struct U16 {
  using Value = uint16_t;
  static void Put(TCvdFormatter& out, uint16_t v, int = 0) { out.WriteWord(v); }
  static Value Get(TCvdFormatter& in) { return in.ReadWord(); }
};
struct I16 {
  using Value = int16_t;
  static void Put(TCvdFormatter& out, int16_t v, int = 0) { out.WriteSmallInt(v); }
  static Value Get(TCvdFormatter& in) { return in.ReadSmallInt(); }
};
struct I32 {
  using Value = int32_t;
  static void Put(TCvdFormatter& out, int32_t v, int = 0) { out.WriteInteger(v); }
  static Value Get(TCvdFormatter& in) { return in.ReadInteger(); }
};
struct U32 {
  using Value = uint32_t;
  static void Put(TCvdFormatter& out, uint32_t v, int = 0) { out.WriteCardinal(v); }
  static Value Get(TCvdFormatter& in) { return in.ReadCardinal(); }
};
template <>
inline constexpr char kEmpty<U16> = 'h';
template <>
inline constexpr char kEmpty<I16> = 'h';
template <>
inline constexpr char kEmpty<I32> = 'i';

// ---- texts and blocks -------------------------------------------------------------

struct Str {
  using Value = std::string;
  static void Put(TCvdFormatter& out, std::string_view v, int = 0) { out.WriteString(v); }
  static Value Get(TCvdFormatter& in) { return in.ReadString(); }
};
struct WStr {
  using Value = std::u16string;
  static void Put(TCvdFormatter& out, std::u16string_view v, int = 0) { out.WriteWideString(v); }
  static Value Get(TCvdFormatter& in) { return in.ReadWideString(); }
};
struct ZStr {
  using Value = std::string;
  static void Put(TCvdFormatter& out, std::string_view v, int = 0) { out.WriteZString(v); }
  static Value Get(TCvdFormatter& in) { return in.ReadZString(); }
};
struct Block {
  using Value = std::vector<uint8_t>;
  static void Put(TCvdFormatter& out, std::span<const uint8_t> v, int = 0) { out.WriteBlock(v); }
  static Value Get(TCvdFormatter& in) { return in.ReadBlock(); }
};
// A fixed record: what the Block holds beyond N bytes is dropped, what it
// lacks stays zero.
template <size_t N>
struct Fixed {
  using Value = std::array<uint8_t, N>;
  static void Put(TCvdFormatter& out, std::span<const uint8_t> v, int = 0) { out.WriteBlock(v); }
  static Value Get(TCvdFormatter& in) {
    Value record{};
    in.ReadBlock(std::span<uint8_t>(record));
    return record;
  }
};
template <size_t N>
struct UpTo {
  using Value = std::vector<uint8_t>;
  static void Put(TCvdFormatter& out, std::span<const uint8_t> v, int = 0) {
    out.WriteBlock(v.first(std::min(v.size(), N)));
  }
  static Value Get(TCvdFormatter& in) { return in.ReadBlock(N); }
};
// Count records of N bytes, each a Block (a shorter one is zero-filled).
template <size_t N>
struct Records {
  using Value = std::vector<uint8_t>;
  static void Put(TCvdFormatter& out, std::span<const uint8_t> bytes, int = 0) {
    out.WriteWord(static_cast<uint16_t>(bytes.size() / N));
    for (size_t i = 0; i + N <= bytes.size(); i += N) out.WriteBlock(bytes.subspan(i, N));
  }
  static Value Get(TCvdFormatter& in) {
    const uint16_t n = in.ReadWord();
    if (n > in.Remaining() / (4 + N)) throw ECvdPipeMessage();
    Value bytes(size_t{n} * N, 0);
    for (uint16_t i = 0; i < n; ++i) in.ReadBlock(std::span<uint8_t>(bytes).subspan(i * N, N));
    return bytes;
  }
};

namespace detail {
inline std::vector<uint8_t> IntBytes(std::span<const int32_t> numbers) {
  std::vector<uint8_t> bytes(numbers.size() * 4);
  for (size_t i = 0; i < numbers.size(); ++i)
    for (size_t b = 0; b < 4; ++b)
      bytes[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(numbers[i]) >> (8 * b));
  return bytes;
}
inline std::vector<int32_t> Ints(std::span<const uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw ECvdPipeMessage();
  std::vector<int32_t> numbers(bytes.size() / 4);
  for (size_t i = 0; i < numbers.size(); ++i)
    numbers[i] = static_cast<int32_t>(bytes[4 * i] | (bytes[4 * i + 1] << 8) |
                                      (bytes[4 * i + 2] << 16) |
                                      (static_cast<uint32_t>(bytes[4 * i + 3]) << 24));
  return numbers;
}
}  // namespace detail

struct Ints {
  using Value = std::vector<int32_t>;
  static void Put(TCvdFormatter& out, std::span<const int32_t> v, int = 0) {
    out.WriteBlock(detail::IntBytes(v));
  }
  static Value Get(TCvdFormatter& in) { return detail::Ints(in.ReadBlock()); }
};
struct CountedInts {
  using Value = std::vector<int32_t>;
  static void Put(TCvdFormatter& out, std::span<const int32_t> v, int = 0) {
    Ints::Put(out, v);
    out.WriteCardinal(static_cast<uint32_t>(v.size()));
  }
  static Value Get(TCvdFormatter& in) {
    const std::vector<uint8_t> bytes = in.ReadBlock();
    const uint32_t n = in.ReadCardinal();
    if (bytes.size() != size_t{n} * 4) throw ECvdPipeMessage();
    return detail::Ints(bytes);
  }
};
struct Mapping {
  using Value = std::vector<uint8_t>;
  static void Put(TCvdFormatter& out, std::span<const int16_t> entries, int = 0) {
    out.WriteCardinal(static_cast<uint32_t>(entries.size()));
    std::vector<uint8_t> bytes(entries.size() * 2);
    for (size_t i = 0; i < entries.size(); ++i) {
      bytes[2 * i] = static_cast<uint8_t>(entries[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>((entries[i] >> 8) & 0xFF);
    }
    out.WriteBlock(bytes);
  }
  static Value Get(TCvdFormatter& in) {
    const uint32_t n = in.ReadCardinal();
    if (n > in.Remaining() / 2) throw ECvdPipeMessage();
    return in.ReadBlock(size_t{n} * 2);
  }
};
struct Raw {
  using Value = std::vector<uint8_t>;
  static void Put(TCvdFormatter& out, std::span<const uint8_t> v, int = 0) { out.WriteRaw(v); }
  static Value Get(TCvdFormatter& in) {
    Value rest(in.Remaining());
    in.ReadRaw(rest);
    return rest;
  }
};
template <>
inline constexpr char kEmpty<Raw> = 'r';
template <>
inline constexpr char kEmpty<WStr> = 'w';
template <>
inline constexpr char kEmpty<Block> = 'b';
template <>
inline constexpr char kEmpty<Ints> = 'b';

// ---- layouts ----------------------------------------------------------------------

template <class K>
constexpr THandle HandleOf() {
  if constexpr (requires { K::kHandle; }) return K::kHandle;
  else return THandle::None;
}
template <class K>
constexpr TTableHandleForm FormOf() {
  if constexpr (requires { K::kForm; }) return K::kForm;
  else return TTableHandleForm::None;
}

// The fields of a request's arguments or of a reply, in order.
template <class... K>
struct TFields {
  using Values = std::tuple<typename K::Value...>;
  static constexpr size_t kCount = sizeof...(K);
  // The reply's empty form, one letter a field.
  static constexpr std::array<char, sizeof...(K) + 1> kShape{kEmpty<K>..., '\0'};
  static constexpr std::string_view Shape() { return {kShape.data(), sizeof...(K)}; }
  // The form of the first table field.
  static constexpr TTableHandleForm Form() {
    TTableHandleForm form = TTableHandleForm::None;
    ((form = form == TTableHandleForm::None ? FormOf<K>() : form), ...);
    return form;
  }
  static Values Read(TCvdFormatter& in) {
    // Braces read the fields in order.
    return Values{K::Get(in)...};
  }
  template <class... A>
  static void Write(TCvdFormatter& out, int serverSession, const A&... values) {
    static_assert(sizeof...(A) == sizeof...(K), "one value for each field");
    (K::Put(out, values, serverSession), ...);
  }
};

}  // namespace wire
}  // namespace cvd::remote
