/*
 * Tests the document store writer by writing documents with each compressor (none or LZ4), inline
 * or on a dedicated thread, then reading them back through a store reader and comparing documents,
 * checkpoint ranges and raw block bytes. Most tests build stores with write_store or open_writer
 * and reopen them with open_valid_reader, all from the test support header; write_with_stack puts
 * a second store's blocks between documents through stack. A block flushes once its document bytes
 * plus eight per document pass the block size, and several tests pick document sizes so that the
 * expected checkpoints follow from that rule. Two test-only TerminatingWrite sinks record the
 * thread of each write or panic on purpose. A FaultyDirectory injects write and sync failures, so
 * the tests can follow how errors travel from the compressor thread back to store_bytes and close.
 */
#include "quorlin/store/store_writer.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/thread.h"
#include "quorlin/testing/faulty_directory.h"
#include "store_test_support.h"

namespace quorlin {
namespace {

using testing::all_checkpoints;
using testing::as_bytes;
using testing::craft_body;
using testing::file_bytes;
using testing::make_documents;
using testing::open_reader;
using testing::open_valid_reader;
using testing::open_writer;
using testing::raw_block;
using testing::setup_name;
using testing::StoreSetup;
using testing::to_string;
using testing::write_store;

// Builds the four setups (None and Lz4, each inline and threaded) with the same block size, so a
// test loops over every writer mode.
std::vector<StoreSetup> every_mode(uint64_t block_size) {
  std::vector<StoreSetup> setups;
  for (const Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    for (const bool thread : {false, true}) setups.push_back({compressor, block_size, thread});
  }
  return setups;
}

// Reads back every id in order and then checks that the first id past the end is rejected as
// InvalidArgument. A fatal ASSERT here returns only from this helper, not from the calling test.
void expect_documents(const StoreReader& reader, const std::vector<std::string>& docs) {
  for (uint32_t doc = 0; doc < docs.size(); ++doc) {
    auto bytes = reader.get_document_bytes(doc);
    ASSERT_TRUE(bytes.has_value()) << "doc " << doc << ": " << bytes.error().to_string();
    ASSERT_EQ(to_string(*bytes), docs[doc]) << "doc " << doc;
  }
  auto past = reader.get_document_bytes(static_cast<uint32_t>(docs.size()));
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind(), EngineError::Kind::InvalidArgument);
}

// Reduces the skip index to (doc_start, doc_end) pairs, so tests can compare block boundaries
// without the byte offsets, which depend on the compressor.
std::vector<std::pair<uint32_t, uint32_t>> doc_ranges(const StoreReader& reader) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const Checkpoint& c : all_checkpoints(reader.skip_index())) ranges.emplace_back(c.doc_start, c.doc_end);
  return ranges;
}

TEST(StoreWriter, EmptyStoreIsTwentyNineBytes) {
  for (const StoreSetup& setup : every_mode(16384)) {
    SCOPED_TRACE(setup_name(setup));
    // The expected bytes are a 14-byte prefix whose last byte is the compressor's enum value,
    // zero-padded to 29. With no documents, the output may differ between modes only in that byte.
    std::vector<uint8_t> expected = {0x80, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(setup.compressor)};
    expected.resize(29, 0);
    EXPECT_EQ(write_store({}, setup), expected);
  }
}

