/*
 * Tests StoreReader on store bodies held in memory: lookups by doc id, hit and miss counts and
 * least-recently-used eviction in the block cache, reads from several threads, raw iteration with
 * an optional alive bitset, and the errors reported for hand-made or damaged bodies. Bodies come
 * from write_store, which runs the real writer, or from craft_body, which pairs hand-made blocks
 * with checkpoints that may disagree with them. Raw iteration goes iter_raw, then next for each
 * item, then doc_iter_next to get its bytes. The damage tests truncate or overwrite a valid body
 * and use read_everything to check that each read either fails or returns the document as written.
 */
#include "quorlin/store/store_reader.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/common/bitset.h"
#include "quorlin/store/checkpoint_block.h"
#include "store_test_support.h"

namespace quorlin {
namespace {

using testing::craft_body;
using testing::make_documents;
using testing::open_reader;
using testing::open_valid_reader;
using testing::raw_block;
using testing::StoreSetup;
using testing::to_string;
using testing::write_store;

// Documents of 10 bytes in blocks of 100 bytes: 10 x 5 + 8 x 5 = 90, then
// 110 > 100 flushes after every sixth document.
const StoreSetup kSixPerBlock{Compressor::Lz4, 100, false};

// Each name is "document" plus a two-digit number, so documents 0 to 99 are exactly 10 bytes;
// kSixPerBlock depends on that size.
std::vector<std::string> numbered_documents(size_t count) {
  std::vector<std::string> docs;
  for (size_t i = 0; i < count; ++i) docs.push_back(fmt::format("document{:02}", i));
  return docs;
}

// Drains a raw iteration into (position within block, bytes) pairs; a failed read becomes an empty
// string, so the pairs still line up with positions.
std::vector<std::pair<uint32_t, std::string>> collect_raw(const StoreReader& reader,
                                                          std::optional<ReadOnlyBitSet> alive) {
  auto iter = reader.iter_raw(std::move(alive));
  EXPECT_TRUE(iter.has_value()) << iter.error().to_string();
  std::vector<std::pair<uint32_t, std::string>> out;
  while (std::optional<RawDocument> item = iter->next()) {
    auto bytes = StoreReader::doc_iter_next(*item);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().to_string();
    out.emplace_back(item->position, bytes ? to_string(*bytes) : "");
  }
  return out;
}

// Starts from a full bitset up to max_doc and clears each listed doc, so only the listed docs
// count as deleted.
ReadOnlyBitSet alive_except(uint32_t max_doc, std::initializer_list<uint32_t> deleted) {
  BitSet bits = BitSet::with_max_value_and_full(max_doc);
  for (const uint32_t doc : deleted) bits.remove(doc);
  return ReadOnlyBitSet::from_bitset(bits);
}

TEST(StoreReader, EmptyStoreOpensAndHoldsNoDocument) {
  // With no documents the store has no block data, only the skip index and the footer.
  const StoreReader reader = open_valid_reader(write_store({}, {}));
  EXPECT_EQ(reader.data().len(), 0u);
  // A huge id is included to show that lookups past the end are refused with the same
  // invalid-argument error and do not overflow.
  for (const uint32_t doc : {0u, 1u, 4000000000u}) {
    const auto got = reader.get_document_bytes(doc);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), EngineError::Kind::InvalidArgument);
    EXPECT_EQ(got.error().to_string(), fmt::format("An invalid argument was passed: 'Failed to lookup Doc #{}.'", doc));
  }
  EXPECT_TRUE(collect_raw(reader, std::nullopt).empty());
}

