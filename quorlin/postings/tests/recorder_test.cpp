/*
 * Tests the per-term recorders, which keep a term's postings as VInt bytes in arena block lists
 * and replay them into a sink. record() subscribes one term's occurrences through a
 * SpecializedPostingsWriter, then copies the recorder out of ctx.term_index and reads back its raw
 * list. replay() opens one term in a RecordingSink and lets the recorder emit its docs, optionally
 * renumbered by an old-to-new mapping. Fixed cases pin exact bytes and edge values, and randomized
 * runs compare all three recorder kinds with a model, with and without a shuffled mapping.
 */
#include "quorlin/postings/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/postings/indexing_context.h"
#include "quorlin/postings/postings_writer.h"
#include "recorder_test_support.h"

namespace quorlin {
namespace {

using test::DocCall;
using test::RecordingSink;
using test::TermModel;

struct Occurrence {
  DocId doc;
  uint32_t position;
};

// Records the occurrences of one term through a writer of recorder R and
// returns the recorder and the bytes of its list.
template <class R>
std::pair<R, std::vector<uint8_t>> record(const std::vector<Occurrence>& occurrences, IndexingContext& ctx) {
  SpecializedPostingsWriter<R> writer;
  const std::string term = "term";
  // Every occurrence goes to the same key, so a single recorder collects them all.
  for (const Occurrence& occurrence : occurrences) writer.subscribe(occurrence.doc, occurrence.position, key_bytes(term), ctx);
  // The recorder is copied after all subscriptions; its list still lives in ctx.arena, which is
  // why replay needs the same context.
  const R recorder = *ctx.term_index.get<R>(term);
  std::vector<uint8_t> bytes;
  recorder.list.read_expull(ctx.arena, bytes);
  return {recorder, bytes};
}

template <class R>
std::vector<DocCall> replay(const R& recorder, const IndexingContext& ctx,
                            OldToNewDocIds old_to_new = std::nullopt) {
  RecordingSink sink;
  RecorderReplayBuffers buffers;
  // The term must be open in the sink before replay, so that the docs attach to sink.terms[0].
  EXPECT_TRUE(sink.new_term({}, 0, false));
  recorder.replay(ctx.arena, old_to_new, buffers, sink);
  return sink.terms[0].docs;
}

TEST(Recorder, BasicStreamHoldsOneDeltaPerDocument) {
  IndexingContext ctx(8);
  // Repeats within a document add nothing after the first occurrence.
  const auto [recorder, bytes] = record<BasicRecorder>({{3, 0}, {3, 0}, {3, 0}, {10, 0}, {10, 0}, {200, 0}}, ctx);
  // Three docs take four bytes, because the delta of 190 from doc 10 to doc 200 needs a second
  // byte, as any delta past 127 does in the LargeDeltas cases.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x83, 0x87, 0x3E, 0x81}));
  EXPECT_EQ(recorder.last_doc, 200u);
  // The basic recorder does not count docs and reports 0.
  EXPECT_EQ(recorder.term_doc_freq(), 0u);
  EXPECT_EQ(replay(recorder, ctx), (std::vector<DocCall>{{3, 0, {}}, {10, 0, {}}, {200, 0, {}}}));
}

TEST(Recorder, FreqsStreamKeepsTheLastFrequencyOutOfTheList) {
  IndexingContext ctx(8);
  const auto [recorder, bytes] = record<WithFreqsRecorder>({{0, 0}, {0, 0}, {5, 0}}, ctx);
  // Three entries: doc 0, its tf of 2, and doc 5, whose tf of 1 is still held in last_tf.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x80, 0x82, 0x85}));
  EXPECT_EQ(recorder.last_tf, 1u);
  EXPECT_EQ(recorder.docs_seen, 2u);
  EXPECT_EQ(recorder.term_doc_freq(), 2u);
  EXPECT_EQ(replay(recorder, ctx), (std::vector<DocCall>{{0, 2, {}}, {5, 1, {}}}));
}

TEST(Recorder, PositionsStreamEndsEachDocumentButTheLast) {
  IndexingContext ctx(8);
  // Positions reach the sink as gaps from the previous one in the doc, so 3 and 7 in doc 0 replay
  // as 3 and 4.
  const auto [recorder, bytes] = record<WithFreqsAndPositionsRecorder>({{0, 3}, {0, 7}, {5, 2}}, ctx);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x80, 0x84, 0x88, 0x80, 0x85, 0x83}));
  EXPECT_EQ(recorder.docs_seen, 2u);
  EXPECT_EQ(replay(recorder, ctx), (std::vector<DocCall>{{0, 2, {3, 4}}, {5, 1, {2}}}));
}

