/*
 * Tests OpUnion, which merges several KeyValueStreams in key order and yields each key once.
 * Alongside the key it lists one IndexedValue per stream holding it, with the stream's position in
 * the input vector as index. The outputs are ordered by value, then by index, and random unions
 * are checked against a merged map. A failing input stream must pass its error on to the caller.
 */
#include "quorlin/fst/op_union.h"

#include <gtest/gtest.h>

#include "fst_test_support.h"

namespace quorlin {
namespace {

using testing::build_fst;
using testing::Model;

using UnionItems = std::vector<std::pair<std::string, std::vector<IndexedValue>>>;

std::unique_ptr<KeyValueStream> stream_of(const Fst& fst) {
  auto stream = FstStreamBuilder(fst).into_stream();
  EXPECT_TRUE(stream);
  // FstStream is moved into a heap object so it can sit in the vector of KeyValueStream pointers
  // the union owns.
  return std::make_unique<FstStream>(std::move(stream).value());
}

UnionItems collect_union(std::vector<std::unique_ptr<KeyValueStream>> streams) {
  auto u = OpUnion::create(std::move(streams));
  EXPECT_TRUE(u);
  UnionItems items;
  while (true) {
    auto item = u->next();
    EXPECT_TRUE(item);
    // Collection stops on the first error or at the end; an error also fails the test through the
    // expectation above.
    if (!item || !*item) break;
    items.emplace_back(testing::text((*item)->key),
                       std::vector<IndexedValue>((*item)->outputs.begin(), (*item)->outputs.end()));
  }
  return items;
}

TEST(OpUnion, SharedKeyComesOnceWithOutputsByValue) {
  std::vector<std::unique_ptr<KeyValueStream>> streams;
  const Fst zero = build_fst({{"a", 1}, {"b", 7}});
  const Fst one = build_fst({{"b", 3}, {"c", 2}});
  streams.push_back(stream_of(zero));
  streams.push_back(stream_of(one));
  // "b" appears in both streams, 7 in stream 0 and 3 in stream 1. Sorting by value puts {1, 3}
  // before {0, 7}.
  EXPECT_EQ(collect_union(std::move(streams)),
            (UnionItems{{"a", {{0, 1}}}, {"b", {{1, 3}, {0, 7}}}, {"c", {{1, 2}}}}));
}

TEST(OpUnion, NoStreamsAndEmptyStreams) {
  EXPECT_EQ(collect_union({}), UnionItems{});
  std::vector<std::unique_ptr<KeyValueStream>> streams;
  const Fst empty = build_fst({});
  const Fst one = build_fst({{"", 4}});
  streams.push_back(stream_of(empty));
  streams.push_back(stream_of(one));
  streams.push_back(stream_of(empty));
  // Indexes are positions in the input vector, so the one non-empty stream keeps index 1 even
  // though its neighbours yield nothing.
  EXPECT_EQ(collect_union(std::move(streams)), (UnionItems{{"", {{1, 4}}}}));
}

TEST(OpUnion, RandomUnionsMatchAMergedMap) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 10; ++round) {
    const size_t count = 1 + rng() % 6;
    std::vector<Fst> fsts;
    std::map<std::string, std::vector<IndexedValue>> merged;
    for (size_t i = 0; i < count; ++i) {
      // The key count may be 0, so some rounds include empty streams.
      Model model = testing::random_model(rng, rng() % 300, 5, std::string("ab\0\xff", 4));
      for (auto& [key, value] : model) {
        value %= 4;  // equal values across streams: ties go by stream index
        merged[key].push_back({i, value});
      }
      fsts.push_back(build_fst(model));
    }
    UnionItems expected;
    for (auto& [key, outputs] : merged) {
      // The expected output order is by value, then by stream index.
      std::sort(outputs.begin(), outputs.end(),
                [](const IndexedValue& a, const IndexedValue& b) { return std::pair(a.value, a.index) < std::pair(b.value, b.index); });
      expected.emplace_back(key, outputs);
    }
    std::vector<std::unique_ptr<KeyValueStream>> streams;
    for (const Fst& fst : fsts) streams.push_back(stream_of(fst));
    EXPECT_EQ(collect_union(std::move(streams)), expected) << round;
  }
}

// Yields "a", then fails.
class FailingStream final : public KeyValueStream {
 public:
  // The first call yields "a" with value 1; every later call returns corrupt_node(99).
  FstResult<std::optional<FstEntry>> next() override {
    if (calls_++ == 0) return FstEntry{key_bytes("a"), 1};
    return std::unexpected(FstError::corrupt_node(99));
  }

 private:
  int calls_ = 0;
};

TEST(OpUnion, StreamErrorsArePassedOn) {
  const Fst fst = build_fst({{"a", 5}, {"b", 6}});
  std::vector<std::unique_ptr<KeyValueStream>> streams;
  streams.push_back(stream_of(fst));
  streams.push_back(std::make_unique<FailingStream>());
  auto u = OpUnion::create(std::move(streams));
  ASSERT_TRUE(u);
  auto first = u->next();
  ASSERT_TRUE(first && *first);
  // Value 1 from stream 1 sorts before value 5 from stream 0.
  EXPECT_EQ(std::vector<IndexedValue>((*first)->outputs.begin(), (*first)->outputs.end()),
            (std::vector<IndexedValue>{{1, 1}, {0, 5}}));
  // The failing stream yielded last; its refill at the next step fails.
  auto second = u->next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), FstError::corrupt_node(99));
}

}  // namespace
}  // namespace quorlin
