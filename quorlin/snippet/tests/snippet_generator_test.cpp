/*
 * Tests SnippetGenerator: which of a query's terms it keeps and how it scores them from document
 * frequencies, the errors and the panic it raises on bad input, and the fragment it cuts from a
 * stored document and renders as HTML. FakeSearcher answers frequency lookups from a preset map
 * and records every term asked, and FakeQuery reports a fixed term list. Together they let the
 * tests check both the scores and which terms reach the searcher, in what order. The fixture
 * creates a RAM index over a six-field schema covering full-text, raw, numeric, stored-only and
 * unregistered-tokenizer fields.
 */
#include "quorlin/snippet/snippet_generator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/schema/schema.h"
#include "quorlin/schema/text_options.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {

// Found by gtest through argument-dependent lookup, so it must sit in the same namespace as
// Snippet. It prints a failed comparison's fragment, ranges and markers instead of raw bytes.
void PrintTo(const Snippet& s, std::ostream* os) {
  *os << "Snippet{\"" << s.fragment() << "\", [";
  for (const HighlightRange& r : s.highlighted()) *os << " " << r.start << ".." << r.end;
  *os << " ], \"" << s.highlight_prefix() << "\", \"" << s.highlight_postfix() << "\"}";
}

namespace {

// These ids pair with the fields in the order test_schema adds them, as the "count" error text for
// kCount shows; reordering either side breaks the pairing.
constexpr Field kTitle{0};
constexpr Field kBody{1};
constexpr Field kPath{2};
constexpr Field kCount{3};
constexpr Field kStoredOnly{4};
constexpr Field kOdd{5};

Schema test_schema() {
  SchemaBuilder builder;
  builder.add_text_field("title", FULL_TEXT_PRESET.with_stored());
  builder.add_text_field("body", FULL_TEXT_PRESET.with_stored());
  builder.add_text_field("path", RAW_STRING_PRESET.with_stored());
  builder.add_u64_field("count", NumericOptions{}.set_indexed());
  // Stored but with no indexing options, which makes create fail with InvalidArgument.
  builder.add_text_field("stored_only", TextOptions{}.with_stored());
  // Names the tokenizer "custom", which nothing registers, so the analyzer lookup for this field
  // fails.
  builder.add_text_field("odd", FULL_TEXT_PRESET.set_indexing_options(TextFieldIndexing{}.set_tokenizer("custom")));
  return std::move(builder).build();
}

class SnippetGeneratorTest : public ::testing::Test {
 protected:
  // ram_ is declared before index_, so it is built first; index_ needs it already constructed in
  // this initializer.
  SnippetGeneratorTest() : index_(Index::create(ram_.box_clone(), test_schema()).value()) {}

  RamDirectory ram_;
  Index index_;
};

// A searcher that knows only the document frequencies it is given (0 for the
// rest) and records what it is asked.
class FakeSearcher : public DocumentFrequencySource {
 public:
  explicit FakeSearcher(const Index& index) : index_(&index) {}

  // insert_or_assign lets a later set replace an earlier one for the same term. Storing a Result
  // lets a test make one term's lookup fail.
  void set(const Term& term, Result<uint64_t> doc_freq) { freqs_.insert_or_assign(term, std::move(doc_freq)); }

  const Index& index() const { return *index_; }
  // Every lookup is recorded, even for terms with no entry, which answer 0. asked_ is mutable
  // because this override is const.
  Result<uint64_t> document_frequency(const Term& term) const override {
    asked_.push_back(term);
    const auto found = freqs_.find(term);
    return found == freqs_.end() ? Result<uint64_t>(0) : found->second;
  }
  const std::vector<Term>& asked() const { return asked_; }