TEST(Recorder, LargeDeltasTakeSeveralBytes) {
  struct Case {
    DocId second_doc;
    std::vector<uint8_t> bytes;
  };
  // The boundaries sit where a delta needs one more byte of 7 value bits: 127 against 128, and
  // 2^28 − 1 against 2^28.
  const Case cases[] = {
      {127, {0x80, 0xFF}},
      {128, {0x80, 0x00, 0x81}},
      {(1u << 28) - 1, {0x80, 0x7F, 0x7F, 0x7F, 0xFF}},
      {1u << 28, {0x80, 0x00, 0x00, 0x00, 0x00, 0x81}},
      {0x7FFF'FFFE, {0x80, 0x7E, 0x7F, 0x7F, 0x7F, 0x87}},
  };
  for (const Case& c : cases) {
    IndexingContext ctx(8);
    const auto [recorder, bytes] = record<BasicRecorder>({{0, 0}, {c.second_doc, 0}}, ctx);
    EXPECT_EQ(bytes, c.bytes) << c.second_doc;
    EXPECT_EQ(replay(recorder, ctx), (std::vector<DocCall>{{0, 0, {}}, {c.second_doc, 0, {}}}));
  }
}

TEST(Recorder, SeveralByteDeltaAcrossABlockEnd) {
  // The first block holds 8 bytes: after 0 to 8 one-byte deltas, a five-byte
  // delta starts at every place of it, including those where it runs into
  // the next block.
  for (uint32_t fill = 0; fill <= 8; ++fill) {
    IndexingContext ctx(8);
    std::vector<Occurrence> occurrences = {{0, 0}};
    std::vector<uint8_t> expected = {0x80};
    for (DocId doc = 1; doc <= fill; ++doc) {
      occurrences.push_back({doc, 0});
      expected.push_back(0x81);
    }
    // A delta of 2^28 needs five bytes, as in LargeDeltasTakeSeveralBytes.
    occurrences.push_back({fill + (1u << 28), 0});
    expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x00, 0x81});
    const auto [recorder, bytes] = record<BasicRecorder>(occurrences, ctx);
    EXPECT_EQ(bytes, expected) << fill;
    // Only the last doc is checked, because it is the one decoded across the block edge.
    EXPECT_EQ(replay(recorder, ctx).back().doc, fill + (1u << 28)) << fill;
  }
}

TEST(Recorder, LargestPositionDoesNotEndTheDocument) {
  // Stored plus one, 2^32 - 1 would become the end byte and the next
  // position would be read as a document delta.
  IndexingContext ctx(8);
  const auto [recorder, bytes] =
      record<WithFreqsAndPositionsRecorder>({{0, 0xFFFF'FFFF}, {0, 5}, {1, 0xFFFF'FFFF}}, ctx);
  EXPECT_EQ(replay(recorder, ctx),
            (std::vector<DocCall>{{0, 2, {0xFFFF'FFFE, 7}}, {1, 1, {0xFFFF'FFFE}}}));
}

TEST(Recorder, MalformedVIntStops) {
  IndexingContext ctx(8);
  BasicRecorder recorder;
  const uint8_t unterminated[] = {0x81, 0x01};
  // Raw bytes go straight into the list, bypassing the writer, so the decoder meets a VInt that
  // never ends.
  recorder.list.append(ctx.arena, unterminated);
  try {
    replay(recorder, ctx);
    FAIL() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_STREQ(panic.what(), "Corrupted data. Invalid VInt 32");
  }
}

