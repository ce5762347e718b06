/*
 * Tests TermStreamer and TermStreamerBuilder against sorted models: full scans, range bounds,
 * automaton filters, empty dictionaries and a stream that outlives its dictionary. collect drains
 * a builder's stream into Items of key, ordinal and TermInfo. model_items builds the expected list
 * by filtering the model with a predicate. It keeps each term's position in the whole model as its
 * ordinal, so filtered streams must report the unfiltered ordinals. Two small automata give one
 * filter that prunes dead branches and one that never does.
 */
#include "quorlin/termdict/term_streamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorlin/fst/automaton.h"
#include "quorlin/termdict/term_dictionary.h"
#include "termdict_test_support.h"

namespace quorlin {
namespace {

using testing::make_model;
using testing::make_terms;
using testing::Model;
using testing::open_dictionary;
using testing::text;

// Defaulted equality compares key, ordinal and TermInfo, so a wrong value fails a test even when
// the key and ordinal are right.
struct Item {
  std::string key;
  uint64_t ord;
  TermInfo info;
  friend bool operator==(const Item&, const Item&) = default;
};

// Only key and ordinal are printed in failure messages; TermInfo differences show up as a mismatch
// without detail.
std::ostream& operator<<(std::ostream& os, const Item& item) { return os << item.key << "#" << item.ord; }

// An into_stream or advance error is reported as a failure, and the items gathered up to that
// point are returned.
std::vector<Item> collect(TermStreamerBuilder builder) {
  auto stream = builder.into_stream();
  EXPECT_TRUE(stream.has_value()) << stream.error().to_string();
  std::vector<Item> items;
  while (true) {
    auto advanced = stream->advance();
    EXPECT_TRUE(advanced.has_value()) << advanced.error().to_string();
    // Ends the loop both on an error and on the normal end of the stream (false).
    if (!advanced || !*advanced) break;
    items.push_back({text(stream->key()), stream->term_ord(), stream->value()});
  }
  return items;
}

// Ordinals are positions in the whole model: keeping only model[5] gives an Item with ordinal 5,
// not 0.
std::vector<Item> model_items(const Model& model, const std::function<bool(const std::string&)>& keep) {
  std::vector<Item> items;
  for (size_t ord = 0; ord < model.size(); ++ord) {
    if (keep(model[ord].first)) items.push_back({model[ord].first, ord, model[ord].second});
  }
  return items;
}

// Keys made only of the letters of an alphabet; a walk stops at the first
// other byte. State 1 is that dead end.
class AlphabetAutomaton final : public Automaton {
 public:
  explicit AlphabetAutomaton(std::string_view letters) {
    // The cast to uint8_t keeps bytes above 0x7F inside the 256-entry table.
    for (const char c : letters) allowed_[static_cast<uint8_t>(c)] = true;
  }
  AutomatonState start() const override { return 0; }
  // State 1 absorbs: from it every byte leads back to 1, so one byte outside the alphabet rules
  // out the key and everything that extends it.
  AutomatonState accept(AutomatonState state, uint8_t byte) const override { return allowed_[byte] ? state : 1; }
  bool is_match(AutomatonState state) const override { return state == 0; }
  bool can_match(AutomatonState state) const override { return state == 0; }

