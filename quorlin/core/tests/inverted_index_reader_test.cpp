/*
 * Tests the per-field InvertedIndexReader that SegmentReader hands out over fixture segments. It
 * covers term lookups, doc frequencies and token counts, and postings opened at a lower record
 * option than the field keeps. Fields without postings must give a fresh empty reader on each
 * call. Damaged term, postings or positions sub-files must map to specific error kinds and
 * messages, and failures are not cached. Concurrent first calls must yield working readers that
 * settle into one cached instance. Repeated term-info lookups must match the term dictionary
 * exactly.
 */
#include "quorlin/core/inverted_index_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorlin/core/segment_reader.h"
#include "segment_fixture.h"

namespace quorlin {
namespace {

using test::kFields;
using test::SegmentSpec;

// Takes the postings by value and consumes them: it starts at the current doc and advances until
// TERMINATED.
std::vector<DocId> walk(SegmentPostings postings) {
  std::vector<DocId> docs;
  for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) docs.push_back(doc);
  return docs;
}

// A failed open is recorded as a non-fatal test failure that carries its error.
SegmentReader open_reader(const Segment& segment) {
  auto reader = SegmentReader::open(segment);
  if (!reader) ADD_FAILURE() << reader.error();
  return std::move(*reader);
}

TEST(InvertedIndexReader, ReadsTermsPostingsAndStatistics) {
  const Index index = test::make_index();
  const SegmentReader reader = open_reader(test::write_segment(index, SegmentSpec{}));
  auto body = reader.inverted_index(kFields.body);
  ASSERT_TRUE(body) << body.error();
  const InvertedIndexReader& inverted = **body;
  EXPECT_EQ(inverted.record_option(), IndexRecordOption::WithFreqsAndPositions);
  // The 12 comes from the fixture's body_tokens, passed to the serializer as the field's token
  // count. The 2 terms are apple and pear.
  EXPECT_EQ(inverted.total_num_tokens(), 12u);
  EXPECT_EQ(inverted.terms().num_terms(), 2u);

  const Term apple = Term::from_field_text(kFields.body, "apple");
  const Term missing = Term::from_field_text(kFields.body, "plum");
  // apple is in docs 0, 3 and 7, so 3; pear is in docs 1-9, so 9. An absent term gives 0 rather
  // than an error.
  EXPECT_EQ(*inverted.doc_freq(apple), 3u);
  EXPECT_EQ(*inverted.doc_freq(Term::from_field_text(kFields.body, "pear")), 9u);
  EXPECT_EQ(*inverted.doc_freq(missing), 0u);
  // For an absent term the outer result succeeds and the inner optional is empty, for term info
  // and postings alike.
  EXPECT_FALSE(*inverted.get_term_info(missing));
  EXPECT_FALSE(*inverted.read_postings(missing, IndexRecordOption::Basic));

  auto postings = inverted.read_postings(apple, IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(postings && *postings);
  EXPECT_TRUE((*postings)->has_positions());
  // The fixture writes frequency 1 for every occurrence.
  EXPECT_EQ((*postings)->term_freq(), 1u);
  EXPECT_EQ(walk(std::move(**postings)), (std::vector<DocId>{0, 3, 7}));

  // Asking for less than the field records reads less.
  const TermInfo info = **inverted.get_term_info(apple);
  // The field keeps positions, but Basic opens postings without them.
  auto basic = inverted.open_postings_for_term(info, IndexRecordOption::Basic);
  ASSERT_TRUE(basic);
  EXPECT_FALSE(basic->has_positions());
  auto blocks = inverted.open_block_postings_for_term(info, IndexRecordOption::WithFreqs);
  ASSERT_TRUE(blocks);
  // All three doc ids of apple come back from the block reader's decoded docs.
  EXPECT_EQ(std::vector<DocId>(blocks->docs().begin(), blocks->docs().end()), (std::vector<DocId>{0, 3, 7}));

  auto tag = reader.inverted_index(kFields.tag);
  ASSERT_TRUE(tag) << tag.error();
  EXPECT_EQ((*tag)->record_option(), IndexRecordOption::Basic);
  // tag is indexed Basic only, so even a request with frequencies gives postings without
  // positions.
  auto red = (*tag)->read_postings(Term::from_field_text(kFields.tag, "red"), IndexRecordOption::WithFreqs);
  ASSERT_TRUE(red && *red);
  EXPECT_FALSE((*red)->has_positions());
  EXPECT_EQ(walk(std::move(**red)), (std::vector<DocId>{2, 9}));
}

TEST(InvertedIndexReader, FieldWithoutPostingsGivesAnUncachedEmptyReader) {
  struct Case {
    const char* name;
    Field field;
    IndexRecordOption option;
  };
  // plain is not indexed. count is indexed, but the fixture writes no terms for it. title is
  // indexed with frequencies but absent from the spec's postings. The expected option is the
  // field's own, and Basic for the non-indexed one.
  const Case cases[] = {
      {"text field not indexed", kFields.plain, IndexRecordOption::Basic},
      {"indexed number without terms", kFields.count, IndexRecordOption::Basic},
      {"indexed text without terms", kFields.title, IndexRecordOption::WithFreqs},
  };
  const Index index = test::make_index();
  const SegmentReader reader = open_reader(test::write_segment(index, SegmentSpec{}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = reader.inverted_index(c.field);
    auto second = reader.inverted_index(c.field);
    ASSERT_TRUE(first && second);
    // Two calls give two distinct objects, so an empty reader is built anew each time rather than
    // cached.
    EXPECT_NE(first->get(), second->get());
    EXPECT_EQ((*first)->record_option(), c.option);
    EXPECT_EQ((*first)->total_num_tokens(), 0u);
    EXPECT_EQ((*first)->terms().num_terms(), 0u);
    EXPECT_EQ(*(*first)->doc_freq(Term::from_field_text(c.field, "apple")), 0u);
  }
}

// The ".term" sub-file of the body field of a well-formed segment.
std::vector<uint8_t> body_dictionary_bytes() {
  const Index index = test::make_index();
  const Segment segment = test::write_segment(index, SegmentSpec{});
  // Opens the Terms component as a composite file and reads the body field's sub-file (field id 0)
  // whole.
  auto composite = CompositeFile::open(*open_segment_component(segment, SegmentComponent::Terms));
  return composite->open_read(kFields.body.field_id())->read_all()->to_vec();
}

TEST(InvertedIndexReader, DamagedFieldEntries) {
  const std::vector<uint8_t> dictionary = body_dictionary_bytes();
  const std::vector<uint8_t> type_2 = {9, 9, 9, 2, 0, 0, 0};
  const std::vector<uint8_t> tokens = {12, 0, 0, 0, 0, 0, 0, 0};
  using SubFiles = std::map<uint32_t, std::vector<uint8_t>>;
  struct Case {
    const char* name;
    SubFiles terms;
    SubFiles postings;
    SubFiles positions;
    EngineError::Kind kind;
    std::string message;
  };
  // Each map places sub-file bytes under field id 0 (body) in the Terms, Postings and Positions
  // composites. An empty map leaves that sub-file out entirely. The cases run from a missing
  // dictionary or positions entry to a bad dictionary type, a truncated dictionary and truncated
  // postings.
  const Case cases[] = {
      {"no dictionary entry", {}, {{0, tokens}}, {{0, {}}}, EngineError::Kind::DataCorrupted,
       "Failed to open field \"body\"'s term dictionary in the composite file. Has the schema been modified?"},
      {"no positions entry", {{0, type_2}}, {{0, tokens}}, {}, EngineError::Kind::DataCorrupted,
       "Failed to open field \"body\"'s positions in the composite file. Has the schema been modified?"},
      {"dictionary type 2", {{0, type_2}}, {{0, tokens}}, {{0, {}}}, EngineError::Kind::Io,
       "Unsuported dictionary type, expected 1, found 2"},
      {"dictionary shorter than its type", {{0, {1, 0, 0}}}, {{0, tokens}}, {{0, {}}}, EngineError::Kind::Io,
       "failed to fill whole buffer"},
      {"postings shorter than the token count", {{0, dictionary}}, {{0, {1, 2, 3}}}, {{0, {}}},
       EngineError::Kind::Io, "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Index index = test::make_index();
    SegmentSpec spec;
    // These three are skipped so the fixture does not write them into the segment; the loop then
    // writes each one from the case's chosen sub-files.
    spec.skip = {SegmentComponent::Terms, SegmentComponent::Postings, SegmentComponent::Positions};
    const Segment segment = test::write_segment(index, spec);
    test::write_composite(segment, SegmentComponent::Terms, c.terms);
    test::write_composite(segment, SegmentComponent::Postings, c.postings);
    test::write_composite(segment, SegmentComponent::Positions, c.positions);
    const SegmentReader reader = open_reader(segment);
    auto inverted = reader.inverted_index(kFields.body);
    ASSERT_FALSE(inverted);
    ASSERT_EQ(inverted.error().kind(), c.kind) << inverted.error();
    // Io errors carry their message on io_error. Corruption carries a comment and, for these
    // sub-file failures, no file path.
    if (c.kind == EngineError::Kind::Io) {
      EXPECT_EQ(inverted.error().io_error()->message(), c.message);
    } else {
      EXPECT_FALSE(inverted.error().data_corruption()->filepath);
      EXPECT_EQ(inverted.error().data_corruption()->comment, c.message);
    }
    // A failure is not cached: the next call fails the same way.
    EXPECT_FALSE(reader.inverted_index(kFields.body));
  }
}

TEST(InvertedIndexReader, ConcurrentFirstUseGivesWorkingReaders) {
  const Index index = test::make_index();
  const SegmentReader reader = open_reader(test::write_segment(index, SegmentSpec{}));
  std::vector<std::shared_ptr<const InvertedIndexReader>> found(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < found.size(); ++i) {
    // Eight threads race on the first call for body. Each writes only its own slot, captured by
    // index, so the vector needs no lock.
    threads.emplace_back([&, i] { found[i] = *reader.inverted_index(kFields.body); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& inverted : found) {
    EXPECT_EQ(*inverted->doc_freq(Term::from_field_text(kFields.body, "apple")), 3u);
  }
  // Once settled, every call returns the cached reader.
  EXPECT_EQ(reader.inverted_index(kFields.body)->get(), reader.inverted_index(kFields.body)->get());
}

// Lookups remembered for the second ask of a search must answer as the
// dictionary does: present and absent terms, in any order, past the point
// where the memory is dropped, from several threads at once.
TEST(InvertedIndexReader, RepeatedLookupsAnswerAsTheDictionary) {
  // Term i is zero-padded to three digits (w000-w699). It is posted in docs i, 2i+1, 3i+2 and so
  // on below 700, so w006 has docs 6, 13, ..., 699, which is 100 docs.
  constexpr uint32_t kTerms = 700;
  const auto word = [](uint32_t i) {
    return fmt::format("w{:03}", i);
  };
  SegmentSpec spec;
  spec.max_doc = kTerms;
  test::FieldPostings& body = spec.postings[kFields.body];
  // Drops the default apple and pear so body holds only the 700 generated terms.
  body.clear();
  for (uint32_t i = 0; i < kTerms; ++i) {
    std::vector<DocId> docs;
    for (DocId doc = i; doc < kTerms; doc += i + 1) docs.push_back(doc);
    body[word(i)] = std::move(docs);
  }
  const Index index = test::make_index();
  const SegmentReader reader = open_reader(test::write_segment(index, spec));
  const std::shared_ptr<const InvertedIndexReader> inverted = *reader.inverted_index(kFields.body);

  // Present terms in order, reversed and strided, mixed with absent ones.
  std::vector<std::string> lookups;
  for (uint32_t i = 0; i < kTerms; ++i) lookups.push_back(word(i));
  // Counts i down from 699 to 0; the post-decrement test stops after 0 without wrapping.
  for (uint32_t i = kTerms; i-- > 0;) lookups.push_back(word(i));
  for (uint32_t i = 0; i < 3 * kTerms; ++i) {
    // 37 and 700 share no factor, so every 700 steps visit each term once and 2100 steps visit
    // each three times. Every fifth step also adds an absent term, x0 to x10.
    lookups.push_back(word((i * 37) % kTerms));
    if (i % 5 == 0) lookups.push_back(fmt::format("x{}", i % 11));
  }
  // Compares the reader's remembered lookup with the dictionary's own get. Both must succeed and
  // agree, including both being empty for absent terms. doc_freq must be the dictionary's count,
  // or 0 when the term is absent.
  const auto check = [&](size_t first, size_t step) {
    for (size_t i = first; i < lookups.size(); i += step) {
      const Term term = Term::from_field_text(kFields.body, lookups[i]);
      const auto got = inverted->get_term_info(term);
      const auto want = inverted->terms().get(lookups[i]);
      ASSERT_TRUE(got && want) << lookups[i];
      ASSERT_EQ(*got, *want) << lookups[i];
      ASSERT_EQ(*inverted->doc_freq(term), *want ? (*want)->doc_freq : 0u) << lookups[i];
    }
  };
  // One single-threaded pass first. Then four threads take every fourth lookup from offsets 0-3,
  // which together cover the list once more concurrently.
  check(0, 1);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) threads.emplace_back([&, t] { check(t, 4); });
  for (std::thread& thread : threads) thread.join();
  // w006's docs are 6, 13, 20, ..., 699: (699 - 6) / 7 + 1 = 100.
  EXPECT_EQ((*inverted->get_term_info(Term::from_field_text(kFields.body, "w006")))->doc_freq, 100u);
}

}  // namespace
}  // namespace quorlin
