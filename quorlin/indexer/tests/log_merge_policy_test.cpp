/*
 * Checks which merge candidates LogMergePolicy proposes for lists of segment sizes and deletion
 * counts, and that NoMergePolicy proposes none. Segments turns each case's Seg specs into tracked
 * SegmentMetas and runs compute_merge_candidates on them. It then maps the returned segment ids
 * back to input positions, so each expected level can be written as a list of indexes. The cases
 * pin the sort by max_doc, the level boundaries, the min_num_segments threshold, the
 * max_docs_before_merge cap and the deleted-ratio trigger.
 */
#include "quorlin/indexer/log_merge_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quorlin/indexer/merge_policy.h"

namespace quorlin {
namespace {

// One input segment: its max_doc and how many of its documents are deleted; zero means no delete
// metadata at all.
struct Seg {
  uint32_t max_doc;
  uint32_t deleted = 0;
};

struct Segments {
  // Builds one SegmentMeta per spec, each with a freshly generated id, in spec order, so position
  // i of metas is spec i.
  explicit Segments(const std::vector<Seg>& specs) {
    for (const Seg& spec : specs) {
      std::optional<DeleteMeta> deletes;
      if (spec.deleted > 0) deletes = DeleteMeta{spec.deleted, 1};
      metas.push_back(SegmentMeta::track(
          inventory, InnerSegmentMeta::make(SegmentId::generate_random(), spec.max_doc, deletes, false)));
    }
  }
  // The candidates as positions in the input.
  std::vector<std::vector<size_t>> positions(const std::vector<MergeCandidate>& candidates) const {
    std::vector<std::vector<size_t>> out;
    for (const MergeCandidate& candidate : candidates) {
      std::vector<size_t>& level = out.emplace_back();
      // Positions come out in the order of each candidate's segment_ids, not sorted, so the
      // expected lists also encode the order the policy chose, as in {1, 0} below.
      for (const SegmentId& id : candidate.segment_ids) {
        for (size_t i = 0; i < metas.size(); ++i) {
          if (metas[i].id() == id) level.push_back(i);
        }
      }
    }
    return out;
  }
  SegmentMetaInventory inventory;
  // Declared after inventory, so these metas are destroyed before the inventory they were tracked
  // in.
  std::vector<SegmentMeta> metas;
};

using Levels = std::vector<std::vector<size_t>>;

// Sets only the two fields the cases vary; every other setting keeps LogMergePolicy's default.
LogMergePolicy policy_with(uint64_t min_num_segments, float del_ratio = 1.0F) {
  LogMergePolicy policy;
  policy.min_num_segments = min_num_segments;
  policy.del_docs_ratio_before_merge = del_ratio;
  return policy;
}

// In the ratio cases two segments are far fewer than min_num_segments 8, so only deletions can
// select them: 600 of 1000 deleted is 0.6, above 0.5, while 500 of 1000 is exactly 0.5, and the
// default ratio 1.0 is not exceeded even with every document deleted.
TEST(LogMergePolicy, CandidatesFollowTheLevels) {
  struct Case {
    const char* name;
    LogMergePolicy policy;
    std::vector<Seg> segments;
    Levels expected;
  };
  // The boundary pairs bracket level_log_size 0.75 with min_layer_size 10000: 16818 splits from
  // 10000 while 16817 stays, and 60000 stays with 100000 while 59000 splits; in the ladder 3000
  // and 500 share a level, both being under min_layer_size like the max_doc 0 case.
  const std::vector<Case> cases = {
      {"empty input", LogMergePolicy{}, {}, {}},
      {"all above max docs", policy_with(1), {{10'000'001}, {20'000'000}}, {}},
      {"eight small segments", LogMergePolicy{}, std::vector<Seg>(8, Seg{100}), {{0, 1, 2, 3, 4, 5, 6, 7}}},
      {"seven small segments", LogMergePolicy{}, std::vector<Seg>(7, Seg{100}), {}},
      {"levels of the size ladder", policy_with(1),
       {{1'000'000}, {800'000}, {500'000}, {260'000}, {3'000}, {500}},
       {{0, 1}, {2}, {3}, {4, 5}}},
      {"16818 then 10000 split", policy_with(1), {{16'818}, {10'000}}, {{0}, {1}}},
      {"16817 then 10000 stay", policy_with(1), {{16'817}, {10'000}}, {{0, 1}}},
      {"100000 and 60000 stay", policy_with(1), {{100'000}, {60'000}}, {{0, 1}}},
      {"100000 and 59000 split", policy_with(1), {{100'000}, {59'000}}, {{0}, {1}}},
      {"input order sorted by max_doc", policy_with(1), {{500}, {1'000'000}, {800'000}}, {{1, 2}, {0}}},
      {"equal max_doc keeps input order", policy_with(2), {{5'000}, {20}, {5'000}}, {{0, 2, 1}}},
      {"deleted docs count against the size", policy_with(1),
       {{100'000}, {90'000, 80'000}, {80'000}},
       {{0}, {1, 2}}},
      {"a segment with max_doc 0 counts as min_layer_size", policy_with(2), {{0}, {10'000}}, {{1, 0}}},
      {"ratio 1.0 never selects", LogMergePolicy{}, {{1'000, 1'000}, {900}}, {}},
      {"ratio above 0.5 selects the level", policy_with(8, 0.5F), {{1'000, 600}, {900}}, {{0, 1}}},
      {"ratio at 0.5 does not", policy_with(8, 0.5F), {{1'000, 500}, {900}}, {}},
  };
  for (const Case& c : cases) {
    Segments segments(c.segments);
    EXPECT_EQ(segments.positions(c.policy.compute_merge_candidates(segments.metas)), c.expected) << c.name;
  }
}

TEST(LogMergePolicy, MaxDocsComparesItsLow32Bits) {
  LogMergePolicy policy = policy_with(1);
  policy.max_docs_before_merge = (uint64_t{1} << 32) + 50;  // low 32 bits: 50
  // Only 50 reaches the comparison, so the 60-document segment is left out and the 40-document one
  // forms a level alone under min_num_segments 1.
  Segments segments({{40}, {60}});
  EXPECT_EQ(segments.positions(policy.compute_merge_candidates(segments.metas)), (Levels{{0}}));
}

TEST(MergePolicy, TextForms) {
  // Fixes the default values, including min_num_segments 8 that the eight and seven small segment
  // cases rely on.
  EXPECT_EQ(LogMergePolicy{}.debug(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, min_layer_size: 10000, "
            "level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
  EXPECT_EQ(NoMergePolicy{}.debug(), "NoMergePolicy");
}

TEST(NoMergePolicy, NeverProposesAnything) {
  const NoMergePolicy policy;
  // Covers empty input, more segments than the log policy's default eight, and segments with every
  // document deleted.
  for (const std::vector<Seg>& specs : {std::vector<Seg>{}, std::vector<Seg>(20, Seg{100}),
                                        std::vector<Seg>{{1'000, 1'000}, {5, 5}}}) {
    Segments segments(specs);
    EXPECT_TRUE(policy.compute_merge_candidates(segments.metas).empty());
  }
}

}  // namespace
}  // namespace quorlin