 private:
  std::array<bool, 256> allowed_{};
};

// Keys with an even number of 'e' bytes; never prunes.
class EvenEAutomaton final : public Automaton {
 public:
  AutomatonState start() const override { return 0; }
  // XOR flips the parity on each 'e': "tee" goes 0, 0, 1, 0 and matches.
  AutomatonState accept(AutomatonState state, uint8_t byte) const override { return byte == 'e' ? state ^ 1 : state; }
  bool is_match(AutomatonState state) const override { return state == 0; }
  // can_match is always true, so no branch can be cut early; this automaton checks filtering on
  // its own.
  bool can_match(AutomatonState) const override { return true; }
};

// Covers the whole dictionary plus the accessors before the first advance and after the end.
TEST(TermStreamer, UnboundedStreamYieldsEveryOrdinalInOrder) {
  const Model model = make_model(make_terms(1200));
  const TermDictionary dictionary = open_dictionary(model);
  auto stream = dictionary.stream();
  ASSERT_TRUE(stream.has_value());
  // Before the first step: nothing.
  EXPECT_TRUE(stream->key().empty());
  EXPECT_EQ(stream->term_ord(), 0u);
  EXPECT_EQ(stream->value(), TermInfo{});

  std::vector<Item> items;
  while (stream->advance().value()) items.push_back({text(stream->key()), stream->term_ord(), stream->value()});
  EXPECT_EQ(items, model_items(model, [](const std::string&) { return true; }));
  // After the end: the last term stays, and the stream stays ended.
  EXPECT_EQ(text(stream->key()), model.back().first);
  EXPECT_EQ(stream->term_ord(), model.size() - 1);
  // Advancing again after the end keeps returning false.
  EXPECT_FALSE(stream->advance().value());
}

TEST(TermStreamer, BoundsAgainstTheModel) {
  std::vector<std::string> terms = make_terms(500);
  // The empty key sorts first in the model, so the bounds on "" below meet a real term.
  terms.push_back("");
  const Model model = make_model(terms);
  const TermDictionary dictionary = open_dictionary(model);
  const std::string present = model[200].first;
  // Terms use letters only, so model[300] + "\x01" is not a term and sorts just after model[300]
  // and before model[301].
  const std::string absent = model[300].first + "\x01";
  const std::string last = model.back().first;

  enum class Op { Ge, Gt, Le, Lt };
  struct Bound {
    Op op;
    std::string key;
  };
  struct Case {
    const char* name;
    std::vector<Bound> bounds;
  };
  const Case cases[] = {
      {"ge present", {{Op::Ge, present}}},
      {"gt present", {{Op::Gt, present}}},
      {"ge absent", {{Op::Ge, absent}}},
      {"gt absent", {{Op::Gt, absent}}},
      {"le present", {{Op::Le, present}}},
      {"lt present", {{Op::Lt, present}}},
      {"le absent", {{Op::Le, absent}}},
      {"lt absent", {{Op::Lt, absent}}},
      {"ge present lt absent", {{Op::Ge, present}, {Op::Lt, absent}}},
      {"gt present le absent", {{Op::Gt, present}, {Op::Le, absent}}},
      {"ge and le the same term", {{Op::Ge, present}, {Op::Le, present}}},
      {"ge and lt the same term", {{Op::Ge, present}, {Op::Lt, present}}},
      {"lower above upper", {{Op::Ge, absent}, {Op::Le, present}}},
      {"ge empty key", {{Op::Ge, ""}}},
      {"gt empty key", {{Op::Gt, ""}}},
      {"lt empty key", {{Op::Lt, ""}}},
      {"le empty key", {{Op::Le, ""}}},
      {"gt last term", {{Op::Gt, last}}},
      {"ge beyond every term", {{Op::Ge, "\xFF\xFF\xFF"}}},
      {"replaced lower bound", {{Op::Ge, last}, {Op::Gt, present}}},
  };
  for (const Case& c : cases) {
    TermStreamerBuilder builder = dictionary.range();
    for (const Bound& b : c.bounds) {
      using Setter = TermStreamerBuilder& (TermStreamerBuilder::*)(std::string_view);
      // The table is indexed by Op's value, so its order must stay Ge, Gt, Le, Lt, as in the enum.
      static constexpr Setter kSetters[] = {&TermStreamerBuilder::ge, &TermStreamerBuilder::gt,
                                            &TermStreamerBuilder::le, &TermStreamerBuilder::lt};
      (builder.*kSetters[static_cast<int>(b.op)])(b.key);
    }
    auto keep = [&](const std::string& key) {
      std::optional<Bound> lower;
      std::optional<Bound> upper;
      // Later bounds overwrite earlier ones on the same side. For "replaced lower bound", Gt
      // present wins over Ge last, so the builder is expected to replace a bound, not intersect
      // bounds.
      for (const Bound& b : c.bounds) (b.op == Op::Ge || b.op == Op::Gt ? lower : upper) = b;
      // Ge keeps a key equal to the bound, Gt drops it; the upper check mirrors this for Le and
      // Lt.
      if (lower && (lower->op == Op::Ge ? key < lower->key : key <= lower->key)) return false;
      if (upper && (upper->op == Op::Le ? key > upper->key : key >= upper->key)) return false;
      return true;
    };
    EXPECT_EQ(collect(std::move(builder)), model_items(model, keep)) << c.name;
  }
}

TEST(TermStreamer, AutomatonFiltersAndPrunes) {
  const Model model = make_model(make_terms(2000));
  const TermDictionary dictionary = open_dictionary(model);
  const AlphabetAutomaton few_letters("etaoin");
  // With an empty alphabet every byte goes to the dead state, and make_terms has no empty term, so
  // nothing may match.
  const AlphabetAutomaton no_letter("");
  const EvenEAutomaton even_e;
  auto only_few = [](const std::string& k) { return k.find_first_not_of("etaoin") == std::string::npos; };
  auto even = [](const std::string& k) { return std::count(k.begin(), k.end(), 'e') % 2 == 0; };

  const auto few = model_items(model, only_few);
  // Makes sure the filtered case is not trivially empty, which would let an always-empty stream
  // pass.
  ASSERT_GT(few.size(), 5u);
  EXPECT_EQ(collect(dictionary.search(few_letters)), few);
  EXPECT_TRUE(collect(dictionary.search(no_letter)).empty());
  EXPECT_EQ(collect(dictionary.search(even_e)), model_items(model, even));

  // With bounds as well.
  const std::string from = few[few.size() / 2].key;
  EXPECT_EQ(collect(dictionary.search(few_letters).gt(from)),
            model_items(model, [&](const std::string& k) { return only_few(k) && k > from; }));
  // Sets the automaton through range().automaton(...) instead of search(...), combined with an
  // upper bound.
  EXPECT_EQ(collect(dictionary.range().automaton(even_e).lt("m")),
            model_items(model, [&](const std::string& k) { return even(k) && k < "m"; }));
}

TEST(TermStreamer, EmptyDictionaryYieldsNothing) {
  const TermDictionary empty = TermDictionary::empty();
  const EvenEAutomaton even_e;
  // Covers a plain range, a bound on the empty key, and an automaton, each on the empty
  // dictionary.
  EXPECT_TRUE(collect(empty.range()).empty());
  EXPECT_TRUE(collect(empty.range().ge("")).empty());
  EXPECT_TRUE(collect(empty.search(even_e)).empty());
}

// The dictionary is destroyed at the end of the inner block, before the stream's first advance.
TEST(TermStreamer, OutlivesItsDictionary) {
  const Model model = make_model(make_terms(300));
  std::optional<TermStreamer> stream;
  {
    const TermDictionary dictionary = open_dictionary(model);
    stream.emplace(dictionary.range().ge(model[100].first).into_stream().value());
  }
  ASSERT_TRUE(stream->advance().value());
  // The ge bound is an existing term, so the first step lands exactly on model[100].
  EXPECT_EQ(text(stream->key()), model[100].first);
  EXPECT_EQ(stream->value(), model[100].second);
}

}  // namespace
}  // namespace quorlin