TEST(StoreReader, ShortBodiesAreRefused) {
  // 27 bytes is one short of the footer, so opening fails before any other parsing.
  const auto tiny = open_reader(std::vector<uint8_t>(27, 0));
  ASSERT_FALSE(tiny.has_value());
  ASSERT_NE(tiny.error().io_error(), nullptr);
  EXPECT_EQ(tiny.error().io_error()->kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(tiny.error().io_error()->message(),
            "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=27).");

  // 28 bytes: a footer and an empty skip index, which lacks its layer count.
  std::vector<uint8_t> footer_only = write_store({}, {});
  // Dropping the first byte leaves the footer while removing the skip index's leading byte, so the
  // skip index cannot be decoded.
  footer_only.erase(footer_only.begin());
  const auto no_skip_index = open_reader(footer_only);
  ASSERT_FALSE(no_skip_index.has_value());
  EXPECT_EQ(no_skip_index.error().kind(), EngineError::Kind::DataCorrupted);
}

TEST(StoreReader, CacheCountsHitsAndMisses) {
  // Hand traces of the cases below. With capacity 2, reads 0, 6, 0, 12, 5, 6 touch blocks 0
  // (miss), 1 (miss), 0 (hit, now most recent), 2 (miss, evicts 1), 0 (hit) and 1 (miss), which
  // gives 2 hits and 4 misses.
  const std::vector<std::string> docs = numbered_documents(18);  // blocks [0, 6), [6, 12), [12, 18)
  struct Case {
    const char* name;
    size_t capacity;
    std::vector<uint32_t> reads;
    uint64_t hits;
    uint64_t misses;
  };
  const Case cases[] = {
      {"no cache misses every read", 0, {0, 1, 2}, 0, 3},
      {"one block read once", 1, {0, 1, 2}, 2, 1},
      {"alternating blocks with room for one", 1, {0, 6, 1, 7}, 0, 4},
      {"alternating blocks with room for two", 2, {0, 6, 1, 7}, 2, 2},
      {"least recently used goes first", 2, {0, 6, 0, 12, 5, 6}, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh reader for each case, so the counters start at zero.
    const StoreReader reader = open_valid_reader(write_store(docs, kSixPerBlock), c.capacity);
    for (const uint32_t doc : c.reads) ASSERT_EQ(to_string(reader.get_document_bytes(doc).value()), docs[doc]);
    EXPECT_EQ(reader.cache_hits(), c.hits);
    EXPECT_EQ(reader.cache_misses(), c.misses);
    // The cache never holds more blocks than its capacity, including capacity 0.
    EXPECT_LE(reader.cache_num_entries(), c.capacity);
  }
}

TEST(StoreReader, DocumentsAreSlicesOfTheCachedBlock) {
  const std::vector<std::string> docs = numbered_documents(6);
  const StoreReader reader = open_valid_reader(write_store(docs, kSixPerBlock), 1);
  const SharedBytes first = reader.get_document_bytes(0).value();
  const SharedBytes last = reader.get_document_bytes(5).value();
  // The last document ends where the start-offset table begins.
  EXPECT_EQ(last.data() - first.data(), 50);
  // The four bytes after the last document are the first entry of the start-offset table, that is,
  // doc 0's start of 0.
  EXPECT_EQ(load_u32_le(last.data() + last.len()), 0u);
  EXPECT_EQ(to_string(last), docs[5]);
}

TEST(StoreReader, ServesSeveralThreadsAtOnce) {
  const std::vector<std::string> docs = make_documents(600, 120);
  // A capacity of 3 blocks against many 512-byte blocks makes the threads keep evicting and
  // refilling the shared cache.
  const StoreReader reader = open_valid_reader(write_store(docs, {Compressor::Lz4, 512, false}), 3);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (uint64_t seed = 0; seed < 4; ++seed) {
    // Each thread has its own seeded generator, so the read sequence can be reproduced while the
    // order of threads varies.
    threads.emplace_back([&, seed] {
      std::mt19937_64 rng(seed);
      for (int i = 0; i < 2000; ++i) {
        const auto doc = static_cast<uint32_t>(rng() % docs.size());
        auto got = reader.get_document_bytes(doc);
        // A failed read also counts as wrong, because the store is valid.
        if (!got || to_string(*got) != docs[doc]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // 4 threads times 2000 reads; every lookup is counted exactly once, as either a hit or a miss,
  // even under contention.
  EXPECT_EQ(reader.cache_hits() + reader.cache_misses(), 8000u);
}

TEST(StoreReader, IterRawYieldsAliveDocumentsWithTheirPositions) {
  const std::vector<std::string> docs = numbered_documents(15);  // blocks of 6, 6 and 3
  const StoreReader reader = open_valid_reader(write_store(docs, kSixPerBlock));
  struct Case {
    const char* name;
    std::optional<ReadOnlyBitSet> alive;
    std::vector<uint32_t> expected_docs;
  };
  const Case cases[] = {
      {"no deletions", std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"doc 3 deleted", alive_except(15, {3}), {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"a whole block deleted", alive_except(15, {6, 7, 8, 9, 10, 11}), {0, 1, 2, 3, 4, 5, 12, 13, 14}},
      {"first and last deleted", alive_except(15, {0, 14}), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {"everything deleted", ReadOnlyBitSet::from_bitset(BitSet::with_max_value(15)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint32_t, std::string>> expected;
    // With blocks of six, the position reported for doc d is d % 6; for example, doc 13 is
    // position 1 of the third block.
    for (const uint32_t doc : c.expected_docs) expected.emplace_back(doc % 6, docs[doc]);
    EXPECT_EQ(collect_raw(reader, c.alive), expected);
  }
}

TEST(StoreReader, IterRawOverABlockOfFiveWithDocThreeDeleted) {
  const std::vector<std::string> docs = numbered_documents(5);
  // The default setup's block size keeps all five documents in one block, so positions equal doc
  // ids and position 3 is skipped.
  const StoreReader reader = open_valid_reader(write_store(docs, {}));
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {0, docs[0]}, {1, docs[1]}, {2, docs[2]}, {4, docs[4]}};
  EXPECT_EQ(collect_raw(reader, alive_except(5, {3})), expected);
}

TEST(StoreReader, RawItemErrors) {
  // An item without a checkpoint and an item carrying a read error both come out of doc_iter_next
  // as errors, not as empty bytes.
  const auto none = StoreReader::doc_iter_next(RawDocument{std::nullopt, 0});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().to_string(),
            "Data corrupted: 'Data corruption: the current checkpoint in the doc store iterator is none, this should "
            "never happen.'");
  const auto failed = StoreReader::doc_iter_next(RawDocument{std::unexpected(IoErrorKind::InvalidData), 0});
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().io_error(), nullptr);
  EXPECT_EQ(failed.error().io_error()->kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(failed.error().io_error()->message(), "error when reading block in doc store");

  // A block whose data was damaged: the iteration goes on, each of its
  // documents reporting the failed read.
  std::vector<uint8_t> lz4_block = {0x08, 0, 0, 0, 0xFF, 0xFF};  // 8 bytes declared, garbage payload
  // One checkpoint of two docs spans the 6 stored bytes, so the iteration yields exactly two
  // failing items and then ends.
  const std::vector<uint8_t> body = craft_body(lz4_block, {{0, 2, 0, 6}}, 1);
  const StoreReader reader = open_valid_reader(body);
  auto iter = reader.iter_raw(std::nullopt);
  ASSERT_TRUE(iter.has_value());
  for (int i = 0; i < 2; ++i) {
    auto item = iter->next();
    ASSERT_TRUE(item.has_value());
    const auto bytes = StoreReader::doc_iter_next(*item);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().io_error()->message(), "error when reading block in doc store");
  }
  EXPECT_FALSE(iter->next().has_value());
}

// Checkpoint ranges that disagree with their block's own count must not serve data; each doc of
// such a checkpoint yields a failed read.
TEST(StoreReader, IterRawServesNothingFromABlockThatDisagreesWithItsCheckpointOn) {
  // Blocks of 3, 2 and 1 documents under checkpoints of 3, 1 and 2.
  std::vector<uint8_t> data = raw_block({"a0", "a1", "a2"});
  const uint64_t second = data.size();
  const std::vector<uint8_t> b = raw_block({"b0", "b1"});
  data.insert(data.end(), b.begin(), b.end());
  const uint64_t third = data.size();
  const std::vector<uint8_t> c = raw_block({"c0"});
  data.insert(data.end(), c.begin(), c.end());
  const uint64_t end = data.size();
  // Checkpoints are {doc_start, doc_end, byte_start, byte_end}: the first agrees (3 docs), the
  // second claims 1 doc over a block of 2, and the third claims 2 docs over a block of 1.
  const StoreReader reader =
      open_valid_reader(craft_body(std::move(data), {{0, 3, 0, second}, {3, 4, second, third}, {4, 6, third, end}}, 0));
  auto iter = reader.iter_raw(std::nullopt);
  ASSERT_TRUE(iter.has_value());
  std::vector<std::string> got;
  while (std::optional<RawDocument> item = iter->next()) {
    const auto bytes = StoreReader::doc_iter_next(*item);
    got.push_back(bytes ? to_string(*bytes) : bytes.error().io_error()->message());
  }
  const std::string failed = "error when reading block in doc store";
  // Three failures, one for each doc the last two checkpoints claim (1 + 2), not for each doc the
  // blocks actually hold.
  EXPECT_EQ(got, (std::vector<std::string>{"a0", "a1", "a2", failed, failed, failed}));
}

// Produces LZ4 block storage: a 4-byte little-endian length prefix followed by the compressed
// payload. The prefix is set to `declared` rather than the real size, so tests can lie about it.
std::vector<uint8_t> lz4_stored(const std::vector<uint8_t>& block, uint32_t declared) {
  std::vector<uint8_t> out(4 + LZ4_compressBound(static_cast<int>(block.size())));
  const int n =
      LZ4_compress_default(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data() + 4),
                           static_cast<int>(block.size()), static_cast<int>(out.size() - 4));
  // Trims the buffer to the compressed size actually written.
  out.resize(4 + static_cast<size_t>(n));
  store_u32_le(out.data(), declared);
  return out;
}

// A store of one block stored as `stored`, holding `num_docs` documents.
std::vector<uint8_t> one_block(const std::vector<uint8_t>& stored, uint32_t num_docs, uint8_t compressor_id) {
  return craft_body(stored, {{0, num_docs, 0, stored.size()}}, compressor_id);
}

TEST(StoreReader, DamagedStoresGiveErrors) {
  const std::vector<uint8_t> good_block = raw_block({"alpha", "beta", "gamma"});
  const auto good_len = static_cast<uint32_t>(good_block.size());
  const std::vector<uint8_t> valid = write_store(numbered_documents(20), kSixPerBlock);

  // Overwrites bytes counted from the end of the valid body; in the footer that craft_body lays
  // out, 28 from the end is the version, 24 the skip index offset and 16 the compressor id.
  auto patched = [&](size_t at_from_end, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> body = valid;
    std::copy(bytes.begin(), bytes.end(), body.end() - static_cast<ptrdiff_t>(at_from_end));
    return body;
  };
  std::vector<uint8_t> offset_past_body(8);
  store_u64_le(offset_past_body.data(), valid.size());

  // The block holds alpha, beta and gamma (14 bytes), then three u32 starts at size-16, -12 and
  // -8, then the count at size-4, for 30 bytes in all.
  std::vector<uint8_t> backwards = good_block;  // start offsets 0, 5, 9 become 0, 9, 5
  store_u32_le(backwards.data() + good_block.size() - 12, 9);
  store_u32_le(backwards.data() + good_block.size() - 8, 5);
  std::vector<uint8_t> past_table = good_block;  // third document starts past the table
  // 40 lies beyond the 30-byte block.
  store_u32_le(past_table.data() + good_block.size() - 8, 40);
  std::vector<uint8_t> too_many = good_block;
  // A count of 1000 would need a table far larger than the block.
  store_u32_le(too_many.data() + good_block.size() - 4, 1000);

  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    uint32_t doc;
    EngineError::Kind kind;
    std::string text;  // display text, when it matters
  };
  // Where the text is left empty only the error kind is checked; both "position" cases reuse the
  // 4-doc checkpoint over a 3-doc block, yet their lookups report different kinds than the doc-0
  // read of that body.
  const Case cases[] = {
      {"version 2", patched(28, {2, 0, 0, 0}), 0, EngineError::Kind::DataCorrupted,
       "Data corrupted: 'Data corruption: actual doc store version: 2, expected: 1.'"},
      {"compressor 7", patched(16, {7}), 0, EngineError::Kind::DataCorrupted,
       "Data corrupted: 'Data corruption: unknown compressor id 7.'"},
      {"skip index offset past the body", patched(24, offset_past_body), 0, EngineError::Kind::DataCorrupted, ""},
      {"block past the data", craft_body(good_block, {{0, 3, 0, good_len + 1u}}, 0), 0,
       EngineError::Kind::DataCorrupted, ""},
      {"block far past the file", craft_body(good_block, {{0, 3, 1ull << 40, (1ull << 40) + 9}}, 0), 0,
       EngineError::Kind::DataCorrupted, ""},
      {"block shorter than its count", one_block({1, 2}, 1, 0), 0, EngineError::Kind::DataCorrupted, ""},
      {"count larger than the block", one_block(too_many, 3, 0), 1, EngineError::Kind::DataCorrupted, ""},
      {"offsets running backwards", one_block(backwards, 3, 0), 1, EngineError::Kind::DataCorrupted, ""},
      {"offset past the table", one_block(past_table, 3, 0), 1, EngineError::Kind::DataCorrupted, ""},
      {"checkpoint of fewer docs than its block", one_block(good_block, 2, 0), 0, EngineError::Kind::DataCorrupted,
       "Data corrupted: 'Data corruption: doc store block holds 3 documents, its skip index checkpoint 2.'"},
      {"checkpoint of more docs than its block", one_block(good_block, 4, 0), 0, EngineError::Kind::DataCorrupted,
       ""},
      {"checkpoints short of the last block's end", craft_body(good_block, {{0, 3, 0, good_len - 1u}}, 0), 0,
       EngineError::Kind::DataCorrupted, ""},
      {"first checkpoint past doc 0", craft_body(good_block, {{1, 4, 0, good_len}}, 0), 1,
       EngineError::Kind::DataCorrupted, ""},
      {"position equal to the count", one_block(good_block, 4, 0), 3, EngineError::Kind::Io,
       "An IO error occurred: 'failed to fill whole buffer'"},
      {"position past the count", one_block(good_block, 5, 0), 4, EngineError::Kind::InternalError,
       "Internal error: 'Attempted to read doc from wrong block'"},
      {"lz4 block declaring 4 GiB", one_block(lz4_stored(good_block, 0xFFFFFFFF), 3, 1), 0,
       EngineError::Kind::DataCorrupted, ""},
      {"lz4 block declaring more than it holds", one_block(lz4_stored(good_block, good_len + 5), 3, 1), 0,
       EngineError::Kind::Io, "An IO error occurred: 'doc store block not completely decompressed, data corruption'"},
      {"lz4 block declaring less than it holds", one_block(lz4_stored(good_block, good_len - 5), 3, 1), 0,
       EngineError::Kind::Io, ""},
      {"lz4 block without its length", one_block({1, 2, 3}, 1, 1), 0, EngineError::Kind::Io, ""},
      {"lz4 garbage", one_block({40, 0, 0, 0, 0xF0, 0xFF, 0xFF, 1}, 1, 1), 0, EngineError::Kind::Io, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // QUORLIN_TRY returns an open failure from the lambda, so failures at open and at lookup both
    // end up in got.
    Result<SharedBytes> got = [&]() -> Result<SharedBytes> {
      StoreReader reader = QUORLIN_TRY(open_reader(c.body));
      return reader.get_document_bytes(c.doc);
    }();
    // If the read unexpectedly succeeded, the returned document is printed.
    ASSERT_FALSE(got.has_value()) << to_string(*got);
    EXPECT_EQ(got.error().kind(), c.kind) << got.error().to_string();
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().to_string(), c.text);
    }
  }
}

// The valid store's blocks, as byte ranges of its body.
std::vector<Checkpoint> blocks_of(const std::vector<uint8_t>& valid) {
  // The valid body's checkpoints give each block's doc range and byte range, so read_everything
  // can tell which docs a damaged byte may change.
  return testing::all_checkpoints(open_valid_reader(valid).skip_index());
}

// For a skip index of one layer: the body offsets of the doc-count VInt of
// each checkpoint, with the first doc of that checkpoint. Empty when the
// index has several layers, whose checkpoints above the bottom pin the doc
// ranges down.
std::vector<std::pair<std::pair<size_t, size_t>, uint32_t>> single_layer_doc_counts(
    const std::vector<uint8_t>& valid) {
  // The skip index runs from the offset stored 24 bytes from the end up to the 28-byte footer.
  const size_t index_start = load_u64_le(valid.data() + valid.size() - 24);
  const std::span<const uint8_t> index(valid.data() + index_start, valid.size() - 28 - index_start);
  std::span<const uint8_t> cursor = index;
  uint64_t value = 0;
  const auto next = [&] {
    EXPECT_TRUE(detail::decode_bounded_vint<64>(cursor, value));
    return value;
  };
  std::vector<std::pair<std::pair<size_t, size_t>, uint32_t>> out;
  // The first VInt is the layer count; any value other than 1 gives the empty result.
  if (next() != 1) return out;
  next();  // layer end
  const uint64_t count = next();
  // The layer header holds the checkpoint count, then the first doc and first byte; each
  // checkpoint then adds a doc count and a byte length.
  auto doc = static_cast<uint32_t>(next());
  next();  // first byte
  for (uint64_t i = 0; i < count; ++i) {
    // Offsets in the body before and after decoding the doc count give the byte range of that
    // VInt. For example, counts 6 and 6 from doc 0 give first docs 0 and 6.
    const size_t at = index_start + (index.size() - cursor.size());
    const auto num_docs = static_cast<uint32_t>(next());
    out.push_back({{at, index_start + (index.size() - cursor.size())}, doc});
    doc += num_docs;
    next();  // byte length
  }
  return out;
}

// Reads every document and the raw iteration of a damaged body (under ASan:
// nothing read outside the bytes). Each read gives an error or the
// document as written, but a document of a block holding a damaged byte
// (offsets `damaged`): the body has no checksum of its own, so a changed
// byte of document data reads back changed. Two more exemptions: a
// compressor id damaged into "none" makes LZ4 blocks read as plain ones,
// which end with their offsets and count as written; and for lookups, in a
// skip index of a single layer a changed doc count moves the doc ranges of
// the later blocks, and nothing else in the store records where they start.
void read_everything(std::vector<uint8_t> body, const std::vector<std::string>& docs,
                     const std::vector<Checkpoint>& blocks, const std::vector<size_t>& damaged,
                     const std::vector<std::pair<std::pair<size_t, size_t>, uint32_t>>& doc_counts) {
  // The compressor id sits 16 bytes from the end; the size check comes first, so a truncated body
  // never reads it.
  const size_t compressor_at = body.size() - 16;
  const bool read_as_none = body.size() >= 28 && body[compressor_at] == 0 &&
                            std::find(damaged.begin(), damaged.end(), compressor_at) != damaged.end();
  const auto may_differ = [&](uint32_t doc) {
    if (read_as_none) return true;
    for (const Checkpoint& block : blocks) {
      // Only the block whose doc range holds the doc is checked; damage in other blocks cannot
      // change it.
      if (doc < block.doc_start || doc >= block.doc_end) continue;
      return std::any_of(damaged.begin(), damaged.end(),
                         [&](size_t at) { return at >= block.byte_start && at < block.byte_end; });
    }
    return false;
  };
  const auto lookup_may_differ = [&](uint32_t doc) {
    for (const auto& [bytes, first_doc] : doc_counts) {
      const bool hit = std::any_of(damaged.begin(), damaged.end(),
                                   [&](size_t at) { return at >= bytes.first && at < bytes.second; });
      // Damage to the doc count of any checkpoint starting at or before this doc shifts the doc
      // ranges from there on.
      if (hit && doc >= first_doc) return true;
    }
    return may_differ(doc);
  };
  // A cache of two blocks makes the loop below also go through eviction.
  auto reader = open_reader(std::move(body), 2);
  if (!reader) return;
  // Reads five ids past the end; any of them that succeeds fails the assertion below.
  for (uint32_t doc = 0; doc < docs.size() + 5; ++doc) {
    auto bytes = reader->get_document_bytes(doc);
    if (!bytes || lookup_may_differ(doc)) continue;
    ASSERT_LT(doc, docs.size()) << "doc " << doc << " past the store was read";
    EXPECT_EQ(to_string(*bytes), docs[doc]) << "doc " << doc;
  }
  auto iter = reader->iter_raw(std::nullopt);
  if (!iter) return;
  // Without deletions the i-th item is doc i.
  for (uint32_t doc = 0; doc < 100; ++doc) {
    auto item = iter->next();
    if (!item) break;
    auto bytes = StoreReader::doc_iter_next(*item);
    if (!bytes || may_differ(doc)) continue;
    ASSERT_LT(doc, docs.size()) << "raw doc " << doc << " past the store was read";
    EXPECT_EQ(to_string(*bytes), docs[doc]) << "raw doc " << doc;
  }
}

TEST(StoreReader, EveryTruncationAndOverwriteIsHandled) {
  // Both compressors are checked, because damage to an LZ4 block reaches decompression while a
  // plain block is parsed directly.
  for (const Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    const std::vector<std::string> docs = numbered_documents(30);
    // 30 ten-byte documents in 100-byte blocks give five blocks of six.
    const std::vector<uint8_t> valid = write_store(docs, {compressor, 100, false});
    const std::vector<Checkpoint> blocks = blocks_of(valid);
    const auto doc_counts = single_layer_doc_counts(valid);
    // Every proper prefix of the body, from empty to one byte short.
    for (size_t len = 0; len < valid.size(); ++len) {
      SCOPED_TRACE(fmt::format("{} bytes of {}", len, valid.size()));
      read_everything({valid.begin(), valid.begin() + len}, docs, blocks, {}, doc_counts);
    }
    for (size_t at = 0; at < valid.size(); ++at) {
      // Four byte values per position: zero, one, high bit only and all bits.
      for (const uint8_t pattern : {0x00, 0x01, 0x80, 0xFF}) {
        std::vector<uint8_t> body = valid;
        body[at] = pattern;
        SCOPED_TRACE(fmt::format("byte {} of {} set to {}", at, valid.size(), pattern));
        read_everything(std::move(body), docs, blocks, {at}, doc_counts);
      }
    }
  }
}

TEST(StoreReader, RandomDamageNeverReadsOutOfBounds) {
  // A fixed seed keeps the damage the same across runs.
  std::mt19937_64 rng(17);
  for (const Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    const std::vector<std::string> docs = make_documents(80, 200);
    const std::vector<uint8_t> valid = write_store(docs, {compressor, 256, false});
    const std::vector<Checkpoint> blocks = blocks_of(valid);
    const auto doc_counts = single_layer_doc_counts(valid);
    // With several layers the upper checkpoints fix the doc ranges, so lookups are checked only
    // against block damage.
    EXPECT_TRUE(doc_counts.empty()) << "the random damage runs over a skip index of several layers";
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> body = valid;
      std::vector<size_t> damaged;
      // Between one and four bytes per round are set to random values; a position may repeat.
      for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips) {
        damaged.push_back(rng() % body.size());
        body[damaged.back()] = static_cast<uint8_t>(rng());
      }
      read_everything(std::move(body), docs, blocks, damaged, doc_counts);
    }
  }
}

}  // namespace
}  // namespace quorlin
