// Builders shared by the sorted-string table tests.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/common/binary.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/sstable/sstable_dictionary.h"
#include "quorlin/sstable/sstable_writer.h"
#include "quorlin/sstable/value_range.h"
#include "quorlin/sstable/value_void.h"

namespace quorlin::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::span<const uint8_t> span_of(std::string_view text) {
  // The span aliases the text's bytes, so it is valid only while the text's storage lives.
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string text_of(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Key -> byte range, ranges contiguous from 0 in key order.
using RangeModel = std::map<std::string, ByteRange>;

// `count` distinct keys with shared prefixes and lengths 0..max_len, sorted;
// values are contiguous ranges of pseudo-random lengths.
inline RangeModel random_model(size_t count, uint32_t seed, size_t max_len = 24) {
  std::mt19937 rng(seed);
  std::set<std::string> keys;
  // The explicit length keeps the embedded NUL; built from the literal alone the string would stop
  // at it.
  const std::string alphabet("abcdefghij\x00\xff", 12);
  while (keys.size() < count) {
    std::string key;
    const size_t len = rng() % (max_len + 1);
    // The first three characters come only from a, b and c, so many keys share prefixes; later
    // ones also use NUL and 0xFF.
    for (size_t i = 0; i < len; ++i) key.push_back(alphabet[rng() % (i < 3 ? 3 : alphabet.size())]);
    keys.insert(key);
  }
  RangeModel model;
  uint64_t offset = rng() % 1000;
  for (const std::string& key : keys) {
    // About a third of the ranges are empty, and each starts where the previous one ended.
    const uint64_t len = rng() % 3 == 0 ? 0 : rng() % 100000;
    model[key] = ByteRange{offset, offset + len};
    offset += len;
  }
  return model;
}

inline Bytes write_range_table(const RangeModel& model) {
  VecByteSink sink;
  SSTableWriter<RangeValueWriter> writer(sink);
  // The map's sorted iteration meets the writer's rule that keys strictly increase.
  for (const auto& [key, range] : model) EXPECT_TRUE(writer.insert(key, range).has_value());
  EXPECT_TRUE(writer.finish().has_value());
  return sink.take_bytes();
}

inline Bytes write_void_table(const std::vector<std::string>& keys) {
  VecByteSink sink;
  SSTableWriter<VoidValueWriter> writer(sink);
  for (const std::string& key : keys) EXPECT_TRUE(writer.insert(key).has_value());
  EXPECT_TRUE(writer.finish().has_value());
  return sink.take_bytes();
}

inline FileSlice slice_of(Bytes bytes) { return FileSlice(SharedBytes::from_vec(std::move(bytes))); }

template <class ValueReader>
IoResult<SSTableDictionary<ValueReader>> open_table(Bytes bytes) {
  return SSTableDictionary<ValueReader>::open(slice_of(std::move(bytes)));
}

// Flags of the blocks of a table's data section, in order.
inline std::vector<uint8_t> block_flags(const Bytes& table) {
  // The index offset is the u64 20 bytes from the end, before the key count and version.
  const uint64_t index_offset = load_u64_le(table.data() + table.size() - 20);
  std::vector<uint8_t> flags;
  size_t at = 0;
  // Walks length-prefixed blocks from offset 0; a length of 0 or 1 marks the end, and the flag is
  // the byte after the length.
  while (at + 4 <= index_offset) {
    const uint32_t len = load_u32_le(table.data() + at);
    if (len <= 1) break;
    flags.push_back(table[at + 4]);
    at += 4 + len;
  }
  return flags;
}

}  // namespace quorlin::testing
