/*
 * Checks the parametric Levenshtein builder and the byte-level DFAs it builds from a query. Each
 * test picks a maximum distance n (0 to 2) and whether an adjacent swap costs one edit. It then
 * builds the whole-key or prefix DFA for a query, runs a key through it byte by byte, and compares
 * the resulting Distance with a hand-written value and with the reference model. The builder's
 * tables are also probed directly, and arguments out of range are expected to throw Panic.
 */
#include "quorlin/levenshtein/parametric_dfa.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "edit_distance_model.h"

namespace quorlin {
namespace {

// Expected results: exact(d) is a known distance and at_least(d) only a lower bound. A lower bound
// is reported at n + 1 once the key is farther than the builder's n, and at 255 when the key stops
// inside a character.
const Distance E0 = Distance::exact(0);
const Distance E1 = Distance::exact(1);
const Distance E2 = Distance::exact(2);
const Distance A2 = Distance::at_least(2);
const Distance A3 = Distance::at_least(3);

TEST(LevenshteinDfaBuilder, SizesPerDistanceAndTransposition) {
  struct Case {
    std::uint8_t n;
    bool transposition;
    std::uint32_t multistates, stride, diameter;
  };
  // The diameter is 2n + 1 and the stride is 2^diameter, one transition per characteristic vector:
  // n = 1 gives 3 and 8, n = 2 gives 5 and 32. Transposition only adds multistates (6 to 8, 31 to
  // 68).
  const Case cases[] = {
      {0, false, 2, 2, 1},  {0, true, 2, 2, 1},   {1, false, 6, 8, 3},
      {1, true, 8, 8, 3},   {2, false, 31, 32, 5}, {2, true, 68, 32, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << int{c.n} << " t=" << c.transposition);
    const LevenshteinDfaBuilder b(c.n, c.transposition);
    EXPECT_EQ(b.num_multistates(), c.multistates);
    EXPECT_EQ(b.transition_stride(), c.stride);
    EXPECT_EQ(b.diameter(), c.diameter);
    EXPECT_EQ(b.max_distance(), c.n);
  }
}

// Rows are multistate ids 0..5 of n = 1 and columns run over the diameter. Values top out at n + 1
// = 2, and id 0, the empty multistate, holds that cap in every column.
TEST(LevenshteinDfaBuilder, DistanceRowsOfDistanceOne) {
  const LevenshteinDfaBuilder b(1, false);
  const std::vector<std::vector<int>> rows = {{2, 2, 2}, {0, 1, 2}, {1, 1, 2},
                                              {1, 1, 1}, {1, 2, 2}, {1, 2, 1}};
  ASSERT_EQ(b.num_multistates(), rows.size());
  for (std::uint32_t s = 0; s < rows.size(); ++s) {
    for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(b.distance(s, k), rows[s][k]) << s << "," << k;
  }
  // The empty multistate fails whatever comes, without moving.
  for (std::uint32_t chi = 0; chi < 8; ++chi) EXPECT_EQ(b.transition(0, chi), (ParametricTransition{0, 0}));
  // A match from the initial shape keeps the shape and advances by one.
  EXPECT_EQ(b.transition(1, 1), (ParametricTransition{1, 1}));
}

// Each index sits exactly one past its range for n = 1: vector 8 equals the stride, multistate 6
// equals the count, and column 3 equals the diameter. n = 3 and n = 255 lie above the distances 0
// to 2 that the builder accepts.
TEST(LevenshteinDfaBuilder, OutOfRangeArgumentsAreBrokenInvariants) {
  const LevenshteinDfaBuilder b(1, false);
  EXPECT_THROW((void)b.transition(1, 8), Panic);
  EXPECT_THROW((void)b.transition(6, 0), Panic);
  EXPECT_THROW((void)b.distance(1, 3), Panic);
  EXPECT_THROW((void)b.distance(6, 0), Panic);
  EXPECT_THROW(LevenshteinDfaBuilder(3, false), Panic);
  EXPECT_THROW(LevenshteinDfaBuilder(255, true), Panic);
}

// prefix picks build_prefix_dfa over build_dfa, and expected must hold for both the DFA and the
// model.
struct Example {
  const char* name;
  std::uint8_t n;
  bool transposition;
  bool prefix;
  std::string query;
  std::string key;
  Distance expected;
};

TEST(LevenshteinDfa, DocumentedExamples) {
  // These are characters of two, three and four UTF-8 bytes; against the empty query each still
  // costs one insertion, so edits count characters, not bytes.
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", grin = "\xF0\x9F\x98\x80";
  // A key may run on past a matched prefix for free: abcz gives 0, and abxyz keeps the 1 from abx.
  // Yet with n = 2, ca is out of reach while c and cab are both at 2, so a longer key can come
  // back into range.
  const Example cases[] = {
      {"same", 1, false, false, "abc", "abc", E0},
      {"deletion", 1, false, false, "abc", "ab", E1},
      {"substitution", 1, false, false, "abc", "abd", E1},
      {"swap without transposition", 1, false, false, "abc", "acb", A2},
      {"swap with transposition", 1, true, false, "abc", "acb", E1},
      {"too far", 1, false, false, "abc", "a", A2},
      {"empty query, empty key", 1, false, false, "", "", E0},
      {"empty query, ascii", 1, false, false, "", "x", E1},
      {"empty query, 2-byte", 1, false, false, "", e_acute, E1},
      {"empty query, 3-byte", 1, false, false, "", euro, E1},
      {"empty query, 4-byte", 1, false, false, "", grin, E1},
      {"empty query, two chars", 1, false, false, "", "xy", A2},
      {"n=0 same", 0, false, false, "abc", "abc", E0},
      {"n=0 other", 0, false, false, "abc", "abd", Distance::at_least(1)},
      {"n=0 longer", 0, true, false, "abc", "abcd", Distance::at_least(1)},
      {"repeated chars", 1, false, false, "aab", "ab", E1},
      {"repeated chars swap", 1, true, false, "aab", "aba", E1},
      {"multibyte whole char", 1, false, false, "a" + e_acute + "b", "a" + euro + "b", E1},
      {"multibyte same", 0, false, false, e_acute + euro + grin, e_acute + euro + grin, E0},
      {"key ends inside char", 1, false, false, "a" + e_acute, "a\xC3", Distance::at_least(255)},
      {"key ends inside 4-byte char", 2, false, false, grin, "\xF0\x9F\x98", Distance::at_least(255)},
      {"prefix same", 1, false, true, "abc", "abc", E0},
      {"prefix continued", 1, false, true, "abc", "abcz", E0},
      {"prefix close then more", 1, false, true, "abc", "abxyz", E1},
      {"prefix too short", 1, false, true, "abc", "a", A2},
      {"prefix n=2 c", 2, false, true, "abc", "c", E2},
      {"prefix n=2 ca", 2, false, true, "abc", "ca", A3},
      {"prefix n=2 cab", 2, false, true, "abc", "cab", E2},
      {"prefix n=0 ab", 0, false, true, "ab", "ab", E0},
      {"prefix n=0 abc", 0, false, true, "ab", "abc", E0},
      {"prefix n=0 a", 0, false, true, "ab", "a", Distance::at_least(1)},
      {"prefix accepted key ends inside char", 0, false, true, "ab", "ab\xE2\x82", Distance::at_least(255)},
      {"prefix multibyte continuation", 1, false, true, e_acute + "x", e_acute + "x" + grin + euro, E0},
  };
  // Checking the model on the same table backs the sweeps below, which compare against it alone.
  for (const Example& c : cases) {
    SCOPED_TRACE(c.name);
    const LevenshteinDfaBuilder b(c.n, c.transposition);
    const LevenshteinDfa dfa = c.prefix ? b.build_prefix_dfa(c.query) : b.build_dfa(c.query);
    EXPECT_EQ(dfa.eval(c.key), c.expected);
    EXPECT_EQ(model::expected_distance(c.query, c.key, c.n, c.transposition, c.prefix), c.expected);
  }
}

TEST(LevenshteinDfa, SinkIsStateZeroAndAbsorbing) {
  // With n = 1 the sink's distance is the cap n + 1 = 2.
  const LevenshteinDfa dfa = LevenshteinDfaBuilder(1, false).build_dfa("a\xC3\xA9\xE2\x82\xAC");
  EXPECT_NE(dfa.initial_state(), LevenshteinDfa::kSinkState);
  EXPECT_EQ(dfa.distance(LevenshteinDfa::kSinkState), Distance::at_least(2));
  // After any whole character, alphabet or not, the sink is back at itself.
  const std::string chars[] = {"a", "z", "\x80", "\xC3\xA9", "\xC3\xA8", "\xE2\x82\xAC",
                               "\xE2\x82\xAD", "\xF0\x9F\x98\x80", std::string("\xFF\0\0\0", 4)};
  for (const std::string& c : chars) {
    std::uint32_t s = LevenshteinDfa::kSinkState;
    for (std::size_t i = 0; i < c.size(); ++i) {
      s = dfa.transition(s, static_cast<std::uint8_t>(c[i]));
      // Every state along the walk, including those inside a character, must report only a lower
      // bound.
      EXPECT_FALSE(dfa.distance(s).is_exact());
    }
    EXPECT_EQ(s, LevenshteinDfa::kSinkState);
  }
  // "xx" is two edits away: the walk ends in the sink.
  std::uint32_t s = dfa.initial_state();
  for (char c : std::string("xxx")) s = dfa.transition(s, static_cast<std::uint8_t>(c));
  EXPECT_EQ(s, LevenshteinDfa::kSinkState);
}

// Random queries over characters of one to four bytes (some sharing leading
// bytes), checked against the model for every key of up to three characters
// and for random and mutated longer keys.
class ModelSweep : public testing::Test {
 protected:
  // Some pairs differ only in their last byte (C3 A9 and C3 A8, and the two four-byte characters),
  // which exercises branching after shared leading bytes.
  const std::vector<std::string> query_chars_ = {"a", "b", "\xC3\xA9", "\xC3\xA8", "\xE2\x82\xAC",
                                                 "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"};
  // This adds characters that no query uses, some sharing leading bytes with query characters, so
  // keys leave the alphabet mid-character.
  const std::vector<std::string> key_chars_ = {
      "a", "b", "c", "\xC3\xA9", "\xC3\xA8", "\xC3\xA7", "\xE2\x82\xAC", "\xE2\x82\xAD",
      "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"};
  // A fixed seed makes every run draw the same queries and keys, so a failure reproduces.
  std::mt19937 rng_{12345};