 private:
  const Index* index_;
  std::map<Term, Result<uint64_t>> freqs_;
  mutable std::vector<Term> asked_;
};

// A query that reports a fixed list of terms, as term and boolean queries do.
struct FakeQuery {
  std::vector<Term> terms;
  // Passes each term with the flag false, duplicates included, in list order.
  void query_terms(const std::function<void(const Term&, bool)>& visitor) const {
    for (const Term& term : terms) visitor(term, false);
  }
};

Term text_term(Field field, std::string_view text) { return Term::from_field_text(field, text); }

// Builds term bytes by hand: three zero bytes, the field id cut to one byte, the type code, then
// the value. This can make terms the Term API would not, such as text that is not UTF-8 or an
// unknown type code.
Term raw_term(Field field, char code, std::vector<uint8_t> value) {
  std::vector<uint8_t> bytes = {0, 0, 0, static_cast<uint8_t>(field.field_id()), static_cast<uint8_t>(code)};
  bytes.insert(bytes.end(), value.begin(), value.end());
  return Term::wrap(std::move(bytes));
}

// Compares exact float bits so a one-ulp rounding difference fails the test.
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// The score is 1/(doc_freq + 1) in f32. For example, doc_freq 3 gives 1/4, which is 0.25 exactly.
TEST(SnippetTermScore, IsOneOverFrequencyPlusOneInF32) {
  const struct {
    uint64_t doc_freq;
    uint32_t bits;
  } cases[] = {
      {0, 0x3F800000u},  // 1.0
      {1, 0x3F000000u},  // 0.5
      {2, 0x3EAAAAABu},  // 1/3 rounded
      {3, 0x3E800000u},  // 0.25
      {5, 0x3E2AAAABu},
      // Converted first (to 2^24), then 1 added (rounding back to 2^24):
      // 2^-24. Adding in integers first would give 1/16777218.
      {16777217, 0x33800000u},
      {std::numeric_limits<uint64_t>::max(), 0x1F800000u},  // 2^-64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc_freq);
    EXPECT_EQ(bits(snippet_term_score(c.doc_freq)), c.bits);
  }
}

// The scores follow from the preset frequencies: pear 3 gives 1/4, apple 1 gives 1/2, and Apple 2
// gives 1/3. The title term is another field's, and "absent" has frequency 0. The u64 and
// non-UTF-8 terms are not text, and the second apple is a duplicate. None of these add an entry.
TEST_F(SnippetGeneratorTest, CreateKeepsTheFieldsTextTermsFoundInTheIndex) {
  FakeSearcher searcher(index_);
  searcher.set(text_term(kBody, "pear"), 3);
  searcher.set(text_term(kBody, "apple"), 1);
  searcher.set(text_term(kBody, "Apple"), 2);
  searcher.set(text_term(kTitle, "apple"), 7);
  const FakeQuery query{{
      text_term(kBody, "pear"),
      text_term(kBody, "apple"),
      text_term(kTitle, "apple"),              // another field
      text_term(kBody, "absent"),              // in no document
      text_term(kBody, "Apple"),               // kept as it is
      Term::from_field_u64(kBody, 5),          // not text
      raw_term(kBody, 's', {0xFF, 0x61}),      // not UTF-8
      text_term(kBody, "apple"),               // repeated
  }};

  const Result<SnippetGenerator> generator = SnippetGenerator::create(searcher, query, kBody);
  ASSERT_TRUE(generator.has_value()) << generator.error().to_string();
  // The map keys sort bytewise, so "Apple" ('A' is 0x41) precedes "apple".
  const SnippetTermScores expected = {{"Apple", 1.0f / 3.0f}, {"apple", 0.5f}, {"pear", 0.25f}};
  EXPECT_EQ(generator->terms_text(), expected);
  EXPECT_EQ(bits(generator->terms_text().at("Apple")), 0x3EAAAAABu);
  EXPECT_EQ(generator->field(), kBody);
  EXPECT_EQ(generator->max_num_chars(), 150u);
  // Each distinct text term of the field once, in byte order.
  const std::vector<Term> asked = {text_term(kBody, "Apple"), text_term(kBody, "absent"), text_term(kBody, "apple"),
                                   text_term(kBody, "pear")};
  EXPECT_EQ(searcher.asked(), asked);

  // The path that takes the pieces separately gives the same generator.
  FakeSearcher again(index_);
  again.set(text_term(kBody, "pear"), 3);
  again.set(text_term(kBody, "apple"), 1);
  again.set(text_term(kBody, "Apple"), 2);
  // This overload takes the index and the term list directly instead of a searcher and a query.
  const Result<SnippetGenerator> direct = SnippetGenerator::create(index_, again, query.terms, kBody);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->terms_text(), expected);
  EXPECT_EQ(again.asked(), asked);
}