// Each case is written uncompressed with blocks of 16384. For example, two documents of 8184 bytes
// give 2 x 8184 + 2 x 8 = 16384, which is not past the size, so the block stays open. The third
// document pushes it over, giving {0, 3}.
TEST(StoreWriter, BlockFlushesWhenBytesPlusEightPerDocumentPassTheBlockSize) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
  };
  const Case cases[] = {
      {"three of 5456 flush on the third", {5456, 5456, 5456, 10}, {{0, 3}, {3, 4}}},
      {"two of 8184 reach the size exactly and stay open", {8184, 8184, 10, 10}, {{0, 3}, {3, 4}}},
      {"close right after a flush adds no block", {5456, 5456, 5456}, {{0, 3}}},
      {"a large document alone", {20000, 10}, {{0, 1}, {1, 2}}},
      {"a large document ends its block", {10, 20000, 10}, {{0, 2}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> docs;
    for (const size_t size : c.sizes) docs.emplace_back(size, 'x');
    const StoreReader reader = open_valid_reader(write_store(docs, {Compressor::None, 16384, false}));
    EXPECT_EQ(doc_ranges(reader), c.blocks);
    expect_documents(reader, docs);
  }
  // The three documents of 5456 bytes make a block of exactly 16384 bytes.
  const std::vector<std::string> docs(3, std::string(5456, 'y'));
  const StoreReader reader = open_valid_reader(write_store(docs, {Compressor::None, 16384, false}));
  // 3 x 5456 = 16368 document bytes; the other 16 bytes of the uncompressed block come on top of
  // the documents, and byte_end counts them too.
  EXPECT_EQ(all_checkpoints(reader.skip_index()), (std::vector<Checkpoint>{{0, 3, 0, 16384}}));
}

// Rebuilds each block with raw_block from the documents its checkpoint names and compares it with
// the stored bytes. Uncompressed blocks must match exactly. An LZ4 block must be a 4-byte
// little-endian uncompressed length followed by a raw LZ4 block that decodes to exactly those
// bytes.
TEST(StoreWriter, StoredBlocksHoldDocumentsOffsetsAndCount) {
  const std::vector<std::string> docs = make_documents(60, 300);
  for (const Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    SCOPED_TRACE(compressor_name(compressor));
    const StoreReader reader = open_valid_reader(write_store(docs, {compressor, 1024, false}));
    const std::vector<Checkpoint> checkpoints = all_checkpoints(reader.skip_index());
    // More than three checkpoints, so flushes in the middle of the store are also checked, not
    // just the final block.
    ASSERT_GT(checkpoints.size(), 3u);
    for (const Checkpoint& c : checkpoints) {
      const std::vector<uint8_t> expected = raw_block({docs.begin() + c.doc_start, docs.begin() + c.doc_end});
      const std::vector<uint8_t> stored = reader.data().read_bytes(c.byte_start, c.byte_end).value().to_vec();
      if (compressor == Compressor::None) {
        EXPECT_EQ(stored, expected);
        continue;
      }
      ASSERT_GE(stored.size(), 4u);
      EXPECT_EQ(load_u32_le(stored.data()), expected.size());
      std::vector<uint8_t> block(expected.size());
      // LZ4_decompress_safe returns the count of decoded bytes, or a negative value on damaged
      // input, so comparing it with the expected size catches both short and failed decoding.
      const int decoded =
          LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data() + 4), reinterpret_cast<char*>(block.data()),
                              static_cast<int>(stored.size() - 4), static_cast<int>(block.size()));
      EXPECT_EQ(decoded, static_cast<int>(expected.size()));
      EXPECT_EQ(block, expected);
    }
  }
}

TEST(StoreWriter, RoundTripsAcrossBlockBoundaries) {
  for (const uint64_t block_size : {16, 1024}) {
    // A block size of 16 forces a flush after almost every document, while 1024 mixes several
    // documents per block. Reader caches of 0, 1 and 100 blocks cover uncached, thrashing and
    // fully cached reads.
    const std::vector<std::string> docs = make_documents(400, block_size == 16 ? 40 : 3000, block_size);
    for (const StoreSetup& setup : every_mode(block_size)) {
      SCOPED_TRACE(setup_name(setup));
      for (const size_t cache : {0, 1, 100}) {
        const StoreReader reader = open_valid_reader(write_store(docs, setup), cache);
        expect_documents(reader, docs);
      }
    }
  }
}

TEST(StoreWriter, DocumentsOfOneRepeatedByteReadBack) {
  // Near the largest expansion a raw LZ4 block allows, which the reader
  // uses to cap a block's declared size.
  const std::vector<std::string> docs = {std::string(4 << 20, '\0'), std::string(1 << 20, 'a'), "x"};
  const std::vector<uint8_t> body = write_store(docs, {Compressor::Lz4, 16384, false});
  // (5u << 20) / 200 is 26214 bytes, so the roughly 5 MiB of input must shrink to under a
  // two-hundredth of its size.
  EXPECT_LT(body.size(), (5u << 20) / 200);
  expect_documents(open_valid_reader(body), docs);
}

