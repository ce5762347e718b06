/*
 * Tests FstTermMerger, which walks several term dictionaries at once and yields each distinct key
 * with the segments that hold it. The merge helper opens one streamer per dictionary and drains
 * the merger. While draining, it checks that keys rise strictly and records each key's
 * MatchingSegment list of {segment index, term ordinal} in a map. The tests compare that map with
 * expectations written by hand or derived from models, including an empty segment and no streams
 * at all.
 */
#include "quorlin/termdict/term_merger.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorlin/termdict/term_dictionary.h"
#include "termdict_test_support.h"

namespace quorlin {
namespace {

using testing::make_info;
using testing::make_model;
using testing::make_terms;
using testing::Model;
using testing::open_dictionary;
using testing::text;

using Merged = std::map<std::string, std::vector<MatchingSegment>>;

// Streamers are passed in the order of `dictionaries`, so each expected MatchingSegment's first
// member is the dictionary's index in that vector.
Merged merge(const std::vector<TermDictionary>& dictionaries) {
  std::vector<TermStreamer> streamers;
  for (const TermDictionary& dictionary : dictionaries) streamers.push_back(dictionary.stream().value());
  auto merger = FstTermMerger::create(std::move(streamers));
  EXPECT_TRUE(merger.has_value());
  Merged merged;
  std::string previous;
  while (merger->advance().value()) {
    const std::string key = text(merger->key());
    // Strictly rising keys also show that a term shared by several segments comes out once, not
    // once per segment.
    EXPECT_TRUE(merged.empty() || previous < key) << "keys out of order: " << previous << " then " << key;
    previous = key;
    const auto segments = merger->matching_segments();
    // The segment list is copied into the map before the next advance, one list per key.
    merged[key].assign(segments.begin(), segments.end());
  }
  // An exhausted merger must keep answering false rather than restart or fail.
  EXPECT_FALSE(merger->advance().value());
  return merged;
}

// Ordinals come from a term's position in its segment's sorted keys, not from its postings: in
// segment1, "a0" to "a3" sort before "b", so "b" is ordinal 4 there.
TEST(FstTermMerger, SharedTermListsEverySegmentByOrdinal) {
  const TermDictionary segment0 = open_dictionary({{"b", make_info(1, 0, 1)}, {"c", make_info(1, 1, 2)}});
  const TermDictionary segment1 = open_dictionary({{"a0", make_info(1, 0, 1)},
                                                   {"a1", make_info(1, 1, 2)},
                                                   {"a2", make_info(1, 2, 3)},
                                                   {"a3", make_info(1, 3, 4)},
                                                   {"b", make_info(1, 4, 5)}});
  const Merged merged = merge({segment0, segment1});
  EXPECT_EQ(merged.at("b"), (std::vector<MatchingSegment>{{0, 0}, {1, 4}}));
  EXPECT_EQ(merged.at("c"), (std::vector<MatchingSegment>{{0, 1}}));
  EXPECT_EQ(merged.at("a2"), (std::vector<MatchingSegment>{{1, 2}}));
  // Six distinct keys: a0, a1, a2, a3, b and c, with "b" counted once.
  EXPECT_EQ(merged.size(), 6u);
}

TEST(FstTermMerger, UnionMatchesTheModel) {
  // Overlapping vocabularies, one empty segment, one single-term segment.
  const std::vector<std::string> pool = make_terms(3000);
  std::vector<Model> models;
  // Segment s keeps pool[i] when (7i + 3s) % (s + 2) is 0, e.g. segment 0 keeps even i and segment
  // 1 keeps multiples of 3, so vocabularies overlap unevenly.
  for (size_t segment = 0; segment < 5; ++segment) {
    std::vector<std::string> terms;
    for (size_t i = 0; i < pool.size(); ++i) {
      // Segment 3 gets no terms; its dictionary below is TermDictionary::empty().
      if (segment == 3) break;
      if (segment == 4 ? i == 17 : (i * 7 + segment * 3) % (segment + 2) == 0) terms.push_back(pool[i]);
    }
    // The segment number is the seed, so the TermInfos differ from segment to segment.
    models.push_back(make_model(terms, true, segment));
  }
  std::vector<TermDictionary> dictionaries;
  Merged expected;
  for (size_t segment = 0; segment < models.size(); ++segment) {
    // The empty segment still takes index 3, so segment 4's single term must be reported as
    // segment 4.
    dictionaries.push_back(segment == 3 ? TermDictionary::empty() : open_dictionary(models[segment]));
    for (size_t ord = 0; ord < models[segment].size(); ++ord) {
      // Segments are visited in increasing order, so each key's expected list is in segment order,
      // and the merger has to match that order too.
      expected[models[segment][ord].first].push_back({segment, ord});
    }
  }
  EXPECT_EQ(merge(dictionaries), expected);
}

// With no streamers, the first advance ends the walk, and matching_segments is empty without any
// advance having succeeded.
TEST(FstTermMerger, NoStreamsYieldNothing) {
  auto merger = FstTermMerger::create({});
  ASSERT_TRUE(merger.has_value());
  EXPECT_FALSE(merger->advance().value());
  EXPECT_TRUE(merger->matching_segments().empty());
}

}  // namespace
}  // namespace quorlin
