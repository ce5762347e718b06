/*
 * Tests the fragment code against hand-worked cases: how a field's text values are joined and
 * trimmed, how a text is cut into scored fragments at the byte limit, how tokens are lower-cased
 * before lookup, and how the best fragment is picked. Most tests loop over a table of named cases
 * under SCOPED_TRACE, so a failure names its case. best_fragment is checked against
 * select_best_fragment_combination over search_fragments, and TermScoreLookup against the term
 * map. Both run over random texts and term sets drawn from fixed seeds, so a failure repeats.
 */
#include "fragment_candidate.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "listed_tokenizer.h"
#include "quorlin/schema/document/pre_tokenized_text.h"
#include "quorlin/tokenizer/simple_tokenizer.h"
#include "quorlin/tokenizer/tokenizer_manager.h"

namespace quorlin::detail {

// gtest finds this printer by argument-dependent lookup, so a failing comparison prints scores,
// offsets and ranges instead of raw bytes.
void PrintTo(const FragmentCandidate& c, std::ostream* os) {
  *os << "{score " << c.score << ", " << c.start_offset << ".." << c.stop_offset << ", [";
  for (const HighlightRange& r : c.highlighted) *os << " " << r.start << ".." << r.end;
  *os << " ]}";
}

namespace {

constexpr Field kBody{1};
constexpr Field kTitle{0};

TEST(FieldText, JoinsTextValuesOfTheFieldAndTrims) {
  struct Case {
    const char* name;
    std::vector<FieldValue> values;
    std::string text;
  };
  // The values are joined with a leading space, which is then trimmed. For "a " and " b" the join
  // is " a " plus "  b", which trims to "a   b". For "a", "" and "b" it is " a  b", which trims to
  // "a  b".
  const std::vector<Case> cases = {
      {"no value", {}, ""},
      {"two values joined by one space", {{kBody, OwnedValue::str("alpha")}, {kBody, OwnedValue::str("beta")}},
       "alpha beta"},
      {"other fields and other kinds skipped",
       {{kTitle, OwnedValue::str("title")},
        {kBody, OwnedValue::str("one")},
        {kBody, OwnedValue::u64(7)},
        {kBody, OwnedValue::array({OwnedValue::str("inner")})},
        {kBody, OwnedValue::null()},
        {kBody, OwnedValue::str("two")}},
       "one two"},
      {"only another field", {{kTitle, OwnedValue::str("title")}}, ""},
      {"inner spaces of values kept", {{kBody, OwnedValue::str("a ")}, {kBody, OwnedValue::str(" b")}}, "a   b"},
      {"empty values still add a space",
       {{kBody, OwnedValue::str("a")}, {kBody, OwnedValue::str("")}, {kBody, OwnedValue::str("b")}},
       "a  b"},
      {"Unicode white space trimmed at both ends",
       {{kBody, OwnedValue::str("\xE3\x80\x80\xC2\xA0\t\n hi\xE2\x80\x83there \xE2\x80\xA8\xC2\x85\r\x0B\x0C")}},
       "hi\xE2\x80\x83there"},
      {"only white space", {{kBody, OwnedValue::str("\xE1\x9A\x80 \xE2\x80\xAF\xE2\x81\x9F\xE2\x80\x8A\xE2\x80\xA9")}},
       ""},
      {"characters outside White_Space kept",
       {{kBody, OwnedValue::str("\xE2\x80\x8Bx\x1C\xE1\xA0\x8E\xE2\x80\x8C")}},
       "\xE2\x80\x8Bx\x1C\xE1\xA0\x8E\xE2\x80\x8C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc;
    for (const FieldValue& v : c.values) doc.add_value(v.field, v.value);
    EXPECT_EQ(field_text(doc, kBody), c.text);
    std::string joined;
    // The view is checked on the same cases: one value takes the no-copy path and several take the
    // joined path.
    EXPECT_EQ(field_text_view(doc, kBody, joined), c.text);
  }
}

TEST(FieldText, PreTokenizedValuesAreSkipped) {
  // The field holds a pre-tokenized value and a plain one, and only the plain text is expected in
  // the result.
  const std::optional<PreTokenizedText> pre = PreTokenizedText::from_json(R"({"text":"pre","tokens":[]})");
  ASSERT_TRUE(pre.has_value());
  Document doc;
  doc.add_value(kBody, OwnedValue::pre_tok_str(*pre));
  doc.add_text(kBody, "plain");
  EXPECT_EQ(field_text(doc, kBody), "plain");
  std::string joined;
  EXPECT_EQ(field_text_view(doc, kBody, joined), "plain");
}

struct SearchCase {
  const char* name;
  std::string text;
  SnippetTermScores terms;
  size_t max_num_chars;
  std::vector<FragmentCandidate> expected;
};

// The analyzer is taken by value, so each case gets its own copy.
void check_search(TextAnalyzer analyzer, const SearchCase& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(search_fragments(analyzer, c.text, c.terms, c.max_num_chars), c.expected);
}

TEST(SearchFragments, CutsScoresAndHighlights) {
  // Trace of the text-order case "xa b c xb d e xc" with a limit of 6. The token xb ends at 9,
  // which is more than 6 past 0, so 0..6 (score 0.5) is closed and a fragment starts at 7. Later
  // xc ends at 16, which is more than 6 past 7, so 7..13 is closed with score 0 and dropped. xc
  // then alone makes 14..16.
  const std::vector<SearchCase> cases = {
      {"a closed fragment of score 0 is dropped; the closing token starts the next",
       "aa bb cc dd ee", {{"ee", 1.0f}}, 10, {{1.0f, 9, 14, {{12, 14}}}}},
      {"a token ending exactly at the limit stays in", "ab cd", {{"cd", 0.5f}}, 5, {{0.5f, 0, 5, {{3, 5}}}}},
      {"one byte past the limit closes", "ab cd", {{"ab", 0.5f}, {"cd", 0.25f}}, 4,
       {{0.5f, 0, 2, {{0, 2}}}, {0.25f, 3, 5, {{3, 5}}}}},
      {"a repeated term counts twice", "ab ab cd", {{"ab", 0.5f}}, 150, {{1.0f, 0, 8, {{0, 2}, {3, 5}}}}},
      {"tokens are lower-cased before the lookup; the bytes as written are highlighted", "Apple PIE",
       {{"apple", 0.5f}, {"pie", 0.25f}}, 150, {{0.75f, 0, 9, {{0, 5}, {6, 9}}}}},
      {"a term text with capitals never matches", "Apple", {{"Apple", 0.5f}}, 150, {}},
      {"no token matches", "one two", {{"three", 0.5f}}, 150, {}},
      {"no term at all", "one two", {}, 150, {}},
      {"empty text", "", {{"a", 0.5f}}, 150, {}},
      {"a token longer than the limit makes a longer fragment", "a verylongword b", {{"verylongword", 1.0f}}, 5,
       {{1.0f, 2, 14, {{2, 14}}}}},
      {"the first fragment starts at byte 0; text after its last token is left out", "(alpha) beta!",
       {{"alpha", 0.5f}}, 150, {{0.5f, 0, 12, {{1, 6}}}}},
      {"fragments in text order, only those scoring above 0", "xa b c xb d e xc", {{"xa", 0.5f}, {"xc", 0.25f}},
       6, {{0.5f, 0, 6, {{0, 2}}}, {0.25f, 14, 16, {{14, 16}}}}},
      {"multi-byte letters: offsets in bytes", "\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89", {{"\xC3\xA9t\xC3\xA9", 0.5f}},
       150, {{1.0f, 0, 11, {{0, 5}, {6, 11}}}}},
  };
  for (const SearchCase& c : cases) check_search(TextAnalyzer(SimpleTokenizer()), c);
}

// Tokens are judged eight bytes at a time whether they need lower-casing:
// a capital or a non-ASCII letter at any place of a token of any length is
// lower-cased before the lookup, and the bytes just outside A..Z are not
// taken for capitals.
TEST(SearchFragments, EveryPlaceOfEveryTokenLengthIsLowerCased) {
  struct Mark {
    std::string written;  // put at the place
    std::string looked_up;
  };
  const Mark marks[] = {{"A", "a"}, {"Z", "z"}, {"@", "@"}, {"[", "["}, {"\xC3\x89", "\xC3\xA9"}};
  // Lengths 1 to 20 cover every branch of read_words: under 4 bytes, 4 to 7, exactly 8, and longer
  // texts whose last word overlaps the one before.
  for (size_t len = 1; len <= 20; ++len) {
    for (size_t place = 0; place < len; ++place) {
      // '@' and '[' are the bytes just before 'A' and just after 'Z', so they must be looked up
      // unchanged. The two-byte mark makes the token one byte longer than `len`.
      for (const Mark& mark : marks) {
        std::string token(len, 'q');
        std::string term(len, 'q');
        token.replace(place, 1, mark.written);
        term.replace(place, 1, mark.looked_up);
        SCOPED_TRACE(token);
        const std::string text = token;
        // One token spanning the whole text, so the only question is whether its lookup matches.
        TextAnalyzer analyzer = listed_analyzer({{token, 0, text.size()}});
        const std::vector<FragmentCandidate> expected = {{0.5f, 0, text.size(), {{0, text.size()}}}};
        EXPECT_EQ(search_fragments(analyzer, text, SnippetTermScores{{term, 0.5f}}, 150), expected);
      }
    }
  }
}

// The snippet kept while walking is the one chosen among all fragments,
// ties of score included (broken by start, then stop).
TEST(BestFragment, IsTheBestOfAllFragments) {
  const std::vector<std::string> words = {"ab", "cd", "Ef", "gh", "ij", "kl", "\xC3\x89t\xC3\xA9", "mn"};
  std::mt19937_64 rng(9);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Up to 59 words, some followed by a comma. The comma gives fragments that end before the text
    // does.
    for (size_t n = rng() % 60; n > 0; --n) {
      text += words[rng() % words.size()];
      text += rng() % 5 == 0 ? ", " : " ";
    }
    SnippetTermScores terms;
    // Scores of 0.25 and 0.5 only, so that fragments often tie.
    for (const char* word : {"ab", "ef", "ij", "\xC3\xA9t\xC3\xA9"}) {
      if (rng() % 3 != 0) terms.emplace(word, rng() % 2 == 0 ? 0.25f : 0.5f);
    }
    // Small limits give many fragments and some tokens longer than the limit.
    const size_t max_num_chars = 1 + rng() % 30;
    SCOPED_TRACE(text + " / " + std::to_string(max_num_chars));
    TextAnalyzer analyzer = default_analyzer();
    const TermScoreLookup lookup(terms);
    const Snippet expected =
        select_best_fragment_combination(search_fragments(analyzer, text, lookup, max_num_chars), text);
    const Snippet got = best_fragment(analyzer, text, lookup, max_num_chars);
    // Comparing the fragment first gives a readable message before the whole snippet, highlights
    // included, is compared.
    EXPECT_EQ(got.fragment(), expected.fragment());
    EXPECT_EQ(got, expected);
  }
}

TEST(SearchFragments, ScoresAddUpInTokenOrder) {
  const float sixth = 1.0f / 6.0f;
  const SnippetTermScores terms = {{"x", 0.5f}, {"y", sixth}};
  TextAnalyzer analyzer = whitespace_analyzer();
  // In f32 (0.5 + 0.5) + 1/6 and (1/6 + 0.5) + 0.5 differ in the last bit.
  const std::vector<FragmentCandidate> forward = search_fragments(analyzer, "x x y", terms, 150);
  const std::vector<FragmentCandidate> backward = search_fragments(analyzer, "y x x", terms, 150);
  ASSERT_EQ(forward.size(), 1u);
  ASSERT_EQ(backward.size(), 1u);
  // Bit patterns are compared rather than floats with a tolerance, which pins the exact order of
  // the additions.
  EXPECT_EQ(std::bit_cast<uint32_t>(forward[0].score), 0x3F955555u);
  EXPECT_EQ(std::bit_cast<uint32_t>(backward[0].score), 0x3F955556u);
}

TEST(SearchFragments, OverlappingTokensGiveOverlappingHighlights) {
  const SearchCase c{"two tokens over the same bytes", "new york city", {{"new york", 0.5f}, {"york", 0.25f}}, 150,
                     {{0.75f, 0, 13, {{0, 8}, {4, 8}}}}};
  // "new" is no term, so only "new york" (0.5) and "york" (0.25) score, giving 0.75 and two ranges
  // that overlap on 4..8.
  check_search(listed_analyzer({{"new york", 0, 8}, {"new", 0, 3}, {"york", 4, 8}, {"city", 9, 13}}), c);
  // Rendered, the two ranges become one.
  const Snippet snippet = select_best_fragment_combination(c.expected, c.text);
  EXPECT_EQ(snippet.to_html(), "<b>new york</b> city");
}

TEST(SearchFragments, OffsetsPastTheTextAreClamped) {
  const SearchCase c{"a token claiming bytes past the end", "abcdef", {{"x", 0.5f}}, 150,
                     {{1.0f, 0, 6, {{2, 6}, {6, 6}}}}};
  // The first token is clamped to 2..6. For the second, `to` becomes 6 and `from` becomes min(200,
  // 6) = 6, which gives an empty range at the end. Both tokens are "x", so the score is 1.0.
  check_search(listed_analyzer({{"x", 2, 100}, {"x", 200, 300}}), c);
  EXPECT_EQ(select_best_fragment_combination(c.expected, c.text), Snippet("abcdef", {{2, 6}, {6, 6}}));
}

// Every key answers as the term map does, whatever its length and first
// byte, the empty text and bytes above 0x7F included.
TEST(TermScoreLookup, AnswersAsTheTermMap) {
  // The sets are: no term, one single-byte term, a set with the empty text, and a set with a
  // non-ASCII term.
  const std::vector<SnippetTermScores> term_sets = {
      {},
      {{"a", 0.5f}},
      {{"", 0.25f}, {"ab", 0.5f}, {"zz", 0.125f}},
      {{"bear", 0.5f}, {"beard", 0.25f}, {"\xc3\xa9t\xc3\xa9", 0.75f}, {"longerword", 0.1f}},
  };
  // Keys one byte shorter or longer than a term, and a lone byte above 0x7F, test the length
  // bounds and the start bits.
  std::vector<std::string> keys = {"",     "a",      "ab",         "b",     "bear",       "beard",
                                   "bea",  "beards", "zz",         "za",    "\xc3\xa9t\xc3\xa9",
                                   "\xc3\xa9", "longerword", "longerwor", "longerwords", "\xff"};
  // Thousands of terms, as a keyword search's fuzzy words give: their
  // slots collide and wrap around the table's end.
  std::vector<SnippetTermScores> many_sets = term_sets;
  SnippetTermScores& many = many_sets.emplace_back();
  std::mt19937_64 rng(5);
  // Words of 1 to 12 letters drawn from a to d repeat often. Every other word becomes a key and
  // two words in three are offered as terms, so some keys are terms and some are not. emplace
  // keeps the first score of a repeated word.
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    for (size_t len = 1 + rng() % 12; word.size() < len;) word.push_back(static_cast<char>('a' + rng() % 4));
    if (i % 2 == 0) keys.push_back(word);
    if (i % 3 != 0) many.emplace(std::move(word), static_cast<float>(i));
  }
  for (size_t set = 0; set < many_sets.size(); ++set) {
    const SnippetTermScores& terms = many_sets[set];
    const TermScoreLookup lookup(terms);
    for (const std::string& key : keys) {
      const auto found = terms.find(key);
      const float* got = lookup.find(key);
      if (found == terms.end()) {
        EXPECT_EQ(got, nullptr) << "set " << set << " key " << key;
      } else {
        ASSERT_NE(got, nullptr) << "set " << set << " key " << key;
        EXPECT_EQ(*got, found->second) << "set " << set << " key " << key;
      }
      // A token that lower-cases to the key, with capitals at its start:
      // the start check on the token must not turn it away, and the lookup
      // of its lower-cased text answers as the map.
      for (const size_t capitals : {0, 1, 2, 3}) {
        std::string token = key;
        for (size_t at = 0; at < 2 && at < token.size(); ++at) {
          if ((capitals >> at & 1) != 0 && token[at] >= 'a' && token[at] <= 'z') token[at] = static_cast<char>(token[at] - 32);
        }
        // The start check may turn a token away only when its key is no term.
        if (!lookup.may_hold_lowered(token)) {
          EXPECT_EQ(found, terms.end()) << "set " << set << " token " << token;
          continue;
        }
        // Both calls must find the same slot, so the pointers compare equal, and both are null
        // when the key is no term.
        EXPECT_EQ(lookup.find_lowered(token, key), got) << "set " << set << " token " << token;
      }
    }
  }
}

TEST(SelectBestFragment, ChoosesByScoreThenStartThenStop) {
  const std::string text = "aa bb cc dd ee ff";
  struct Case {
    const char* name;
    std::vector<FragmentCandidate> candidates;
    Snippet expected;
  };
  const std::vector<Case> cases = {
      {"no candidate: the empty snippet", {}, Snippet()},
      {"highlights relative to the fragment", {{1.0f, 9, 14, {{12, 14}}}}, Snippet("dd ee", {{3, 5}})},
      {"the higher score wins, even later",
       {{0.5f, 0, 5, {{0, 2}}}, {0.75f, 6, 11, {{6, 8}, {9, 11}}}},
       Snippet("cc dd", {{0, 2}, {3, 5}})},
      {"equal scores: the earlier start", {{0.5f, 6, 8, {{6, 8}}}, {0.5f, 0, 2, {{0, 2}}}}, Snippet("aa", {{0, 2}})},
      {"equal scores and starts: the smaller stop",
       {{0.5f, 3, 8, {{3, 5}}}, {0.5f, 3, 5, {{3, 5}}}},
       Snippet("bb", {{0, 2}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector converts to the span the function takes.
    const Snippet snippet = select_best_fragment_combination(c.candidates, text);
    EXPECT_EQ(snippet.fragment(), c.expected.fragment());
    EXPECT_EQ(snippet, c.expected);
  }
}

}  // namespace
}  // namespace quorlin::detail