// Random documents over a few terms, recorded into one table so that the
// terms' block lists interleave in the arena, then replayed against a model,
// in the order of addition and renumbered by a random permutation.
template <class R>
void check_against_model(uint32_t seed) {
  // Freqs are checked for both freq recorders, positions only for the positions recorder.
  constexpr bool kFreqs = R::kRecordsFreqs;
  constexpr bool kPositions = std::is_same_v<R, WithFreqsAndPositionsRecorder>;
  std::mt19937 rng(seed);
  // The terms differ in density: "hot" is in every doc with up to 12 occurrences, "rare" in about
  // 2 % of docs and the others in about 40 %, plus one 300-char key.
  const std::vector<std::string> terms = {"hot", "a", "b", "rare", std::string(300, 'x')};
  std::vector<TermModel> models(terms.size());
  IndexingContext ctx(4);
  SpecializedPostingsWriter<R> writer;
  uint64_t subscriptions = 0;
  DocId doc = 0;
  constexpr uint32_t kNumDocs = 3000;
  for (uint32_t i = 0; i < kNumDocs; ++i) {
    // Mostly small gaps, some past one VInt byte (longer deltas: LargeDeltasTakeSeveralBytes).
    doc += rng() % 10 != 0 ? rng() % 3 + (i == 0 ? 0 : 1) : 128 + rng() % 300;
    for (size_t t = 0; t < terms.size(); ++t) {
      const uint32_t chance = t == 0 ? 100 : t == 3 ? 2 : 40;
      if (rng() % 100 >= chance) continue;
      const uint32_t occurrences = t == 0 ? 1 + rng() % 12 : 1 + rng() % 3;
      for (uint32_t k = 0; k < occurrences; ++k) {
        // Positions in any order, a few large ones.
        const uint32_t position = rng() % 10 == 0 ? rng() % 0xFFFF'FFFFu : rng() % 500;
        writer.subscribe(doc, position, key_bytes(terms[t]), ctx);
        // The model maps each doc to its positions in arrival order.
        models[t][doc].push_back(position);
        ++subscriptions;
      }
    }
  }
  // Every subscription counts as a token, repeats included.
  EXPECT_EQ(writer.total_num_tokens(), subscriptions);
  EXPECT_GT(ctx.arena.num_pages(), 0u);

  // old_to_new covers every doc id up to the last one used, shuffled into a permutation.
  std::vector<DocId> old_to_new(doc + 1);
  std::iota(old_to_new.begin(), old_to_new.end(), 0u);
  std::shuffle(old_to_new.begin(), old_to_new.end(), rng);

  for (size_t t = 0; t < terms.size(); ++t) {
    const R recorder = *ctx.term_index.get<R>(terms[t]);
    // Only the freq recorders count docs; the basic one reports 0.
    if constexpr (kFreqs) {
      EXPECT_EQ(recorder.term_doc_freq(), models[t].size()) << terms[t];
    }
    const std::vector<DocCall> expected = test::expected_docs(models[t], kFreqs, kPositions);
    EXPECT_EQ(replay(recorder, ctx), expected) << terms[t];
    const std::vector<DocCall> renumbered = test::expected_docs(models[t], kFreqs, kPositions, &old_to_new);
    EXPECT_EQ(replay(recorder, ctx, std::span<const DocId>(old_to_new)), renumbered) << terms[t];
  }
}

TEST(Recorder, BasicMatchesModel) {
  for (uint32_t seed = 1; seed <= 3; ++seed) check_against_model<BasicRecorder>(seed);
}
TEST(Recorder, FreqsMatchModel) {
  for (uint32_t seed = 1; seed <= 3; ++seed) check_against_model<WithFreqsRecorder>(seed);
}
TEST(Recorder, PositionsMatchModel) {
  for (uint32_t seed = 1; seed <= 3; ++seed) check_against_model<WithFreqsAndPositionsRecorder>(seed);
}

TEST(Recorder, ReversedMappingReplaysInNewOrder) {
  IndexingContext ctx(8);
  const auto [recorder, bytes] = record<WithFreqsAndPositionsRecorder>({{0, 1}, {0, 4}, {1, 2}, {2, 0}, {2, 9}}, ctx);
  // Old doc 2 becomes new doc 0 and is replayed first with its positions 0 and 9 as gaps 0 and 9,
  // and old doc 0's positions 1 and 4 come out as 1 and 3.
  const std::vector<DocId> reversed = {2, 1, 0};
  EXPECT_EQ(replay(recorder, ctx, std::span<const DocId>(reversed)),
            (std::vector<DocCall>{{0, 2, {0, 9}}, {1, 1, {2}}, {2, 2, {1, 3}}}));
}

TEST(Recorder, DocumentOutsideTheMappingStops) {
  IndexingContext ctx(8);
  const auto [recorder, bytes] = record<BasicRecorder>({{0, 0}, {3, 0}}, ctx);
  // The mapping ends at doc 2, so old doc 3 has no new id and replay panics.
  const std::vector<DocId> too_short = {0, 1, 2};
  EXPECT_THROW(replay(recorder, ctx, std::span<const DocId>(too_short)), Panic);
}

}  // namespace
}  // namespace quorlin