// Worked example for the first case: terms c, b and a are looked up in byte order as a, b, c.
// Lookup a succeeds and b fails with "first", so the search stops after 2 lookups and c's "later"
// error is never seen. The kCount case with a term shows that lookups run before the field's type
// is checked.
TEST_F(SnippetGeneratorTest, CreateFailsWithTheFirstFrequencyErrorThenTheAnalyzerError) {
  struct Case {
    const char* name;
    Field field;
    std::vector<Term> terms;
    std::vector<Term> failing;  // the first fails with "first", the others with "later"
    EngineError::Kind kind;
    std::string text;  // the error's text, or its beginning for entry debug forms
    size_t asked;
  };
  const std::vector<Case> cases = {
      {"the first failing term in byte order",
       kBody,
       {text_term(kBody, "c"), text_term(kBody, "b"), text_term(kBody, "a")},
       {text_term(kBody, "b"), text_term(kBody, "c")},
       EngineError::Kind::SystemError,
       "first",
       2},
      {"a field that is not text, without any term", kCount, {}, {}, EngineError::Kind::SchemaError,
       "\"count\" is not a text field.", 0},
      {"frequency errors come before the analyzer lookup",
       kCount,
       {text_term(kCount, "x")},
       {text_term(kCount, "x")},
       EngineError::Kind::SystemError,
       "first",
       1},
      {"a text field that is not indexed", kStoredOnly, {text_term(kBody, "a")}, {}, EngineError::Kind::InvalidArgument,
       "No indexing options set for field FieldEntry", 0},
      {"an analyzer that is not registered", kOdd, {}, {}, EngineError::Kind::InvalidArgument,
       "No Tokenizer found for field FieldEntry", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSearcher searcher(index_);
    for (size_t i = 0; i < c.failing.size(); ++i) {
      // Only the first term in the list fails with "first", so the expected text shows which
      // failure create returned.
      searcher.set(c.failing[i], std::unexpected(EngineError::system_error(i == 0 ? "first" : "later")));
    }
    const Result<SnippetGenerator> generator = SnippetGenerator::create(searcher, FakeQuery{c.terms}, c.field);
    ASSERT_FALSE(generator.has_value());
    EXPECT_EQ(generator.error().kind(), c.kind);
    ASSERT_NE(generator.error().text(), nullptr);
    // Only a prefix is compared, because some messages go on with a field entry's debug form.
    EXPECT_EQ(generator.error().text()->substr(0, c.text.size()), c.text);
    EXPECT_EQ(searcher.asked().size(), c.asked);
  }
}

// An unknown type code is not reported through Result; create throws a Panic, so the test must
// catch it.
TEST_F(SnippetGeneratorTest, AnInvalidTypeCodePanics) {
  FakeSearcher searcher(index_);
  const FakeQuery query{{raw_term(kBody, 'z', {'x'})}};
  try {
    (void)SnippetGenerator::create(searcher, query, kBody);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "The term has an invalid type code");
  }
}

// With no terms the generator still builds; every snippet is then the default empty one, rendering
// as "".
TEST_F(SnippetGeneratorTest, AQueryWithoutTermsGivesOnlyEmptySnippets) {
  FakeSearcher searcher(index_);
  const Result<SnippetGenerator> generator = SnippetGenerator::create(searcher, FakeQuery{}, kBody);
  ASSERT_TRUE(generator.has_value());
  EXPECT_TRUE(generator->terms_text().empty());
  Document doc;
  doc.add_text(kBody, "fuzzy words never reported");
  const Snippet snippet = generator->snippet_from_doc(doc);
  EXPECT_EQ(snippet, Snippet());
  EXPECT_EQ(snippet.to_html(), "");
}

// Frequencies are summed per text before scoring. fig gives 2 + 1 = 3, a score of 1/4; plum gives
// 0 + 4 = 4, a score of 1/5. pear totals 0 and is dropped. Texts keep their case, so "Kiwi" is
// kept as it is.
TEST_F(SnippetGeneratorTest, ExplicitFrequenciesAreAddedPerTextAndScored) {
  const std::vector<TermDocFrequency> terms = {
      {"apple", 1}, {"pear", 0}, {"fig", 2}, {"fig", 1}, {"Kiwi", 1}, {"plum", 0}, {"plum", 4},
  };
  const Result<SnippetGenerator> generator = SnippetGenerator::create_from_doc_frequencies(index_, kBody, terms);
  ASSERT_TRUE(generator.has_value());
  const SnippetTermScores expected = {{"Kiwi", 0.5f}, {"apple", 0.5f}, {"fig", 0.25f}, {"plum", 0.2f}};
  EXPECT_EQ(generator->terms_text(), expected);
  EXPECT_EQ(generator->max_num_chars(), 150u);

  Document doc;
  doc.add_text(kBody, "An apple, a kiwi and a fig.");
  // "kiwi" is not highlighted because the kept term is "Kiwi". The fragment stops at the end of
  // the last token, so the final period is left out.
  EXPECT_EQ(generator->snippet_from_doc(doc).to_html(), "An <b>apple</b>, a kiwi and a <b>fig</b>");

  const Result<SnippetGenerator> not_text = SnippetGenerator::create_from_doc_frequencies(index_, kCount, terms);
  ASSERT_FALSE(not_text.has_value());
  EXPECT_EQ(not_text.error().to_string(), "Schema error: '\"count\" is not a text field.'");
}

