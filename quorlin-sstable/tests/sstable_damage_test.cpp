// Damaged tables: every reader path returns an error or a result, never a
// crash or a read out of bounds (run under AddressSanitizer).
#include <gtest/gtest.h>
#include <zstd.h>

#include <fmt/format.h>

#include "quorlin/sstable/block_reader.h"
#include "quorlin/sstable/sstable_dictionary.h"
#include "sstable_test_support.h"

namespace quorlin {
namespace {

using testing::Bytes;
using testing::span_of;

// A one-block table around the given blocks, followed by the end marker
// unless the blocks are to run to the end of the data.
Bytes table_of(const Bytes& blocks, uint64_t num_terms, bool end_marker) {
  Bytes out = blocks;
  if (end_marker) append_u32_le(out, 0);
  // index_offset lands just past the end marker, or past the last block when the marker is left
  // out; the u64 0 written next is the whole index, the same bytes the writer emits for an empty
  // table's index.
  const uint64_t index_offset = out.size();
  append_u64_le(out, 0);
  append_u64_le(out, index_offset);
  append_u64_le(out, num_terms);
  append_u32_le(out, 3);
  return out;
}

Bytes block_of(uint8_t flag, const Bytes& stored) {
  Bytes out;
  // The length counts the flag byte too, so n stored bytes declare n + 1.
  append_u32_le(out, static_cast<uint32_t>(stored.size() + 1));
  out.push_back(flag);
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

// A zstd frame that declares `content_size` bytes and holds none.
Bytes frame_declaring(uint64_t content_size) {
  Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};  // magic; single segment, 8-byte size
  append_u64_le(frame, content_size);
  frame.insert(frame.end(), {0x01, 0x00, 0x00});  // last block, raw, empty
  return frame;
}

Bytes zstd_of(const Bytes& payload) {
  Bytes out(ZSTD_compressBound(payload.size()));
  // ZSTD_compress returns the size of the frame it wrote, which trims the buffer sized by
  // ZSTD_compressBound.
  out.resize(ZSTD_compress(out.data(), out.size(), payload.data(), payload.size(), 3));
  return out;
}

// Everything a stream yields until it ends or fails.
struct Streamed {
  std::vector<std::string> keys;
  std::optional<IoError> error;
};

template <class ValueReader>
Streamed stream_all(const SSTableDictionary<ValueReader>& dict) {
  Streamed out;
  auto stream = dict.stream();
  // Failing to create the stream is recorded as the error, with no keys.
  if (!stream) {
    out.error = stream.error();
    return out;
  }
  for (;;) {
    auto more = stream->advance();
    if (!more) {
      out.error = more.error();
      EXPECT_EQ(stream->advance(), false);  // a failed stream stays ended
      return out;
    }
    // A clean end returns with no error set, so cases without an expected error can check that
    // none arrived.
    if (!*more) return out;
    out.keys.push_back(testing::text_of(stream->key()));
  }
}

struct Expected {
  IoErrorKind kind;
  std::string message;
};

void expect_error(const std::optional<IoError>& error, const Expected& expected, const std::string& name) {
  ASSERT_TRUE(error.has_value()) << name;
  EXPECT_EQ(error->kind(), expected.kind) << name;
  EXPECT_EQ(error->message(), expected.message) << name;
}

const Expected kCorruption{IoErrorKind::InvalidData, "SSTable corruption"};

TEST(SSTableDamage, OpenRefusesDamagedFootersAndIndexes) {
  const Bytes good = testing::write_void_table({"a", "b"});
  Bytes version_4 = good;
  // The version is the last u32 of the footer, little-endian, so its low byte sits at size - 4.
  version_4[version_4.size() - 4] = 4;
  Bytes offset_past = good;
  // The index offset is the u64 20 bytes from the end, ahead of the key count and version; setting
  // it to the table's size points it past the footer.
  store_u64_le(offset_past.data() + offset_past.size() - 20, good.size());
  Bytes short_index = good;  // index of 4 bytes
  store_u64_le(short_index.data() + short_index.size() - 20, good.size() - 24);

  const Bytes multi = testing::write_range_table(testing::random_model(3000, 2));
  // The 8 bytes before the footer, 28 from the end, hold the FST length; the FST itself starts at
  // the index offset.
  const size_t index_offset = load_u64_le(multi.data() + multi.size() - 20);
  const size_t fst_len_at = multi.size() - 28;
  Bytes fst_past = multi;
  // One byte more than lies between the index start and the FST length field.
  store_u64_le(fst_past.data() + fst_len_at, fst_len_at - index_offset + 1);
  Bytes fst_version = multi;
  fst_version[index_offset] = 7;
  Bytes fst_short = multi;
  store_u64_le(fst_short.data() + fst_len_at, 31);
  const size_t fst_len = load_u64_le(multi.data() + fst_len_at);
  Bytes metas_past = multi;
  // The u64 right after the FST is the metas length; here it reaches far past the index.
  store_u64_le(metas_past.data() + index_offset + fst_len, 1000000);
  Bytes metas_ragged = multi;
  // A length of 35 fits inside the index but does not make whole metas.
  store_u64_le(metas_ragged.data() + index_offset + fst_len, 35);
  Bytes no_metas_len = multi;  // the FST runs up to the FST length field
  store_u64_le(no_metas_len.data() + fst_len_at, fst_len_at - index_offset);

  struct Case {
    const char* name;
    Bytes table;
    Expected error;
  };
  const Case cases[] = {
      {"empty", {}, kCorruption},
      {"19 bytes", Bytes(good.end() - 19, good.end()), kCorruption},
      {"version 4", version_4,
       {IoErrorKind::Other, "Unsuported sstable version, expected one of [2, 3], found 4"}},
      {"index offset past the footer", offset_past, kCorruption},
      {"index shorter than 8 bytes", short_index, kCorruption},
      {"FST length past the index", fst_past, kCorruption},
      {"FST of version 7", fst_version, kCorruption},
      {"FST of 31 bytes", fst_short, kCorruption},
      {"metas past the index", metas_past, kCorruption},
      {"metas not whole", metas_ragged, kCorruption},
      {"no room for the metas length", no_metas_len, kCorruption},
  };
  for (const Case& c : cases) {
    auto dict = testing::open_table<RangeValueReader>(c.table);
    // A successful open yields no error, so expect_error fails the case by name.
    expect_error(dict ? std::nullopt : std::optional<IoError>(dict.error()), c.error, c.name);
  }
}

TEST(SSTableDamage, StreamsRefuseDamagedBlocks) {
  const Bytes range_payload = {2, 0, 5, 0x10, 'a'};  // one range, key "a"
  // After key "a" only two bytes remain where the next block's four-byte length should be.
  Bytes two_bytes_left = block_of(0, {0x10, 'a'});
  two_bytes_left.insert(two_bytes_left.end(), {7, 0});
  Bytes content_short = block_of(0, {0x10, 'a', 0x10, 'b'});
  // Dropping one byte leaves less content than the block's length declares.
  content_short.resize(content_short.size() - 1);

  struct Case {
    const char* name;
    Bytes blocks;
    bool range_values;
    std::vector<std::string> keys;  // yielded before the end or the error
    std::optional<Expected> error;
  };
  // Key headers follow the writer's KeyHeaders cases: 0x10 adds one byte and keeps none, 0x50 adds
  // five, 0x12 keeps two after a one-byte key, and 0x01 starts LEB128 keep and add, which 0x80
  // leaves unfinished. Range blocks open with an offset count and LEB128 offsets, so {2, 0, 5} is
  // one range and a count of 100 cannot fit. The garbage frame's expected message comes from zstd
  // decoding the same seven bytes.
  const Case cases[] = {
      {"1 to 3 bytes of block length", two_bytes_left, false, {"a"},
       Expected{IoErrorKind::UnexpectedEof, "failed to read block_len"}},
      {"block shorter than its length", content_short, false, {},
       Expected{IoErrorKind::UnexpectedEof, "failed to read block content"}},
      {"frame declaring 1 GiB", block_of(1, frame_declaring(uint64_t{1} << 30)), false, {}, kCorruption},
      {"frame of garbage", block_of(1, {0x28, 0xB5, 0x2F, 0xFD, 0xFF, 0xFF, 0xFF}), false, {},
       Expected{IoErrorKind::Other, ZSTD_getErrorName(ZSTD_decompress(nullptr, 0, "\x28\xB5\x2F\xFD\xFF\xFF\xFF", 7))}},
      {"key suffix past the block", block_of(0, {0x10, 'a', 0x50, 'b'}), false, {"a"}, kCorruption},
      {"long header cut", block_of(0, {0x10, 'a', 0x01, 0x80}), false, {"a"}, kCorruption},
      {"keep beyond the previous key", block_of(0, {0x10, 'a', 0x12, 'b'}), false, {"a"}, kCorruption},
      {"more keys than values", block_of(0, {2, 0, 5, 0x10, 'a', 0x10, 'b'}), true, {"a"}, kCorruption},
      {"values count past the block", block_of(0, {100, 0, 5, 0x10, 'a'}), true, {}, kCorruption},
      {"values block only", block_of(0, {2, 0, 5}), true, {}, std::nullopt},
      {"zstd payload with range values", block_of(1, zstd_of(range_payload)), true, {"a"}, std::nullopt},
      {"flag 2 reads as raw", block_of(2, {0x10, 'a'}), false, {"a"}, std::nullopt},
      {"block length 1 ends the table", Bytes{1, 0, 0, 0, 0x10, 'a'}, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Cases ending in UnexpectedEof need the data to stop mid-block, so their table omits the end
    // marker; otherwise the marker's bytes would be read as the missing ones.
    const bool runs_to_the_end = c.error && c.error->kind == IoErrorKind::UnexpectedEof;
    const Bytes table = table_of(c.blocks, c.keys.size(), !runs_to_the_end);
    Streamed streamed;
    if (c.range_values) {
      auto dict = testing::open_table<RangeValueReader>(table);
      ASSERT_TRUE(dict) << c.name;
      streamed = stream_all(*dict);
    } else {
      auto dict = testing::open_table<VoidValueReader>(table);
      ASSERT_TRUE(dict) << c.name;
      streamed = stream_all(*dict);
    }
    EXPECT_EQ(streamed.keys, c.keys) << c.name;
    if (c.error) {
      expect_error(streamed.error, *c.error, c.name);
    } else {
      // gtest evaluates the streamed message only when the expectation fails, which is when error
      // holds a value.
      EXPECT_FALSE(streamed.error.has_value()) << c.name << ": " << streamed.error->message();
    }
  }
}

TEST(SSTableDamage, BlockAddressesOutsideTheDataAreCorruption) {
  // Two blocks, then the first block's address store entry made to run past
  // the data section.
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(fmt::format("key{:05}", i));
  Bytes table = testing::write_void_table(keys);
  const size_t index_offset = load_u64_le(table.data() + table.size() - 20);
  const size_t fst_len = load_u64_le(table.data() + table.size() - 28);
  // Skips the FST and the 8-byte metas length after it; the u64 8 bytes further in is the first
  // block's start, set far past the data.
  const size_t meta_at = index_offset + fst_len + 8;
  store_u64_le(table.data() + meta_at + 8, uint64_t{1} << 40);  // first start
  auto dict = testing::open_table<VoidValueReader>(table);
  ASSERT_TRUE(dict);
  // Looking up the first key, by key or by ordinal, must report corruption instead of reading at
  // the bad start.
  expect_error(dict->term_ord(span_of(keys[0])).error(), kCorruption, "term_ord");
  expect_error(dict->ord_to_term(0).error(), kCorruption, "ord_to_term");
}

// Runs every reader operation over a possibly damaged table.
void exercise(const Bytes& table, const std::vector<std::string>& keys) {
  auto dict = testing::open_table<RangeValueReader>(table);
  if (!dict) {
    // A refused open still has to carry a message.
    EXPECT_FALSE(dict.error().message().empty());
    return;
  }
  (void)stream_all(*dict);
  // About seven probes spread over the keys: 900 keys give a step of 129, so i runs 0, 129, ...,
  // 774.
  for (size_t i = 0; i < keys.size(); i += keys.size() / 7 + 1) {
    (void)dict->get(span_of(keys[i]));
    (void)dict->term_ord(span_of(keys[i]));
    (void)dict->ord_to_term(i);
    // Once i passes the middle the bounds cross, so empty ranges are exercised too.
    auto stream = dict->range().gt(span_of(keys[i])).le(span_of(keys[keys.size() - 1 - i])).limit(5).into_stream();
    if (stream) {
      // value_or(false) stops on an error as well as at the end.
      while (stream->advance().value_or(false)) {
      }
    }
  }
}

TEST(SSTableDamage, TruncatedAndOverwrittenTablesNeverCrash) {
  const testing::RangeModel model = testing::random_model(900, 21, 40);
  std::vector<std::string> keys;
  for (const auto& entry : model) keys.push_back(entry.first);
  const Bytes table = testing::write_range_table(model);
  const std::vector<uint8_t> flags = testing::block_flags(table);
  ASSERT_GT(flags.size(), 2u);
  // More than two blocks and at least one zstd block, so damage reaches the decompression path as
  // well as raw blocks.
  ASSERT_GT(std::count(flags.begin(), flags.end(), 1), 0);
  const size_t index_offset = load_u64_le(table.data() + table.size() - 20);

  // Every position of the index and footer, a stride through the blocks.
  std::vector<size_t> positions;
  for (size_t at = 0; at < index_offset; at += 101) positions.push_back(at);
  // Every byte from 8 before the index offset, which covers the end marker, through the footer;
  // the guard avoids wrapping below 0.
  for (size_t at = index_offset > 8 ? index_offset - 8 : 0; at < table.size(); ++at) positions.push_back(at);

  for (const size_t at : positions) {
    exercise(Bytes(table.begin(), table.begin() + static_cast<ptrdiff_t>(at)), keys);
    for (const uint8_t pattern : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}}) {
      Bytes damaged = table;
      // 0x80 flips the top bit, so the byte always changes; 0x00 and 0xFF are stored as they are.
      damaged[at] = pattern == 0x80 ? damaged[at] ^ 0x80 : pattern;
      exercise(damaged, keys);
    }
  }
}

}  // namespace
}  // namespace quorlin