TEST(StoreWriter, EmptyDocumentsKeepTheirIds) {
  // Blocks holding only documents of zero bytes still have documents.
  const std::vector<std::string> docs = {"", "", "", "a", "", ""};
  for (const StoreSetup& setup : every_mode(16)) {
    SCOPED_TRACE(setup_name(setup));
    const StoreReader reader = open_valid_reader(write_store(docs, setup));
    expect_documents(reader, docs);
    const StoreReader alone = open_valid_reader(write_store({""}, setup));
    expect_documents(alone, {""});
  }
}

TEST(StoreWriter, StoreWithAppendsIntoTheCurrentBlock) {
  RamDirectory dir;
  StoreWriter writer = open_writer(dir, "s.store", {Compressor::Lz4, 64, false});
  // Builds a store_with callback that appends `text` to the block the writer passes in, so the
  // document's bytes go straight into the current block.
  auto append = [](std::string text) {
    return [text](std::vector<uint8_t>& block) -> IoResult<void> {
      block.insert(block.end(), text.begin(), text.end());
      return {};
    };
  };
  // Appends a byte and then fails. The expected list has no "!" and "doc0" reads back unchanged,
  // so the writer must drop whatever a failed callback appended.
  auto fail_after_appending = [](std::vector<uint8_t>& block) -> IoResult<void> {
    block.push_back('!');
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "bad document"));
  };
  // A block size of 64 with these short documents makes several flushes happen while callbacks
  // append directly into the block.
  ASSERT_TRUE(writer.store_with(append("first")).has_value());
  ASSERT_TRUE(writer.store_bytes(as_bytes("second")).has_value());
  const auto failed = writer.store_with(fail_after_appending);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "bad document");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(writer.store_with(append("doc" + std::to_string(i))).has_value());
  ASSERT_TRUE(writer.close().has_value());

  std::vector<std::string> expected = {"first", "second"};
  for (int i = 0; i < 20; ++i) expected.push_back("doc" + std::to_string(i));
  expect_documents(open_valid_reader(file_bytes(dir, "s.store")), expected);
}

// Writes `docs[0..split)`, stacks a store of `stacked`, then writes the rest.
std::vector<uint8_t> write_with_stack(const std::vector<std::string>& docs, size_t split,
                                      const std::vector<std::string>& stacked, const StoreSetup& setup) {
  RamDirectory dir;
  StoreWriter writer = open_writer(dir, "s.store", setup);
  for (size_t i = 0; i < split; ++i) EXPECT_TRUE(writer.store_bytes(as_bytes(docs[i])).has_value());
  // The stacked store is written with the same setup, so its compressor matches the writer's, as
  // stack requires.
  EXPECT_TRUE(writer.stack(open_valid_reader(write_store(stacked, setup))).has_value());
  for (size_t i = split; i < docs.size(); ++i) EXPECT_TRUE(writer.store_bytes(as_bytes(docs[i])).has_value());
  EXPECT_TRUE(writer.close().has_value());
  return file_bytes(dir, "s.store");
}

// The threaded writer must produce byte-identical files to the inline one, both for plain writes
// and when a store is stacked after 120 documents.
TEST(StoreWriter, InlineAndThreadWriteTheSameBytes) {
  const std::vector<std::string> docs = make_documents(300, 2000, 9);
  const std::vector<std::string> stacked = make_documents(50, 2000, 10);
  for (const Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    SCOPED_TRACE(compressor_name(compressor));
    const std::vector<uint8_t> inline_bytes = write_store(docs, {compressor, 4096, false});
    EXPECT_EQ(write_store(docs, {compressor, 4096, true}), inline_bytes);
    EXPECT_EQ(write_with_stack(docs, 120, stacked, {compressor, 4096, true}),
              write_with_stack(docs, 120, stacked, {compressor, 4096, false}));
  }
}

