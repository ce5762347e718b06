// Helpers shared by the document store tests: document generators, stores
// written into memory, and hand-made store bodies for damage tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/index/index_settings.h"
#include "quorlin/store/skip_index_builder.h"
#include "quorlin/store/store_reader.h"
#include "quorlin/store/store_writer.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin::testing {

// The writer settings that tests vary: compressor, block size in bytes, and whether compression
// runs on a dedicated thread.
struct StoreSetup {
  Compressor compressor = Compressor::Lz4;
  uint64_t block_size = 16384;
  bool dedicated_thread = false;
};

// A readable label such as compressor/16384/inline, for parameterised test names.
inline std::string setup_name(const StoreSetup& setup) {
  return std::string(compressor_name(setup.compressor)) + "/" + std::to_string(setup.block_size) +
         (setup.dedicated_thread ? "/thread" : "/inline");
}

inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string to_string(const SharedBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.len()};
}

// `count` documents of 0 to max_len bytes of word-like, compressible text.
inline std::vector<std::string> make_documents(size_t count, size_t max_len, uint64_t seed = 3) {
  static const char* const kWords[] = {"store ", "block ", "quorlin ", "a ", "document ", "zebra\n", "\x01\x02 "};
  std::mt19937_64 rng(seed);
  std::vector<std::string> docs;
  for (size_t i = 0; i < count; ++i) {
    const size_t len = rng() % (max_len + 1);
    std::string doc;
    while (doc.size() < len) doc += kWords[rng() % std::size(kWords)];
    doc.resize(len);
    docs.push_back(std::move(doc));
  }
  return docs;
}

// Failures are recorded as test failures but still dereferenced, so callers rely on the directory
// and the settings being valid.
inline StoreWriter open_writer(const RamDirectory& dir, const std::string& name, const StoreSetup& setup) {
  auto handle = dir.open_write(name);
  EXPECT_TRUE(handle.has_value());
  auto writer = StoreWriter::create(std::move(*handle), setup.compressor, setup.block_size, setup.dedicated_thread);
  EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
  return std::move(*writer);
}

inline std::vector<uint8_t> file_bytes(const RamDirectory& dir, const std::string& name) {
  auto bytes = dir.atomic_read(name);
  EXPECT_TRUE(bytes.has_value());
  // Returns empty bytes when the file cannot be read, after the expectation has failed.
  return bytes.value_or(std::vector<uint8_t>{});
}

// The body of a store holding `docs`.
inline std::vector<uint8_t> write_store(const std::vector<std::string>& docs, const StoreSetup& setup) {
  RamDirectory dir;
  StoreWriter writer = open_writer(dir, "s.store", setup);
  for (const std::string& doc : docs) {
    auto stored = writer.store_bytes(as_bytes(doc));
    EXPECT_TRUE(stored.has_value()) << stored.error().to_string();
  }
  auto closed = writer.close();
  EXPECT_TRUE(closed.has_value()) << closed.error().to_string();
  return file_bytes(dir, "s.store");
}

// The body is wrapped as a FileSlice over shared bytes; the cache holds up to cache_num_blocks
// decompressed blocks, 100 by default.
inline Result<StoreReader> open_reader(std::vector<uint8_t> body, size_t cache_num_blocks = 100) {
  return StoreReader::open(FileSlice(SharedBytes::from_vec(std::move(body))), cache_num_blocks);
}

inline StoreReader open_valid_reader(std::vector<uint8_t> body, size_t cache_num_blocks = 100) {
  auto reader = open_reader(std::move(body), cache_num_blocks);
  EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
  return std::move(*reader);
}

// Walks the skip index's checkpoint cursor until it yields nothing or fails; a failure is recorded
// and the checkpoints read so far are returned.
inline std::vector<Checkpoint> all_checkpoints(const SkipIndex& skip_index) {
  std::vector<Checkpoint> out;
  LayerCursor cursor = skip_index.checkpoints();
  while (true) {
    auto next = cursor.next();
    EXPECT_TRUE(next.has_value()) << next.error().to_string();
    if (!next || !*next) return out;
    out.push_back(**next);
  }
}

// A block before compression holding `docs`.
inline std::vector<uint8_t> raw_block(const std::vector<std::string>& docs) {
  std::vector<uint8_t> block;
  std::vector<uint32_t> starts;
  for (const std::string& doc : docs) {
    starts.push_back(static_cast<uint32_t>(block.size()));
    block.insert(block.end(), doc.begin(), doc.end());
  }
  for (const uint32_t start : starts) append_u32_le(block, start);
  append_u32_le(block, static_cast<uint32_t>(starts.size()));
  return block;
}

// A store body made by hand: `data` as the blocks, a skip index over
// `checkpoints` (which need not describe `data`), and the footer.
inline std::vector<uint8_t> craft_body(std::vector<uint8_t> data, const std::vector<Checkpoint>& checkpoints,
                                       uint8_t compressor_id, uint32_t version = 1) {
  // The builder receives the checkpoints exactly as given, so tests can describe blocks that do
  // not exist or do not match.
  SkipIndexBuilder builder;
  for (const Checkpoint& c : checkpoints) builder.insert(c);
  std::vector<uint8_t> body = std::move(data);
  // The skip index begins right after the data, and the footer records that offset.
  const uint64_t skip_index_offset = body.size();
  builder.write(body);
  append_u32_le(body, version);
  append_u64_le(body, skip_index_offset);
  body.push_back(compressor_id);
  // The 28-byte footer: a u32 version, a u64 skip index offset, a compressor id byte, then 15 zero
  // bytes.
  body.resize(body.size() + 15, 0);
  return body;
}

}  // namespace quorlin::testing
