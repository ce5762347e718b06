// Helpers shared by the value codec and value reader tests.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/columnar/codec.h"
#include "quorlin/common/panic.h"

namespace quorlin::testing {

using Bytes = std::vector<uint8_t>;

// Codec byte and payload of `values` written with `codec` as the only
// candidate.
inline Bytes encode_with(CodecType codec, std::span<const uint64_t> values) {
  VecByteSink sink;
  // A single candidate leaves the serializer no other codec to choose.
  const std::array<CodecType, 1> candidates{codec};
  const IoResult<void> written = serialize_u64_based_column_values(values, candidates, sink);
  // EXPECT rather than ASSERT, so a failed write is recorded and the sink's bytes are still
  // returned.
  EXPECT_TRUE(written.has_value()) << written.error();
  return sink.take_bytes();
}

// Opens the bytes as column values mapped to T; on failure it records a test failure and returns
// nullptr, so callers must check the result.
template <U64MappedValue T = uint64_t>
std::shared_ptr<const ColumnValues<T>> open_values(const Bytes& bytes) {
  auto opened = open_u64_based_column_values<T>(SharedBytes::from_vec(bytes));
  EXPECT_TRUE(opened.has_value()) << opened.error();
  return opened.has_value() ? *opened : nullptr;
}

// The text of the Panic that `fn` throws, or "" when it returns.
template <typename Fn>
std::string panic_text(Fn&& fn) {
  try {
    fn();
  } catch (const Panic& panic) {
    return panic.message();
  }
  return "";
}

// Value patterns that stress the codecs differently.
enum class Pattern { Constant, Ascending, Descending, NoisyLine, Random, GcdMultiples, NearMax, Steps };

// Output depends only on pattern, n and seed; Constant, Ascending, Descending and Steps never draw
// from rng.
inline std::vector<uint64_t> make_values(Pattern pattern, size_t n, uint32_t seed = 7) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> values(n);
  for (size_t i = 0; i < n; ++i) {
    switch (pattern) {
      case Pattern::Constant: values[i] = 42; break;
      // For example, i = 0 gives 1000 and i = 1 gives 1003.
      case Pattern::Ascending: values[i] = 1000 + 3 * i; break;
      case Pattern::Descending: values[i] = 1'000'000 - 7 * i; break;
      case Pattern::NoisyLine: values[i] = 5'000 + 13 * i + rng() % 50; break;
      case Pattern::Random: values[i] = rng(); break;
      // Every value is 5 plus a multiple of 10, so gaps between values are multiples of 10; for
      // example, a draw of 3 gives 35.
      case Pattern::GcdMultiples: values[i] = 5 + 10 * (rng() % 1000); break;
      // Values lie within 100000 below UINT64_MAX.
      case Pattern::NearMax: values[i] = UINT64_MAX - rng() % 100'000; break;
      // The value rises by 2^40 every 600 rows and cycles 0, 1, 2 within a step; i = 601 gives
      // 2^40 + 1.
      case Pattern::Steps: values[i] = (i / 600) * (uint64_t{1} << 40) + i % 3; break;
    }
  }
  return values;
}

inline std::string pattern_name(Pattern pattern) {
  constexpr const char* kNames[] = {"Constant", "Ascending",    "Descending", "NoisyLine",
                                    "Random",   "GcdMultiples", "NearMax",    "Steps"};
  // Indexed by the enum's ordinal, so kNames must follow the enum's declaration order.
  return kNames[static_cast<int>(pattern)];
}

// Lists every pattern once, in declaration order, for tests that run each one.
inline constexpr Pattern kAllPatterns[] = {Pattern::Constant,  Pattern::Ascending, Pattern::Descending,
                                           Pattern::NoisyLine, Pattern::Random,    Pattern::GcdMultiples,
                                           Pattern::NearMax,   Pattern::Steps};

}  // namespace quorlin::testing