TEST(StoreWriter, StackShiftsTheOtherStoresCheckpoints) {
  // Documents of 10 bytes in blocks of 170: 10 x 10 + 10 x 8 = 180 > 170
  // flushes after every tenth document.
  const std::vector<std::string> stacked(25, std::string(10, 's'));
  // Seven own documents give 7 x 10 + 7 x 8 = 126, which is not past 170, so they are still
  // unflushed when stack is called. The expected {0, 7} shows that stack closes that block before
  // copying the other store's blocks.
  for (const StoreSetup& setup : every_mode(170)) {
    SCOPED_TRACE(setup_name(setup));
    const StoreReader other = open_valid_reader(write_store(stacked, setup));
    const std::vector<Checkpoint> other_checkpoints = all_checkpoints(other.skip_index());
    ASSERT_EQ(doc_ranges(other), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 10}, {10, 20}, {20, 25}}));

    std::vector<std::string> docs(7, std::string(10, 'd'));
    const StoreReader reader = open_valid_reader(write_with_stack(docs, 7, stacked, setup));
    const std::vector<Checkpoint> checkpoints = all_checkpoints(reader.skip_index());
    ASSERT_EQ(doc_ranges(reader), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 7}, {7, 17}, {17, 27}, {27, 32}}));
    // The stacked blocks must follow the own block directly. Each byte range moves by the own
    // block's byte_end, and each doc range moves by 7.
    const uint64_t shift = checkpoints[0].byte_end;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(checkpoints[i + 1].byte_start, other_checkpoints[i].byte_start + shift);
      EXPECT_EQ(checkpoints[i + 1].byte_end, other_checkpoints[i].byte_end + shift);
    }
    docs.insert(docs.end(), stacked.begin(), stacked.end());
    expect_documents(reader, docs);
  }
}

TEST(StoreWriter, StacksTwoStoresBetweenDocuments) {
  const std::vector<std::string> first = make_documents(40, 700, 21);
  const std::vector<std::string> second = make_documents(33, 700, 22);
  const std::vector<std::string> own = make_documents(30, 700, 23);
  for (const StoreSetup& setup : every_mode(1024)) {
    SCOPED_TRACE(setup_name(setup));
    RamDirectory dir;
    StoreWriter writer = open_writer(dir, "s.store", setup);
    std::vector<std::string> expected;
    for (size_t i = 0; i < 10; ++i) {
      ASSERT_TRUE(writer.store_bytes(as_bytes(own[i])).has_value());
      expected.push_back(own[i]);
    }
    ASSERT_TRUE(writer.stack(open_valid_reader(write_store(first, setup))).has_value());
    ASSERT_TRUE(writer.stack(open_valid_reader(write_store(second, setup))).has_value());
    // Stacking a store with no documents must leave ids and blocks unchanged, so the own documents
    // continue right after the second store's.
    ASSERT_TRUE(writer.stack(open_valid_reader(write_store({}, setup))).has_value());
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    for (size_t i = 10; i < own.size(); ++i) {
      ASSERT_TRUE(writer.store_bytes(as_bytes(own[i])).has_value());
      expected.push_back(own[i]);
    }
    ASSERT_TRUE(writer.close().has_value());
    expect_documents(open_valid_reader(file_bytes(dir, "s.store")), expected);
  }
}

// Such a store no longer opens, so it never reaches the stacking.
TEST(StoreWriter, StackRefusesCheckpointsThatDoNotRunFromTheStart) {
  // Each case crafts a store body over one valid raw block holding two documents, with a
  // checkpoint list that breaks one rule. The writer already holds an unflushed document, and it
  // must still close normally after the reader is refused.
  const std::vector<uint8_t> block = raw_block({"abc", "de"});
  const auto len = static_cast<uint64_t>(block.size());
  struct Case {
    const char* name;
    std::vector<Checkpoint> checkpoints;
  };
  const Case cases[] = {
      {"first doc not 0", {{5, 7, 0, len}}},
      {"first byte not 0", {{0, 2, 1, len}}},
      {"blocks not covered to their end", {{0, 2, 0, len - 1}}},
      {"checkpoint past the blocks", {{0, 2, 0, len + 9}}},
      {"checkpoint without documents", {{0, 0, 0, len}}},
  };
  for (const bool thread : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (thread ? " thread" : " inline"));
      RamDirectory dir;
      StoreWriter writer = open_writer(dir, "s.store", {Compressor::None, 1024, thread});
      ASSERT_TRUE(writer.store_bytes(as_bytes("own")).has_value());
      // The open itself must fail with DataCorrupted, so a store like this can never be handed to
      // stack.
      const auto reader = open_reader(craft_body(block, c.checkpoints, 0));
      ASSERT_FALSE(reader.has_value());
      EXPECT_EQ(reader.error().kind(), EngineError::Kind::DataCorrupted) << reader.error().to_string();
      ASSERT_TRUE(writer.close().has_value());
    }
  }
}

