/*
 * Checks FstStream against a std::map model: each test builds an FST from a Model, walks it
 * through FstStreamBuilder with bounds and an optional automaton, and compares the items with
 * expected_items, which filters the model directly. Fixed cases pin down bound edges, the empty
 * key and ended streams; random rounds mix bound kinds with automata, some of which list their
 * live bytes.
 */
#include "quorlin/fst/fst_stream.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <vector>

#include "fst_test_support.h"

namespace quorlin {
namespace {

using testing::build_fst;
using testing::collect;
using testing::Items;
using testing::Model;

// The default is unbounded on both sides; the key of an Unbounded side is ignored by both
// with_bounds and expected_items.
struct Bounds {
  FstBound::Kind lower_kind = FstBound::Kind::Unbounded;
  std::string lower;
  FstBound::Kind upper_kind = FstBound::Kind::Unbounded;
  std::string upper;
};

FstStreamBuilder with_bounds(const Fst& fst, const Bounds& b) {
  FstStreamBuilder builder(fst);
  if (b.lower_kind == FstBound::Kind::Included) builder.ge(b.lower);
  if (b.lower_kind == FstBound::Kind::Excluded) builder.gt(b.lower);
  if (b.upper_kind == FstBound::Kind::Included) builder.le(b.upper);
  if (b.upper_kind == FstBound::Kind::Excluded) builder.lt(b.upper);
  return builder;
}

// Filters the model directly: std::string comparison orders chars as unsigned bytes, the same
// order the FST uses, so keys holding '\0' or '\xff' sort alike in both.
Items expected_items(const Model& model, const Bounds& b, const Automaton* automaton = nullptr) {
  Items items;
  for (const auto& [key, value] : model) {
    if (b.lower_kind == FstBound::Kind::Included && key < b.lower) continue;
    if (b.lower_kind == FstBound::Kind::Excluded && key <= b.lower) continue;
    if (b.upper_kind == FstBound::Kind::Included && key > b.upper) continue;
    if (b.upper_kind == FstBound::Kind::Excluded && key >= b.upper) continue;
    // Runs the automaton over the whole key from start() with no can_match pruning and keeps the
    // key only if the final state matches, as an independent reference.
    if (automaton != nullptr) {
      AutomatonState state = automaton->start();
      for (const char c : key) state = automaton->accept(state, static_cast<uint8_t>(c));
      if (!automaton->is_match(state)) continue;
    }
    items.emplace_back(key, value);
  }
  return items;
}

constexpr auto kIn = FstBound::Kind::Included;
constexpr auto kEx = FstBound::Kind::Excluded;
constexpr auto kNone = FstBound::Kind::Unbounded;

TEST(FstStream, BoundsIncludeAndExcludeExactly) {
  const Model model{{"", 1}, {"a", 2}, {"ab", 3}, {"abc", 4}, {"b", 5}, {"ba", 6}, {"d", 7}};
  const Fst fst = build_fst(model);
  struct Case {
    const char* name;
    Bounds bounds;
    std::vector<std::string> keys;
  };
  // The last case puts the lower bound past the end of the path a-b-c, so "ab" and "abc" fall
  // below it and the walk climbs back up to resume at "b".
  const Case cases[] = {
      {"unbounded: the empty key first", {}, {"", "a", "ab", "abc", "b", "ba", "d"}},
      {"ge a key", {kIn, "ab"}, {"ab", "abc", "b", "ba", "d"}},
      {"ge a non-key", {kIn, "aa"}, {"ab", "abc", "b", "ba", "d"}},
      {"gt a key skips it, not its extensions", {kEx, "ab"}, {"abc", "b", "ba", "d"}},
      {"gt a non-key", {kEx, "bb"}, {"d"}},
      {"le a key yields it and stops", {kNone, "", kIn, "b"}, {"", "a", "ab", "abc", "b"}},
      {"lt a key never yields it", {kNone, "", kEx, "b"}, {"", "a", "ab", "abc"}},
      {"lt a non-key", {kNone, "", kEx, "abd"}, {"", "a", "ab", "abc"}},
      {"ge empty keeps the empty key", {kIn, ""}, {"", "a", "ab", "abc", "b", "ba", "d"}},
      {"gt empty skips the empty key", {kEx, ""}, {"a", "ab", "abc", "b", "ba", "d"}},
      {"lt empty yields nothing", {kNone, "", kEx, ""}, {}},
      {"le empty yields the empty key only", {kNone, "", kIn, ""}, {""}},
      {"lower above every key", {kIn, "e"}, {}},
      {"lower above an upper bound", {kIn, "c", kIn, "b"}, {}},
      {"ge and le the same key", {kIn, "ab", kIn, "ab"}, {"ab"}},
      {"gt and lt around one key", {kEx, "abc", kEx, "ba"}, {"b"}},
      {"bounds past the last byte of a path", {kIn, "abcd", kIn, "zz"}, {"b", "ba", "d"}},
  };
  // Each case is checked twice, against the stream and against expected_items, so the model filter
  // that the random test relies on is itself pinned down.
  for (const Case& c : cases) {
    Items expected;
    for (const std::string& key : c.keys) expected.emplace_back(key, model.at(key));
    EXPECT_EQ(collect(with_bounds(fst, c.bounds)), expected) << c.name;
    EXPECT_EQ(expected_items(model, c.bounds), expected) << c.name;  // the model agrees
  }
}

// lt("b") ends the walk once the pushed key reaches "b"; later next() calls must keep answering no
// entry rather than resume.
TEST(FstStream, EndedStreamStaysEnded) {
  const Fst fst = build_fst({{"a", 1}, {"b", 2}});
  auto stream = FstStreamBuilder(fst).lt("b").into_stream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(collect(*stream), (Items{{"a", 1}}));
  for (int i = 0; i < 3; ++i) {
    auto item = stream->next();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->has_value());
  }
}

// The stream reserves 128 key bytes; keys of 300 and 1000 bytes make its buffer grow mid-walk, and
// the first two share 299 bytes, so popping back must leave the right prefix.
TEST(FstStream, KeysLongerThanTheInitialBuffer) {
  const Model model{{std::string(300, 'k'), 9}, {std::string(299, 'k') + "l", 10}, {std::string(1000, '\xff'), 11}};
  const Fst fst = build_fst(model);
  EXPECT_EQ(collect(FstStreamBuilder(fst)), Items(model.begin(), model.end()));
  EXPECT_EQ(collect(FstStreamBuilder(fst).gt(std::string(300, 'k'))), Items(std::next(model.begin()), model.end()));
}

// Bounded and filtered streams against a filtered map, on random FSTs.
// Matches exactly one key and refuses every extension of it, so its match
// state is also a state that can match nothing further.
class ExactKey final : public Automaton {
 public:
  explicit ExactKey(std::string key) : key_(std::move(key)) {}
  AutomatonState start() const override { return 0; }
  // The state counts matched bytes; a wrong byte, or any byte past the key, goes to kDead.
  AutomatonState accept(AutomatonState state, uint8_t byte) const override {
    if (state >= key_.size() || static_cast<uint8_t>(key_[state]) != byte) return kDead;
    return state + 1;
  }
  bool is_match(AutomatonState state) const override { return state == key_.size(); }
  // can_match is false at the full key, so the stream pops the matched node's frame without
  // stepping its transitions; for the empty key this prunes the whole walk at the root.
  bool can_match(AutomatonState state) const override { return state < key_.size(); }