// The 30 repetitions of "word " make 150 bytes, so "target" lies at bytes 150 to 156. With a limit
// of 150 it cannot share a fragment with them and is cut alone at 0 to 6. With 240 all 156 bytes
// fit in one fragment. Highlight offsets are relative to the fragment: with limit 10, "ee" sits at
// 3 to 5 of "dd ee".
TEST_F(SnippetGeneratorTest, SnippetFromDocCutsTheBestFragment) {
  struct Case {
    const char* name;
    std::vector<std::string> body;
    SnippetTermScores terms;
    size_t max_num_chars;
    Snippet expected;
  };
  const std::string words = [] {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "word ";
    return text;
  }();
  const std::vector<Case> cases = {
      {"no text in the field", {}, {{"a", 0.5f}}, 150, Snippet()},
      {"values joined by one space", {"alpha", "beta"}, {{"beta", 0.5f}}, 150, Snippet("alpha beta", {{6, 10}})},
      {"a short limit", {"aa bb cc dd ee"}, {{"ee", 0.5f}}, 10, Snippet("dd ee", {{3, 5}})},
      {"the bytes as written are highlighted", {"Apple pie"}, {{"apple", 0.5f}}, 150, Snippet("Apple pie", {{0, 5}})},
      {"two occurrences", {"apple and apple"}, {{"apple", 0.5f}}, 150,
       Snippet("apple and apple", {{0, 5}, {10, 15}})},
      {"no token matches", {"nothing here"}, {{"apple", 0.5f}}, 150, Snippet()},
      {"equal scores: the earlier fragment", {"aa bb cc dd"}, {{"aa", 0.5f}, {"dd", 0.5f}}, 5,
       Snippet("aa bb", {{0, 2}})},
      {"the rarer word wins", {"aa bb cc dd"}, {{"aa", 0.25f}, {"dd", 0.5f}}, 5, Snippet("cc dd", {{3, 5}})},
      {"150 bytes: the word past the limit starts its own fragment", {words + "target"}, {{"target", 0.5f}}, 150,
       Snippet("target", {{0, 6}})},
      {"240 bytes: one fragment", {words + "target"}, {{"target", 0.5f}}, 240,
       Snippet(words + "target", {{150, 156}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly from scores and the body's analyzer, with no index lookups.
    SnippetGenerator generator(c.terms, index_.tokenizer_for_field(kBody).value(), kBody);
    generator.set_max_num_chars(c.max_num_chars);
    Document doc;
    // The title holds the scored words too; since only kBody is read, any highlight taken from it
    // would show up as a mismatch.
    doc.add_text(kTitle, "apple aa target");
    for (const std::string& value : c.body) doc.add_text(kBody, value);
    const Snippet snippet = generator.snippet_from_doc(doc);
    EXPECT_EQ(snippet, c.expected);
    // A generator gives the same snippet every time.
    EXPECT_EQ(generator.snippet_from_doc(doc), snippet);
  }
}

// The leading and trailing spaces are gone because the fragment runs from the first token to the
// last. "Chips" matches the term "chips", and all five special characters are escaped.
TEST_F(SnippetGeneratorTest, SnippetHtmlEscapesTheStoredText) {
  SnippetGenerator generator({{"chips", 0.5f}, {"fresh", 0.5f}}, index_.tokenizer_for_field(kBody).value(), kBody);
  Document doc;
  doc.add_text(kBody, "  Fish & <Chips> \"fresh\" it's  ");
  EXPECT_EQ(generator.snippet_from_doc(doc).to_html(), "Fish &amp; &lt;<b>Chips</b>&gt; &quot;<b>fresh</b>&quot; it&#x27;s");
}

// The raw field's whole value is a single token, so the full path is highlighted. Its '&' is still
// escaped inside the markers.
TEST_F(SnippetGeneratorTest, RawFieldHighlightsItsWholeValue) {
  FakeSearcher searcher(index_);
  searcher.set(text_term(kPath, "/home/a&b.txt"), 1);
  const Result<SnippetGenerator> generator =
      SnippetGenerator::create(searcher, FakeQuery{{text_term(kPath, "/home/a&b.txt")}}, kPath);
  ASSERT_TRUE(generator.has_value());
  Document doc;
  doc.add_text(kPath, "/home/a&b.txt");
  EXPECT_EQ(generator->snippet_from_doc(doc).to_html(), "<b>/home/a&amp;b.txt</b>");
}

}  // namespace
}  // namespace quorlin