TEST(StoreWriter, StackingAnotherCompressorIsABrokenInvariant) {
  RamDirectory dir;
  StoreWriter writer = open_writer(dir, "s.store", {Compressor::Lz4, 1024, false});
  // The writer compresses with Lz4 and the stacked store uses None. panic throws Panic, so the
  // mismatch is caught as an exception rather than ending the process.
  EXPECT_THROW((void)writer.stack(open_valid_reader(write_store({"a"}, {Compressor::None, 1024, false}))), Panic);
}

// Records the name of the thread of every write.
class ThreadRecordingWriter final : public TerminatingWrite {
 public:
  // The names vector is shared, so the test can still read it after the writer has taken ownership
  // of this sink.
  explicit ThreadRecordingWriter(std::shared_ptr<std::vector<std::string>> names) : names_(std::move(names)) {}
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    names_->emplace_back(current_thread_name());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  // Records its thread as well, so the final terminate issued by close is also checked to run on
  // the writing thread.
  IoResult<void> terminate() override {
    names_->emplace_back(current_thread_name());
    return {};
  }

 private:
  std::shared_ptr<std::vector<std::string>> names_;
};

// In threaded mode every write and the final terminate must run on the thread named
// "docstore-compressor-thread"; inline, they run on the test's own thread. The list cannot be
// empty, because close always ends with terminate.
TEST(StoreWriter, DedicatedModeWritesOnTheCompressorThread) {
  const std::vector<std::string> docs = make_documents(100, 500);
  for (const bool thread : {false, true}) {
    auto names = std::make_shared<std::vector<std::string>>();
    auto writer = StoreWriter::create(WriteHandle(std::make_unique<ThreadRecordingWriter>(names), 64), Compressor::Lz4,
                                      512, thread);
    ASSERT_TRUE(writer.has_value());
    for (const std::string& doc : docs) ASSERT_TRUE(writer->store_bytes(as_bytes(doc)).has_value());
    ASSERT_TRUE(writer->close().has_value());
    ASSERT_FALSE(names->empty());
    const std::string expected = thread ? "docstore-compressor-thread" : std::string(current_thread_name());
    for (const std::string& name : *names) EXPECT_EQ(name, expected);
  }
}

TEST(StoreWriter, WriteFailureSurfacesOnTheNextDocumentsThenTheThreadIsGone) {
  // Documents of 3000 bytes fill the file buffer (8192 bytes) within a few
  // blocks; the first write that reaches the file fails.
  const std::vector<std::string> docs(200, std::string(3000, 'z'));
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "thread" : "inline");
    const RamDirectory ram;
    const FaultyDirectory dir = FaultyDirectory::over(ram);
    // Fails the first write that reaches the file.
    dir.fail_nth(FaultOp::Write, 1);
    auto handle = dir.open_write("s.store");
    ASSERT_TRUE(handle.has_value());
    auto writer = StoreWriter::create(std::move(*handle), Compressor::None, 1024, thread);
    ASSERT_TRUE(writer.has_value());
    std::optional<IoError> store_error;
    // Stops at the first failed store_bytes. In threaded mode the error surfaces on a later call
    // than the block that hit it, because blocks are written asynchronously.
    for (const std::string& doc : docs) {
      auto stored = writer->store_bytes(as_bytes(doc));
      if (!stored) {
        store_error = stored.error();
        break;
      }
    }
    ASSERT_TRUE(store_error.has_value());
    EXPECT_EQ(store_error->raw_os_error(), std::optional<int>(5)) << store_error->to_string();
    // Once the thread's error has been reported, the thread has been joined. A later close
    // therefore returns "Thread already joined." instead of the I/O error again. Inline mode does
    // not call close here; the writer is simply dropped.
    if (thread) {
      const IoResult<void> closed = writer->close();
      ASSERT_FALSE(closed.has_value());
      EXPECT_EQ(closed.error().to_string(), "Thread already joined.");
    }
  }
}

