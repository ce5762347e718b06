// Damaged postings records: every reader result is either an error or a
// cursor that ends, never a read outside the record (run under ASan).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "postings_fixture.h"
#include "quorlin/common/binary.h"

namespace quorlin {
namespace {

using Bytes = std::vector<uint8_t>;

// A 300-document term of a WithFreqs field: skip length 0x90, two 8-byte
// entries at 1 and 9, the packed blocks, then 44 tail docs and frequencies.
struct Record {
  Bytes bytes;
  std::vector<test::ModelDoc> docs;
};

Record base_record() {
  test::SegmentFiles files;
  Record record;
  record.docs = test::random_docs(300, 99);
  files.write({{Field(1), {{"a", record.docs, true}}, std::nullopt, 0}});
  record.bytes = files.record_bytes(Field(1), "a");
  return record;
}

Result<BlockSegmentPostings> open_bytes(const Bytes& bytes, uint32_t doc_freq = 300, uint64_t start = 0,
                                        std::optional<uint64_t> end = std::nullopt) {
  const TermInfo info{doc_freq, {start, end.value_or(bytes.size())}, {0, 0}};
  return BlockSegmentPostings::open(info, FileSlice(SharedBytes::from_vec(bytes)), IndexRecordOption::WithFreqs,
                                    IndexRecordOption::WithFreqs);
}

// A 128-document record (5-byte skip entry, so read without frequencies) of
// one block at width 32 whose deltas wrap past 2^32: docs 5, 3, 4, ..., 129
// end on the entry's last doc although they run backwards.
Bytes wrapping_block() {
  Bytes b = {0x85};
  append_u32_le(b, 129);
  b.push_back(0x40 | 32);
  append_u32_le(b, 5);
  append_u32_le(b, 0xFFFFFFFDu);
  for (int i = 2; i < 128; ++i) append_u32_le(b, 0);
  return b;
}

// Walks the cursor to its end through advances and seeks; returns the docs seen.
std::vector<DocId> walk(BlockSegmentPostings block) {
  SegmentPostings postings(std::move(block), std::nullopt);
  std::vector<DocId> seen;
  std::vector<uint32_t> positions;
  for (int steps = 0; postings.doc() != TERMINATED; ++steps) {
    if (steps > 1000) {
      ADD_FAILURE() << "cursor does not end";
      break;
    }
    seen.push_back(postings.doc());
    (void)postings.term_freq();
    postings.positions(positions);
    if (steps % 50 == 7) {
      const DocId target = postings.doc() + 100;
      // A seek that stops below its target gives conjunctions false matches.
      if (postings.seek(target) < target) {
        ADD_FAILURE() << "seek stopped below its target " << target;
        break;
      }
    } else {
      postings.advance();
    }
  }
  return seen;
}

TEST(PostingsDamage, OpenRefusesDamage) {
  const Record record = base_record();
  ASSERT_EQ(record.bytes[0], 0x90);
  ASSERT_TRUE(open_bytes(record.bytes).has_value());
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    uint32_t doc_freq = 300;
    std::optional<uint64_t> end = std::nullopt;
    uint64_t start = 0;
  };
  const Case cases[] = {
      {"range past the data", [](Bytes&) {}, 300, 100000},
      {"range ending before it starts", [](Bytes&) {}, 300, 3, 5},
      {"skip length cut short", [](Bytes& b) { b.resize(1); b[0] = 0x10; }},
      {"skip length past the data", [](Bytes& b) { b.resize(10); }},
      {"skip data shorter than its entries", [](Bytes& b) { b[0] = 0x83; }},
      {"more documents than skip entries", [](Bytes&) {}, 1000},
      {"doc width over 32", [](Bytes& b) { b[5] = 0x40 | 33; }},
      {"frequency width over 32", [](Bytes& b) { b[6] = 40; }},
      {"last doc unlike the block", [](Bytes& b) { store_u32_le(b.data() + 1, load_u32_le(b.data() + 1) + 1); }},
      {"last doc at the sentinel", [](Bytes& b) { store_u32_le(b.data() + 1, TERMINATED); }},
      {"first block cut short", [](Bytes& b) { b.resize(30); }},
      {"short tail of a small term", [](Bytes& b) { b = {0x05, 0x01}; }, 2},
      {"tail doc at the sentinel", [](Bytes& b) { b = {0x7F, 0x7F, 0x7F, 0x7F, 0x87}; }, 1},
      {"docs running backwards inside a block", [](Bytes& b) { b = wrapping_block(); }, 128},
  };
  for (const Case& c : cases) {
    Bytes bytes = record.bytes;
    c.damage(bytes);
    auto postings = open_bytes(bytes, c.doc_freq, c.start, c.end);
    ASSERT_FALSE(postings.has_value()) << c.name;
    EXPECT_TRUE(postings.error().kind() == EngineError::Kind::DataCorrupted ||
                postings.error().kind() == EngineError::Kind::Io)
        << c.name;
  }
}

// The ordering check of wide blocks must pass what the writer wrote: doc
// gaps of 2^24 + 1 and more give deltas of 25 to 31 bits.
TEST(PostingsDamage, WideButOrderedBlocksRead) {
  const DocId wide = (DocId{1} << 24) + 1;
  struct Case {
    const char* name;
    std::vector<DocId> docs;
  };
  std::vector<Case> cases(3);
  cases[0].name = "first block of 25-bit gaps";
  for (DocId i = 0; i < 128; ++i) cases[0].docs.push_back(3 + i * wide);
  cases[1].name = "second block after one 30-bit jump";
  for (DocId i = 0; i < 266; ++i) cases[1].docs.push_back(i < 128 ? i : (DocId{1} << 30) + i);
  cases[2].name = "block ending just below the sentinel";
  for (DocId i = 0; i < 128; ++i) cases[2].docs.push_back(TERMINATED - 128 + i);
  for (const Case& c : cases) {
    std::vector<test::ModelDoc> docs;
    for (DocId doc : c.docs) docs.push_back({doc, 1, {0}});
    test::SegmentFiles files;
    files.write({{Field(1), {{"a", docs, true}}, std::nullopt, 0}});
    auto postings = files.open(Field(1), "a", IndexRecordOption::WithFreqs);
    ASSERT_TRUE(postings.has_value()) << c.name;
    for (DocId doc : c.docs) {
      ASSERT_EQ(postings->doc(), doc) << c.name;
      postings->advance();
    }
    EXPECT_EQ(postings->doc(), TERMINATED) << c.name;
    EXPECT_FALSE(postings->block_postings().is_corrupted()) << c.name;
  }
}

TEST(PostingsDamage, LaterBlockDamageEndsTheCursor) {
  const Record record = base_record();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    size_t docs_before;
  };
  const Case cases[] = {
      {"second doc width over 32", [](Bytes& b) { b[13] = 0x40 | 40; }, 128},
      {"second frequency width over 32", [](Bytes& b) { b[14] = 33; }, 128},
      {"tail cut inside its doc deltas", [](Bytes& b) { b.resize(b.size() - 44 - 10); }, 256},
  };
  for (const Case& c : cases) {
    Bytes bytes = record.bytes;
    c.damage(bytes);
    auto block = open_bytes(bytes);
    ASSERT_TRUE(block.has_value()) << c.name;
    SegmentPostings postings(std::move(*block), std::nullopt);
    for (size_t i = 0; i < c.docs_before; ++i) {
      ASSERT_EQ(postings.doc(), record.docs[i].doc) << c.name;
      postings.advance();
    }
    EXPECT_EQ(postings.doc(), TERMINATED) << c.name;
    EXPECT_TRUE(postings.block_postings().is_corrupted()) << c.name;
    EXPECT_EQ(postings.advance(), TERMINATED) << c.name;
  }
}

