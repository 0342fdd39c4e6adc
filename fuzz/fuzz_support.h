// Shared pieces of the fuzz targets: cutting the input into the parts a
// target needs, the in-memory host of compound files, and the check that
// turns a broken promise of a reader into a crash the fuzzer can report.
//
// A target feeds the bytes to a reader exactly as a damaged or hostile file
// would reach it. Refusals are expected answers: the engine's exceptions all
// derive from std::runtime_error, so a target catches that and nothing
// broader (std::bad_alloc, std::length_error, std::out_of_range or a failed
// precondition escaping a reader is a fault and must crash).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/compound/compound_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace cvd::fuzz {

// Takes the input from the front: small numbers that choose options, then
// length-prefixed parts, then the rest. Past the end everything reads as 0.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  // Up to Count bytes (fewer at the end).
  std::vector<uint8_t> Take(size_t count) {
    count = std::min(count, size_ - pos_);
    std::vector<uint8_t> part(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return part;
  }
  // A part preceded by its 16-bit length.
  std::vector<uint8_t> Part() { return Take(Word()); }
  std::vector<uint8_t> Rest() { return Take(size_ - pos_); }
  size_t Remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Writes the parts as TFuzzInput reads them back (for the seed generator).
class TFuzzOutput {
 public:
  TFuzzOutput& Byte(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  TFuzzOutput& Word(uint16_t value) {
    Byte(static_cast<uint8_t>(value));
    return Byte(static_cast<uint8_t>(value >> 8));
  }
  // REQUIRES: Part.size() < 65536.
  TFuzzOutput& Part(const std::vector<uint8_t>& part) {
    Word(static_cast<uint16_t>(part.size()));
    return Bytes(part);
  }
  TFuzzOutput& Bytes(const std::vector<uint8_t>& part) {
    bytes_.insert(bytes_.end(), part.begin(), part.end());
    return *this;
  }
  const std::vector<uint8_t>& Result() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A reader broke a promise that no input may break (an endless walk, a
// round trip that changes a value): report it as a crash.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
inline void Check(bool condition, const char* what) {
  if (!condition) Broken(what);
}

// A fixed record of N bytes taken from Input: Decode must read any bytes,
// and what it read must encode and decode to the same value. Writers that
// keep one character less than a full text field holds shorten such a text
// once; with Settle the values are compared after that first round trip.
template <size_t N, class TDecode, class TEncode>
void CheckRecordRoundTrip(TFuzzInput& input, TDecode decode, TEncode encode, const char* what,
                          bool settle = false) {
  std::array<uint8_t, N> record{};
  const auto bytes = input.Take(N);
  std::copy(bytes.begin(), bytes.end(), record.begin());
  auto value = decode(std::span<const uint8_t, N>(record));
  std::array<uint8_t, N> again{};
  encode(value, std::span<uint8_t, N>(again));
  if (settle) {
    value = decode(std::span<const uint8_t, N>(again));
    encode(value, std::span<uint8_t, N>(again));
  }
  Check(decode(std::span<const uint8_t, N>(again)) == value, what);
}

// Host files of compound files in memory: one byte vector per name, byte
// locks per host (two hosts on one file exclude each other), no sharing
// rules beyond that. Not thread-safe: a fuzz target runs on one thread.
class TFuzzHosts final : public ThvCompoundHostFactory {
 public:
  struct TFile {
    std::vector<uint8_t> Bytes;
    std::vector<std::pair<int64_t, int64_t>> Locks;  // (start, end) of every host
    uint64_t Id = 0;
  };

  std::unique_ptr<ThvCompoundHost> Open(const std::string& name, uint8_t mode,
                                        int32_t& error) override;
  std::unique_ptr<ThvCompoundHost> Create(const std::string& name, int32_t& error) override;
  bool Identify(const std::string& name, ThvFileIdentity& identity) override;
  bool Remove(const std::string& name) override;
  void SyncDirectory(const std::string&) override {}

  void SetBytes(const std::string& name, std::vector<uint8_t> bytes);
  std::vector<uint8_t> Bytes(const std::string& name);

 private:
  std::map<std::string, std::shared_ptr<TFile>> files_;
  uint64_t nextId_ = 1;
};

}  // namespace cvd::fuzz