TEST(StoreWriter, ThreadErrorAtCloseIsReturnedByClose) {
  const RamDirectory ram;
  const FaultyDirectory dir = FaultyDirectory::over(ram);
  dir.fail_nth(FaultOp::Sync, 1);  // the terminate at the end of close
  auto handle = dir.open_write("s.store");
  ASSERT_TRUE(handle.has_value());
  auto writer = StoreWriter::create(std::move(*handle), Compressor::Lz4, 1024, true);
  ASSERT_TRUE(writer.has_value());
  // Every store succeeds, because the injected failure only hits the sync at the end of close.
  for (const std::string& doc : make_documents(50, 300)) ASSERT_TRUE(writer->store_bytes(as_bytes(doc)).has_value());
  const IoResult<void> closed = writer->close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().raw_os_error(), std::optional<int>(5));
}

// Stops on a broken invariant at its first write or at terminate.
class PanickingWriter final : public TerminatingWrite {
 public:
  explicit PanickingWriter(bool at_write) : at_write_(at_write) {}
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    // With at_write_ set, the first block the compressor thread writes panics.
    if (at_write_) panic("writer broke");
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  // Panics on every call, so when writes succeed the panic comes at close.
  IoResult<void> terminate() override { panic("writer broke"); }

 private:
  bool at_write_;
};

// A panic on the compressor thread becomes an error of the writer's next
// call, not a crash of the process; the thread is joined once.
TEST(StoreWriter, PanicOnTheCompressorThreadIsReported) {
  // Lz4 with blocks of 256 and 200 documents makes block writes happen long before close, so the
  // at_write case fails during the stores.
  for (const bool at_write : {true, false}) {
    SCOPED_TRACE(at_write ? "at a block write" : "at close");
    auto writer = StoreWriter::create(WriteHandle(std::make_unique<PanickingWriter>(at_write), 64), Compressor::Lz4,
                                      256, true);
    ASSERT_TRUE(writer.has_value());
    std::optional<IoError> store_error;
    for (const std::string& doc : make_documents(200, 300)) {
      auto stored = writer->store_bytes(as_bytes(doc));
      if (!stored) {
        store_error = stored.error();
        break;
      }
    }
    const IoResult<void> closed = writer->close();
    ASSERT_FALSE(closed.has_value());
    // The panic is reported once, as "Compressing thread panicked.", by whichever call first meets
    // it. Every later call gets "Thread already joined."
    if (at_write) {
      ASSERT_TRUE(store_error.has_value());
      EXPECT_EQ(store_error->to_string(), "Compressing thread panicked.");
      EXPECT_EQ(closed.error().to_string(), "Thread already joined.");
    } else {
      EXPECT_FALSE(store_error.has_value());
      EXPECT_EQ(closed.error().to_string(), "Compressing thread panicked.");
    }
  }
}

TEST(StoreWriter, DroppingAThreadedWriterWaitsForItsThread) {
  RamDirectory dir;
  {
    StoreWriter writer = open_writer(dir, "s.store", {Compressor::Lz4, 256, true});
    // The writer leaves scope without close. Its destruction must join the thread, so the file is
    // readable straight after.
    for (const std::string& doc : make_documents(100, 300)) ASSERT_TRUE(writer.store_bytes(as_bytes(doc)).has_value());
  }
  // The thread has drained the channel and finished the file before the
  // drop returned; the documents of the unflushed block are gone.
  const StoreReader reader = open_valid_reader(file_bytes(dir, "s.store"));
  const std::vector<Checkpoint> checkpoints = all_checkpoints(reader.skip_index());
  ASSERT_FALSE(checkpoints.empty());
  // Flushed blocks must be in the file, but the block still open at the drop is not written, so
  // the last stored doc_end stays below 100.
  EXPECT_LT(checkpoints.back().doc_end, 100u);
}

}  // namespace
}  // namespace quorlin
