/*
 * Checks the segment postings cursor against plain models of what was written. The SegmentFiles
 * fixture writes lists of ModelTerm per field, and the tests reopen each term with a requested
 * record option. They then walk, seek, copy, buffer and count the cursor, checking each doc, term
 * frequency and position list against the model. The record option a cursor actually reads is the
 * lower of the one the field was written with and the one requested, and the expected frequencies
 * and positions are derived from that. Several tests pick list lengths around 128 so that full
 * blocks, block edges and a short tail are all exercised.
 */
#include "quorlin/postings/segment_postings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "postings_fixture.h"

namespace quorlin {
namespace {

using test::ModelDoc;
using test::ModelTerm;
using test::SegmentFiles;

constexpr IndexRecordOption kOptions[] = {IndexRecordOption::Basic, IndexRecordOption::WithFreqs,
                                          IndexRecordOption::WithFreqsAndPositions};

// What a cursor reading `term` with `effective` must give for `doc`.
uint32_t expected_freq(const ModelTerm& term, const ModelDoc& doc, IndexRecordOption effective) {
  // Frequencies come back as 1 unless both the read option carries them and the term was written
  // with them, so a "u" term read WithFreqs still yields 1.
  return effective != IndexRecordOption::Basic && term.record_term_freq ? doc.term_freq : 1;
}

// Expects a cursor still on term.docs[0] and consumes it; after the last model doc it requires
// doc() to be TERMINATED and advance to stay there on repeated calls.
void check_walk(SegmentPostings& postings, const ModelTerm& term, IndexRecordOption effective, const char* what) {
  std::vector<uint32_t> positions;
  for (const ModelDoc& doc : term.docs) {
    ASSERT_EQ(postings.doc(), doc.doc) << what;
    ASSERT_EQ(postings.term_freq(), expected_freq(term, doc, effective)) << what << " doc " << doc.doc;
    // Called for every doc whatever the option; when positions are not read it must leave the
    // vector empty rather than keep the previous doc's positions.
    postings.positions(positions);
    if (effective == IndexRecordOption::WithFreqsAndPositions) {
      ASSERT_EQ(positions, doc.positions) << what << " doc " << doc.doc;
    } else {
      ASSERT_TRUE(positions.empty());
    }
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), TERMINATED) << what;
  EXPECT_EQ(postings.advance(), TERMINATED) << what;
  EXPECT_EQ(postings.advance(), TERMINATED) << what;
}

TEST(SegmentPostings, RoundTripsEveryLengthAndRecordOption) {
  // 127, 128 and 129 straddle one block of 128 docs, 256 is exactly two blocks and 300 adds a tail
  // of 44.
  const size_t lengths[] = {1, 127, 128, 129, 256, 300};
  SegmentFiles files;
  std::vector<SegmentFiles::FieldInput> inputs;
  uint32_t seed = 1;
  for (uint32_t field = 0; field < 3; ++field) {
    SegmentFiles::FieldInput input{Field(field), {}, test::random_fieldnorms(4000, field), 9000};
    for (size_t n : lengths) {
      // The seed grows with each term, so no two terms share a doc list.
      input.terms.push_back({fmt::format("t{}", 1000 + n), test::random_docs(n, seed++), true});
      // A term without frequencies (JSON leaves that are not text, which never
      // have positions), and a term starting past doc 0.
      if (field < 2) input.terms.push_back({fmt::format("u{}", 1000 + n), test::random_docs(n, seed++), false});
      input.terms.push_back({fmt::format("v{}", 1000 + n), test::random_docs(n, seed++, 17, 3), true});
    }
    // Terms were pushed grouped by length ("u1001" before "t1127"), so they are put into key order
    // before writing.
    std::sort(input.terms.begin(), input.terms.end(),
              [](const ModelTerm& a, const ModelTerm& b) { return a.key < b.key; });
    inputs.push_back(std::move(input));
  }
  files.write(inputs);

  for (const auto& input : inputs) {
    for (const ModelTerm& term : input.terms) {
      for (IndexRecordOption requested : kOptions) {
        // For example, a field written WithFreqs and requested WithFreqsAndPositions reads
        // WithFreqs, so check_walk expects empty positions.
        const IndexRecordOption effective = std::min(files.record_option(input.field), requested);
        auto postings = files.open(input.field, term.key, requested);
        ASSERT_TRUE(postings.has_value()) << postings.error().to_string();
        EXPECT_EQ(postings->size_hint(), term.docs.size());
        const std::string what = term.key + " field " + std::to_string(input.field.field_id()) + " requested " +
                                 std::string(debug_name(requested));
        check_walk(*postings, term, effective, what.c_str());
      }
    }
  }
}

// The same term list goes into three fields, each read with a different option, and random
// increasing targets are checked against a lower_bound over the model.
TEST(SegmentPostings, SeeksAgainstModel) {
  SegmentFiles files;
  std::vector<ModelTerm> terms;
  for (size_t n : {1u, 127u, 128u, 129u, 256u, 300u, 1000u}) {
    terms.push_back({fmt::format("s{}", 10000 + n), test::random_docs(n, static_cast<uint32_t>(n)), true});
  }
  std::vector<SegmentFiles::FieldInput> inputs;
  for (uint32_t field = 0; field < 3; ++field) {
    inputs.push_back({Field(field), terms, test::random_fieldnorms(20000, 3), 50000});
  }
  files.write(inputs);

  // A fixed seed keeps the target sequence reproducible.
  std::mt19937 rng(42);
  for (uint32_t field = 0; field < 3; ++field) {
    const IndexRecordOption option = kOptions[field];
    for (const ModelTerm& term : terms) {
      for (int round = 0; round < 12; ++round) {
        auto postings = files.open(Field(field), term.key, option);
        ASSERT_TRUE(postings.has_value());
        DocId target = 0;
        std::vector<uint32_t> positions;
        while (true) {
          // Rounds 0–5 step by less than 40, so consecutive targets stay within a block; rounds
          // 6–11 step by up to 699, jumping several blocks. A step of 0 is possible.
          target += rng() % (round < 6 ? 40 : 700);
          // The first model doc at or above the target is what seek must land on.
          const auto it = std::lower_bound(term.docs.begin(), term.docs.end(), target,
                                           [](const ModelDoc& d, DocId t) { return d.doc < t; });
          const DocId current = postings->doc();
          const DocId got = postings->seek(target);
          // Once the cursor is already at or past the target, seek must return the current doc
          // unchanged, and more steps are added until the target passes it.
          if (current >= target) {
            ASSERT_EQ(got, current);  // never moves back
            continue;
          }
          // No model doc is at or above the target, so the cursor must report TERMINATED and the
          // round ends.
          if (it == term.docs.end()) {
            ASSERT_EQ(got, TERMINATED);
            break;
          }
          ASSERT_EQ(got, it->doc) << term.key << " target " << target;
          ASSERT_EQ(postings->term_freq(), expected_freq(term, *it, option));
          postings->positions(positions);
          if (option == IndexRecordOption::WithFreqsAndPositions) {
            ASSERT_EQ(positions, it->positions);
          }
        }
      }
    }
  }
}

TEST(SegmentPostings, SeekEdges) {
  SegmentFiles files;
  const ModelTerm term{"a", test::random_docs(300, 5, 10), true};
  files.write({{Field(1), {term}, std::nullopt, 0}});
  auto postings = files.open(Field(1), "a", IndexRecordOption::WithFreqs);
  ASSERT_TRUE(postings.has_value());
  EXPECT_EQ(postings->doc(), 10u);
  EXPECT_EQ(postings->seek(3), 10u);  // below the current doc: stays
  EXPECT_EQ(postings->seek(term.docs[200].doc), term.docs[200].doc);
  // A target behind the current doc (index 100 while on 200) leaves the cursor where it is.
  EXPECT_EQ(postings->seek(term.docs[100].doc), term.docs[200].doc);
  EXPECT_EQ(postings->seek(term.docs[299].doc), term.docs[299].doc);
  // Seeking TERMINATED itself ends the cursor, and advance afterwards stays there.
  EXPECT_EQ(postings->seek(TERMINATED), TERMINATED);
  EXPECT_EQ(postings->advance(), TERMINATED);
}

TEST(SegmentPostings, BlockSeekMovesOnlyTheSkipReader) {
  SegmentFiles files;
  const ModelTerm term{"a", test::random_docs(1000, 8), true};
  files.write({{Field(1), {term}, test::random_fieldnorms(10000, 1), 10000}});
  auto block = open_block_postings_for_term(files.term_info(Field(1), "a"), files.postings_data(Field(1)),
                                            IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
  ASSERT_TRUE(block.has_value());
  // Opening loads the first full block of 128 docs.
  EXPECT_EQ(block->docs().size(), 128u);
  // Index 500 falls in block 3 (500 / 128), which covers indices 384 to 511. That gives the last
  // docs checked on the next lines.
  block->seek_block(term.docs[500].doc);
  // seek_block only moves the skip reader; the block's docs are decoded only by load_block.
  EXPECT_FALSE(block->block_is_loaded());
  EXPECT_EQ(block->skip_reader().last_doc_in_block(), term.docs[511].doc);
  EXPECT_EQ(block->skip_reader().last_doc_in_previous_block(), term.docs[383].doc);
  block->load_block();
  EXPECT_EQ(block->docs()[0], term.docs[384].doc);
  EXPECT_EQ(block->freqs()[5], term.docs[389].term_freq);
  // 1000 docs are 7 full blocks (896) plus a tail of 104, and the tail has no last-doc bound,
  // hence TERMINATED.
  block->seek(term.docs[999].doc);  // the tail
  ASSERT_EQ(block->docs().size(), 1000u - 896u);
  EXPECT_EQ(block->docs().back(), term.docs[999].doc);
  EXPECT_EQ(block->skip_reader().last_doc_in_block(), TERMINATED);
}

TEST(SegmentPostings, CopiesMoveIndependently) {
  SegmentFiles files;
  const ModelTerm term{"a", test::random_docs(300, 12), true};
  files.write({{Field(2), {term}, std::nullopt, 0}});
  auto original = files.open(Field(2), "a", IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(original.has_value());
  original->seek(term.docs[130].doc);
  // Copying at docs[130] puts the copy on index 2 of the second block (130 − 128).
  SegmentPostings copy = *original;
  EXPECT_EQ(copy.cur(), 2u);
  copy.seek(term.docs[290].doc);
  // Seeking the copy to 290 must leave the original at 130; both are then walked to the end with
  // positions.
  EXPECT_EQ(original->doc(), term.docs[130].doc);
  original->advance();
  check_walk(*original, {"a", {term.docs.begin() + 131, term.docs.end()}, true},
             IndexRecordOption::WithFreqsAndPositions, "original");
  check_walk(copy, {"a", {term.docs.begin() + 290, term.docs.end()}, true}, IndexRecordOption::WithFreqsAndPositions,
             "copy");
}

TEST(SegmentPostings, EmptyCursor) {
  SegmentPostings postings = SegmentPostings::empty();
  EXPECT_EQ(postings.doc(), TERMINATED);
  EXPECT_EQ(postings.size_hint(), 0u);
  EXPECT_EQ(postings.advance(), TERMINATED);
  EXPECT_EQ(postings.seek(5), TERMINATED);
}

TEST(SegmentPostings, FirstDocZeroDecodesAsZero) {
  SegmentFiles files;
  std::vector<ModelDoc> docs;
  // 130 docs 0, 2, …, 258 give one full block and a tail of 2, with doc 0 first.
  for (DocId d = 0; d < 130; ++d) docs.push_back({d * 2, 1, {0}});
  files.write({{Field(0), {{"z", docs, true}}, std::nullopt, 0}});
  auto postings = files.open(Field(0), "z", IndexRecordOption::Basic);
  ASSERT_TRUE(postings.has_value());
  EXPECT_EQ(postings->doc(), 0u);
  EXPECT_EQ(postings->advance(), 2u);
}

TEST(DocSet, FillBufferCountAndAliveBits) {
  SegmentFiles files;
  std::vector<ModelDoc> seventy;
  // "a" holds docs 0, 3, …, 207: 70 docs, all inside one block.
  for (DocId d = 0; d < 70; ++d) seventy.push_back({d * 3, 1, {}});
  files.write({{Field(0), {{"a", seventy, true}, {"b", {{1, 1, {}}, {2, 1, {}}, {5, 1, {}}}, true}}, std::nullopt, 0}});

  auto postings = files.open(Field(0), "a", IndexRecordOption::Basic);
  std::array<DocId, kDocSetBufferLen> buffer;
  // The first call returns 64 of the 70 docs, ending at 63 × 3 = 189, and leaves the cursor on the
  // next doc, 192.
  EXPECT_EQ(postings->fill_buffer(buffer), 64u);
  EXPECT_EQ(buffer[63], 189u);
  EXPECT_EQ(postings->doc(), 192u);
  // The remaining 6 docs end at 69 × 3 = 207, and a further call returns 0.
  EXPECT_EQ(postings->fill_buffer(buffer), 6u);
  EXPECT_EQ(buffer[5], 207u);
  EXPECT_EQ(postings->fill_buffer(buffer), 0u);

  const std::vector<uint8_t> alive = {0b11111011};  // doc 2 deleted
  auto three = files.open(Field(0), "b", IndexRecordOption::Basic);
  // "b" holds docs 1, 2 and 5; bit 2 of the alive byte is clear, so only 1 and 5 count. count
  // consumes the cursor.
  EXPECT_EQ(three->count(alive), 2u);
  EXPECT_EQ(three->doc(), TERMINATED);
  auto again = files.open(Field(0), "b", IndexRecordOption::Basic);
  EXPECT_EQ(again->count(std::span<const uint8_t>()), 0u);  // no alive bytes: nothing alive
  auto all = files.open(Field(0), "a", IndexRecordOption::Basic);
  all->advance();
  // After one advance, 69 of the 70 docs remain; the call consumes them, so a second call finds
  // none.
  EXPECT_EQ(all->count_including_deleted(), 69u);
  EXPECT_EQ(all->count_including_deleted(), 0u);
}

TEST(SegmentPostings, PositionsAcrossDocumentsOfABlock) {
  SegmentFiles files;
  const ModelTerm term{"p", {{1, 2, {3, 9}}, {4, 1, {0}}, {6, 3, {2, 4, 100}}}, true};
  files.write({{Field(2), {term}, std::nullopt, 0}});
  auto postings = files.open(Field(2), "p", IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(postings.has_value());
  // Seeking skips docs 1 and 4, whose positions must be passed over to reach those of doc 6.
  postings->seek(6);
  std::vector<uint32_t> positions;
  // The offset 10 is added to each of doc 6's positions {2, 4, 100}.
  postings->positions_with_offset(10, positions);
  EXPECT_EQ(positions, (std::vector<uint32_t>{12, 14, 110}));
}

TEST(SegmentPostings, PositionsAfterJumpingToABlockOfTheSameByteOffset) {
  // Blocks of consecutive docs with frequency 1 take no bytes, so the two
  // full blocks and the tail all start at byte offset 0.
  std::vector<ModelDoc> docs;
  for (DocId d = 0; d < 256; ++d) docs.push_back({d, 1, {d % 7}});
  for (DocId d = 256; d < 261; ++d) docs.push_back({d, 3, {d, d + 1, d + 5}});
  SegmentFiles files;
  files.write({{Field(2), {{"p", docs, true}}, std::nullopt, 0}});
  auto postings = files.open(Field(2), "p", IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(postings.has_value());
  std::vector<uint32_t> positions;
  // 3 is in the first block, 130 in the second and 260 in the tail, so each seek jumps to a block
  // whose positions start at the same byte offset. For example, doc 130 expects {130 % 7} = {4}.
  for (DocId target : {3u, 130u, 260u}) {
    ASSERT_EQ(postings->seek(target), target);
    postings->positions(positions);
    EXPECT_EQ(positions, docs[target].positions) << target;
  }
}

}  // namespace
}  // namespace quorlin