  std::string random_text(const std::vector<std::string>& chars, std::size_t len) {
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += chars[rng_() % chars.size()];
    return s;
  }

  // Applies 0 to 3 random character-level edits (insert, delete, substitute, swap neighbours), so
  // some results fall beyond n = 2.
  std::string mutate(const std::string& query) {
    model::Chars c = model::split(query);
    const int edits = static_cast<int>(rng_() % 4);
    for (int e = 0; e < edits; ++e) {
      // pos ranges over 0..size so that an insertion can append; delete and substitute skip pos ==
      // size, and a swap needs a right neighbour, so such draws are no-ops.
      const std::size_t pos = c.chars.empty() ? 0 : rng_() % (c.chars.size() + 1);
      switch (rng_() % 4) {
        case 0: c.chars.insert(c.chars.begin() + pos, key_chars_[rng_() % key_chars_.size()]); break;
        case 1: if (pos < c.chars.size()) c.chars.erase(c.chars.begin() + pos); break;
        case 2: if (pos < c.chars.size()) c.chars[pos] = key_chars_[rng_() % key_chars_.size()]; break;
        default: if (pos + 1 < c.chars.size()) std::swap(c.chars[pos], c.chars[pos + 1]); break;
      }
    }
    std::string s;
    for (const std::string& ch : c.chars) s += ch;
    return s;
  }