// Every doc of the cursor by advances, and whether it ended on damage.
std::pair<std::vector<DocId>, bool> all_docs(BlockSegmentPostings block) {
  SegmentPostings postings(std::move(block), std::nullopt);
  std::vector<DocId> docs;
  for (DocId doc = postings.doc(); doc != TERMINATED && docs.size() <= 1000; doc = postings.advance()) {
    docs.push_back(doc);
  }
  return {docs, postings.is_corrupted()};
}

std::vector<DocId> doc_ids(const std::vector<test::ModelDoc>& docs) {
  std::vector<DocId> ids;
  for (const test::ModelDoc& doc : docs) ids.push_back(doc.doc);
  return ids;
}

// A cut record gives an error, or its docs up to the cut with the cursor
// marked damaged, or (cut among the tail's frequencies) all of its docs.
TEST(PostingsDamage, EveryTruncationIsSafe) {
  const Record record = base_record();
  const std::vector<DocId> original = doc_ids(record.docs);
  for (size_t len = 0; len <= record.bytes.size(); ++len) {
    SCOPED_TRACE(len);
    auto block = open_bytes(record.bytes, 300, 0, len);
    if (!block.has_value()) continue;
    walk(*block);
    const auto [docs, corrupted] = all_docs(std::move(*block));
    if (docs == original) continue;
    EXPECT_TRUE(corrupted);
    ASSERT_LT(docs.size(), original.size());
    EXPECT_TRUE(std::equal(docs.begin(), docs.end(), original.begin()));
  }
}

