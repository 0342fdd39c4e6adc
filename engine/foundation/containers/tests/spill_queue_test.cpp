// The spill queue gives back what it was given, in order, whether it all
// stayed in memory or most of it went to the temporary file.
#include "engine/foundation/containers/spill_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {
namespace {

// Records of lengths 0 .. 700 (some longer than the smaller budgets), each
// filled from its number.
std::vector<std::vector<std::uint8_t>> Records(int count) {
  std::vector<std::vector<std::uint8_t>> records;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> r(static_cast<size_t>((i * 37) % 701));
    for (size_t b = 0; b < r.size(); ++b) r[b] = static_cast<std::uint8_t>(i * 7 + b);
    records.push_back(std::move(r));
  }
  return records;
}

TEST(SpillQueue, GivesEveryRecordBackInOrderWhateverTheBudget) {
  const auto records = Records(2000);
  for (const std::size_t budget : {std::size_t{0}, std::size_t{100}, std::size_t{4096},
                                   std::size_t{300000}, std::size_t{64} << 20}) {
    SCOPED_TRACE(budget);
    TCvdSpillQueue queue(budget);
    for (const auto& r : records) {
      // Split in two parts where it can be: the parts join up.
      const std::size_t half = r.size() / 2;
      const std::span<const std::uint8_t> parts[] = {{r.data(), half},
                                                     {r.data() + half, r.size() - half}};
      queue.Push(parts);
    }
    EXPECT_EQ(queue.Count(), 2000);
    EXPECT_EQ(queue.SpilledBytes() > 0, budget < (std::size_t{64} << 20));
    std::vector<std::uint8_t> got;
    for (const auto& r : records) {
      ASSERT_TRUE(queue.Next(got));
      ASSERT_EQ(got, r);
    }
    EXPECT_FALSE(queue.Next(got));
    EXPECT_FALSE(queue.Next(got));
  }
}

TEST(SpillQueue, AddingAfterReadingIsRefused) {
  TCvdSpillQueue queue(1024);
  const std::vector<std::uint8_t> r{1, 2, 3};
  queue.Push(r);
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(queue.Next(got));
  EXPECT_THROW(queue.Push(r), ECvdEngine);
}

TEST(SpillQueue, AFileThatCannotBeMadeIsAnOpenFailure) {
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TMPDIR", "/nonexistent-cvd-spill/deeper", 1);
  int16_t code = 0;
  {
    TCvdSpillQueue queue(16);
    const std::vector<std::uint8_t> r(64, 9);
    try {
      queue.Push(r);  // fits: the memory was empty
      queue.Push(r);
    } catch (const ECvdEngine& e) {
      code = e.ErrorCode();
    }
  }
  if (saved) {
    setenv("TMPDIR", saved->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(code, kErrOpenFailed);
}

}  // namespace
}  // namespace cvd