  // The keys are the empty key, all 10 + 100 + 1000 keys of one to three characters, 150 random
  // keys of 4 to 8 characters and 150 mutations: 1411 in all.
  std::vector<std::string> keys_for(const std::string& query) {
    std::vector<std::string> keys = {""};
    // [begin, end) holds the keys of length len − 1, and each of them is extended by every key
    // character.
    for (std::size_t begin = 0, len = 1; len <= 3; ++len) {
      const std::size_t end = keys.size();
      for (std::size_t i = begin; i < end; ++i) {
        for (const std::string& c : key_chars_) keys.push_back(keys[i] + c);
      }
      begin = end;
    }
    for (int i = 0; i < 150; ++i) keys.push_back(random_text(key_chars_, 4 + rng_() % 5));
    for (int i = 0; i < 150; ++i) keys.push_back(mutate(query));
    return keys;
  }

  // This gives 12 DFAs per query (three values of n, two transposition settings, two prefix
  // settings). The shared builders are reused across queries, and ASSERT stops at the first
  // mismatch with its full context.
  void check(const std::string& query, const std::vector<std::string>& keys) {
    for (std::uint8_t n = 0; n <= 2; ++n) {
      for (bool transposition : {false, true}) {
        const LevenshteinDfaBuilder& b = LevenshteinDfaBuilder::shared(n, transposition);
        for (bool prefix : {false, true}) {
          const LevenshteinDfa dfa = b.build_query_dfa(query, prefix);
          for (const std::string& key : keys) {
            const Distance want = model::expected_distance(query, key, n, transposition, prefix);
            ASSERT_EQ(dfa.eval(key), want)
                << "query '" << query << "' key '" << key << "' n=" << int{n}
                << " transposition=" << transposition << " prefix=" << prefix;
          }
        }
      }
    }
  }
};

TEST_F(ModelSweep, ShortQueriesAgainstEditDistance) {
  for (int i = 0; i < 40; ++i) {
    const std::string query = random_text(query_chars_, rng_() % 7);
    check(query, keys_for(query));
  }
}

// Queries past 32 characters read characteristic vectors across word bounds.
TEST_F(ModelSweep, LongQueriesAgainstEditDistance) {
  for (int i = 0; i < 6; ++i) {
    const std::string query = random_text({"a", "b", "\xC3\xA9"}, 30 + rng_() % 40);
    std::vector<std::string> keys = {query, ""};
    for (int k = 0; k < 100; ++k) keys.push_back(mutate(query));
    check(query, keys);
  }
}

// Keys with stray, truncated and unknown multi-byte sequences: the lead byte
// fixes how many bytes one character takes.
TEST_F(ModelSweep, ArbitraryKeyBytes) {
  // std::string(1, '\0') is used because a plain "\0" literal would give an empty string.
  const std::vector<std::string> pieces = {"a", "b", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "\xC3", "\x82", "\xE2\x82", "\xF0\x9F", "\xFF", "\x80",
                                           std::string(1, '\0')};
  for (int i = 0; i < 30; ++i) {
    const std::string query = random_text(query_chars_, rng_() % 5);
    std::vector<std::string> keys;
    for (int k = 0; k < 200; ++k) keys.push_back(random_text(pieces, rng_() % 6));
    check(query, keys);
  }
}

TEST(LevenshteinDfaBuilder, IllFormedQueryBytesStandForReplacementCharacter) {
  // With n = 0, the query byte 0xFF is expected to match the UTF-8 bytes of U+FFFD, while the
  // key's stray 0x80 does not.
  const LevenshteinDfa dfa = LevenshteinDfaBuilder(0, false).build_dfa("a\xFF");
  EXPECT_EQ(dfa.eval("a\xEF\xBF\xBD"), E0);
  EXPECT_EQ(dfa.eval("a\x80"), Distance::at_least(1));
}

TEST(LevenshteinDfaBuilder, SharedBuildsEachPairOnceForAllThreads) {
  for (std::uint8_t n = 0; n <= 2; ++n) {
    for (bool transposition : {false, true}) {
      // One slot per thread, so no two threads write the same element.
      std::vector<const LevenshteinDfaBuilder*> seen(8);
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < seen.size(); ++i) {
        // i is captured by value and seen by reference, which stays valid until the joins.
        threads.emplace_back([&, i] { seen[i] = &LevenshteinDfaBuilder::shared(n, transposition); });
      }
      for (std::thread& t : threads) t.join();
      for (const LevenshteinDfaBuilder* b : seen) EXPECT_EQ(b, seen[0]);
      EXPECT_EQ(seen[0]->max_distance(), n);
      EXPECT_EQ(seen[0]->transposition_cost_one(), transposition);
    }
  }
  EXPECT_NE(&LevenshteinDfaBuilder::shared(1, false), &LevenshteinDfaBuilder::shared(1, true));
  EXPECT_THROW((void)LevenshteinDfaBuilder::shared(3, false), Panic);
}

}  // namespace
}  // namespace quorlin