 private:
  // All ones exceeds every key length, so accept from kDead returns kDead again.
  static constexpr AutomatonState kDead = ~AutomatonState{0};
  std::string key_;
};

// Another automaton with its live bytes listed, found by trying all 256:
// the stream then looks them up instead of trying each transition.
class Listed final : public Automaton {
 public:
  // max_listed defaults to 256, so every list is returned; a smaller cap returns no list for
  // states with more live bytes, and the stream falls back to trying each transition.
  explicit Listed(const Automaton& inner, size_t max_listed = 256) : inner_(inner), max_listed_(max_listed) {}
  AutomatonState start() const override { return inner_.start(); }
  AutomatonState accept(AutomatonState state, uint8_t byte) const override { return inner_.accept(state, byte); }
  bool is_match(AutomatonState state) const override { return inner_.is_match(state); }
  bool can_match(AutomatonState state) const override { return inner_.can_match(state); }
  std::optional<std::span<const uint8_t>> live_bytes(AutomatonState state) const override {
    // Each state's list is made once: the stream holds its span.
    auto [found, made] = listed_.try_emplace(state);
    std::vector<uint8_t>& live = found->second;
    for (unsigned byte = 0; made && byte < 256; ++byte) {
      const AutomatonState next = inner_.accept(state, static_cast<uint8_t>(byte));
      // Bytes are listed in increasing order, which next_live_transition relies on; a byte is live
      // when its next state matches or can still match.
      if (inner_.is_match(next) || inner_.can_match(next)) live.push_back(static_cast<uint8_t>(byte));
    }
    if (live.size() > max_listed_) return std::nullopt;
    return std::span<const uint8_t>(live);
  }