// Postings carry no checksum, so overwritten bytes may read as other docs;
// what must hold is what the searches rely on: an error (at open, at the
// max_doc check, or a cursor marked damaged), or exactly doc_freq docs,
// strictly increasing and below max_doc, the original ones when only
// frequency bytes were hit.
TEST(PostingsDamage, RandomOverwritesAreSafe) {
  const Record record = base_record();
  const DocId max_doc = record.docs.back().doc + 1;
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    Bytes bytes = record.bytes;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
      // Damage the skip data and first block more often: they steer every read.
      const size_t at = rng() % 2 ? rng() % 40 : rng() % bytes.size();
      bytes[at] = static_cast<uint8_t>(rng());
    }
    auto block = open_bytes(bytes);
    if (!block.has_value()) continue;
    walk(*block);
    if (!block->check_docs_below(max_doc)) continue;
    const auto [docs, corrupted] = all_docs(std::move(*block));
    if (corrupted) continue;
    ASSERT_EQ(docs.size(), 300u) << "round " << round;
    for (size_t i = 0; i < docs.size(); ++i) {
      ASSERT_LT(docs[i], max_doc) << "round " << round;
      if (i > 0) {
        ASSERT_GT(docs[i], docs[i - 1]) << "round " << round;
      }
    }
  }
}

// The max_doc check finds a doc id at or past max_doc wherever it lies (a
// skip entry, the loaded first block, the tail after packed blocks) before
// any block but the first is decoded.
TEST(PostingsDamage, DocIdsPastMaxDocAreFoundAtTheCheck) {
  const Record record = base_record();
  const DocId max_doc = record.docs.back().doc + 1;
  struct Case {
    const char* name;
    DocId limit;
    bool ok;
  };
  const Case cases[] = {
      {"all below", max_doc, true},
      {"last tail doc at the limit", max_doc - 1, false},
      {"second block past the limit", record.docs[200].doc, false},
      {"first block past the limit", record.docs[5].doc, false},
  };
  for (const Case& c : cases) {
    auto block = open_bytes(record.bytes);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->check_docs_below(c.limit), c.ok) << c.name;
    EXPECT_EQ(block->is_corrupted(), !c.ok) << c.name;
  }
  // A small term: its only block is the tail, already loaded.
  test::SegmentFiles files;
  files.write({{Field(1), {{"a", {{3, 1, {0}}, {9, 1, {0}}}, true}}, std::nullopt, 0}});
  auto small = files.open(Field(1), "a", IndexRecordOption::WithFreqs);
  ASSERT_TRUE(small.has_value());
  EXPECT_FALSE(small->block_postings().check_docs_below(9));
  EXPECT_EQ(small->doc(), TERMINATED);
}

TEST(PostingsDamage, DamagedPositionsAreSafe) {
  test::SegmentFiles files;
  const auto docs = test::random_docs(300, 11);
  files.write({{Field(2), {{"a", docs, true}}, std::nullopt, 0}});
  const TermInfo info = files.term_info(Field(2), "a");
  const Bytes postings = files.postings_data(Field(2)).read_all()->to_vec();
  const Bytes positions = files.positions_data(Field(2)).read_all()->to_vec();
  const FileSlice postings_slice(SharedBytes::from_vec(postings));

  TermInfo past = info;
  past.positions_range.end = positions.size() + 1;
  EXPECT_FALSE(open_postings_for_term(past, postings_slice, FileSlice(SharedBytes::from_vec(positions)),
                                      IndexRecordOption::WithFreqsAndPositions,
                                      IndexRecordOption::WithFreqsAndPositions)
                   .has_value());

  std::mt19937 rng(3);
  std::vector<uint32_t> out;
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = positions;
    damaged[rng() % std::min<size_t>(damaged.size(), 30)] = static_cast<uint8_t>(rng());
    if (round % 3 == 0) damaged.resize(rng() % damaged.size());
    TermInfo cut = info;
    cut.positions_range.end = std::min<uint64_t>(cut.positions_range.end, damaged.size());
    auto cursor = open_postings_for_term(cut, postings_slice, FileSlice(SharedBytes::from_vec(damaged)),
                                         IndexRecordOption::WithFreqsAndPositions,
                                         IndexRecordOption::WithFreqsAndPositions);
    if (!cursor.has_value()) continue;
    for (; cursor->doc() != TERMINATED; cursor->advance()) cursor->positions(out);
  }
}

}  // namespace
}  // namespace quorlin
