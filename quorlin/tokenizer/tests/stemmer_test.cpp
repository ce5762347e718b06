// The English Snowball stemmer, alone and at the end of "en_stem".
#include "quorlin/tokenizer/stemmer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/tokenizer/tokenizer_manager.h"
#include "token_test_support.h"

namespace quorlin {
namespace {

TEST(Stemmer, EnglishWords) {
  struct Case {
    const char* word;
    const char* stem;
  };
  // The stems need not be words ("ponies" gives "poni", "early" gives "earli"), irregular forms
  // such as "skies", "dying" and "news" have their own results, and the empty string stays empty.
  const std::vector<Case> cases = {
      {"running", "run"},     {"dogs", "dog"},         {"caresses", "caress"},   {"ponies", "poni"},
      {"cats", "cat"},        {"hopping", "hop"},      {"consigned", "consign"}, {"consignment", "consign"},
      {"consistently", "consist"}, {"consolatory", "consolatori"}, {"conspiracy", "conspiraci"},
      {"skies", "sky"},       {"dying", "die"},        {"news", "news"},         {"early", "earli"},
      {"only", "onli"},       {"gently", "gentl"},     {"run", "run"},           {"", ""},
  };
  // One stemmer is reused for every word, and stem rewrites the string in place.
  Stemmer stemmer;
  std::string text;
  for (const Case& c : cases) {
    text = c.word;
    stemmer.stem(text);
    EXPECT_EQ(text, c.stem) << c.word;
  }
}

TEST(Stemmer, CopiesStemIndependently) {
  Stemmer first(Language::English);
  Stemmer second = first;
  Stemmer third(Language::German);
  // Copy assignment over a German stemmer must take on English, and the copies made by
  // construction and assignment must each stem on their own.
  third = first;
  std::string a = "running";
  std::string b = "ponies";
  std::string c = "dogs";
  first.stem(a);
  second.stem(b);
  third.stem(c);
  EXPECT_EQ(a, "run");
  EXPECT_EQ(b, "poni");
  EXPECT_EQ(c, "dog");
  EXPECT_EQ(third.language(), Language::English);
}

TEST(Stemmer, EveryLanguageOpens) {
  // Casts every integer from 0 through Language::Turkish, so it relies on the languages being
  // numbered contiguously from 0 with Turkish last; each must construct, stem a word and have a
  // non-empty name.
  for (int i = 0; i <= static_cast<int>(Language::Turkish); ++i) {
    Stemmer stemmer(static_cast<Language>(i));
    std::string text = "word";
    stemmer.stem(text);
    EXPECT_FALSE(language_name(static_cast<Language>(i)).empty());
  }
  EXPECT_EQ(language_name(Language::English), "english");
}

TEST(Stemmer, EnStemKeepsOffsets) {
  TextAnalyzer analyzer = en_stem_analyzer();
  // Stemming changes the text but not the offsets: "run" keeps 0..7, the span of "running" in the
  // input. The second case adds punctuation and upper case, which move "dog" to 9..13.
  EXPECT_EQ(analyze(analyzer, "running dogs"), (std::vector<Tok>{{"run", 0, 7, 0}, {"dog", 8, 12, 1}}));
  EXPECT_EQ(analyze(analyzer, "Running, DOGS!"), (std::vector<Tok>{{"run", 0, 7, 0}, {"dog", 9, 13, 1}}));
}

}  // namespace
}  // namespace quorlin