 private:
  const Automaton& inner_;
  size_t max_listed_;
  mutable std::map<AutomatonState, std::vector<uint8_t>> listed_;
};

TEST(FstStream, RandomStreamsMatchAMapModel) {
  std::mt19937_64 rng(11);
  // The wide alphabet makes nodes with more transitions than the builder
  // indexes, where a byte is found through the index.
  std::string wide("abc\0\xff", 5);
  for (char c = 'd'; c <= 'z'; ++c) wide.push_back(c);
  for (char c = '0'; c <= '9'; ++c) wide.push_back(c);
  const std::string alphabets[] = {std::string("abc\0\xff", 5), wide};
  const testing::PrefixAutomaton prefix_ab("ab");
  const testing::PrefixAutomaton prefix_ff("\xff");
  const testing::PrefixAutomaton prefix_empty("");
  const testing::EvenLengthAutomaton even;
  const AlwaysMatch always;
  const ExactKey exact_ab("ab");
  const ExactKey exact_empty("");
  const Listed listed_prefix_ab(prefix_ab);
  const Listed listed_prefix_ff(prefix_ff);
  const Listed listed_exact_ab(exact_ab);
  const Listed listed_exact_empty(exact_empty);
  const Listed listed_even(even);
  const Listed few_listed_prefix_ab(prefix_ab, 2);
  const Automaton* automata[] = {nullptr,           &prefix_ab,        &prefix_ff,          &prefix_empty,
                                 &even,             &always,           &exact_ab,           &exact_empty,
                                 &listed_prefix_ab, &listed_prefix_ff, &listed_exact_ab,    &listed_exact_empty,
                                 &listed_even,      &few_listed_prefix_ab};
  const FstBound::Kind kinds[] = {kNone, kIn, kEx};
  for (int round = 0; round < 30; ++round) {
    // Every third round uses the wide alphabet, keys up to 3 bytes and up to 3000 requested keys,
    // giving dense nodes; the other rounds use the short alphabet with longer keys.
    const std::string& alphabet = alphabets[round % 3 == 2 ? 1 : 0];
    const size_t max_len = round % 3 == 2 ? 3 : 6;
    const Model model = testing::random_model(rng, 1 + rng() % (round % 3 == 2 ? 3000 : 400), max_len, alphabet);
    const Fst fst = build_fst(model);
    const Model probes = testing::random_model(rng, 20, max_len, alphabet);
    // Bound keys mix random probe keys with about one model key in 40, so bounds fall on stored
    // keys as well as on arbitrary ones.
    std::vector<std::string> bound_keys;
    for (const auto& [key, value] : probes) bound_keys.push_back(key);
    for (const auto& [key, value] : model) {
      if (rng() % 40 == 0) bound_keys.push_back(key);
    }
    for (int trial = 0; trial < 60; ++trial) {
      Bounds b;
      b.lower_kind = kinds[rng() % 3];
      b.upper_kind = kinds[rng() % 3];
      b.lower = bound_keys[rng() % bound_keys.size()];
      b.upper = bound_keys[rng() % bound_keys.size()];
      // &always reaches FstStreamBuilder::automaton, which drops an AlwaysMatch so the walk runs
      // unfiltered, while expected_items still runs it.
      const Automaton* automaton = automata[rng() % std::size(automata)];
      FstStreamBuilder builder = with_bounds(fst, b);
      if (automaton != nullptr) builder.automaton(*automaton);
      ASSERT_EQ(collect(builder), expected_items(model, b, automaton))
          << "round " << round << " lower " << testing::debug_key(b.lower) << " upper "
          << testing::debug_key(b.upper);
    }
  }
}

// Accepts "x" only; counts its steps.
class Recording final : public Automaton {
 public:
  AutomatonState start() const override { return 0; }
  AutomatonState accept(AutomatonState state, uint8_t byte) const override {
    ++accepted;
    // Fails the test if the stream steps from a state that can_match has already refused.
    EXPECT_NE(state, kDead) << "stepped past a refusing state";
    return state == 0 && byte == 'x' ? 1 : kDead;
  }
  bool is_match(AutomatonState state) const override { return state == 1; }
  bool can_match(AutomatonState state) const override { return state != kDead; }
  mutable int accepted = 0;
  static constexpr AutomatonState kDead = 2;
};

// A refusing state hides every extension: the automaton never sees a byte
// after can_match said no.
TEST(FstStream, CanMatchPrunesTheWalk) {
  Model model;
  for (const char* stem : {"a", "b", "x", "y"}) {
    for (const char* tail : {"", "aa", "ab", "ba", "bbb"}) model[std::string(stem) + tail] = model.size();
  }
  const Fst fst = build_fst(model);
  Recording automaton;
  EXPECT_EQ(collect(FstStreamBuilder(fst).automaton(automaton)), (Items{{"x", model.at("x")}}));
  // One step per root transition, and one per transition below "x".
  EXPECT_EQ(automaton.accepted, 4 + 2);
}

// The empty key comes from the root's final output and is yielded only if start() is a match: even
// length accepts zero bytes, and the prefix automaton for "a" does not.
TEST(FstStream, AutomatonFiltersTheEmptyKey) {
  const Fst fst = build_fst({{"", 1}, {"a", 2}, {"ab", 3}});
  const testing::EvenLengthAutomaton even;
  const testing::PrefixAutomaton prefix_a("a");
  EXPECT_EQ(collect(FstStreamBuilder(fst).automaton(even)), (Items{{"", 1}, {"ab", 3}}));
  EXPECT_EQ(collect(FstStreamBuilder(fst).automaton(prefix_a)), (Items{{"a", 2}, {"ab", 3}}));
}

}  // namespace
}  // namespace quorlin
