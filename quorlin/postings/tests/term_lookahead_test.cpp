#include "quorlin/postings/term_lookahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorlin/postings/indexing_context.h"
#include "quorlin/postings/postings_writer.h"
#include "quorlin/schema/term.h"
#include "quorlin/tokenizer/tokenizer_manager.h"
#include "recorder_test_support.h"

namespace quorlin {
namespace {

using test::RecordingSink;
using test::TermCall;

// Every term of the table, replayed in key order.
template <class Writer>
std::vector<TermCall> replay_all(const Writer& writer, const IndexingContext& ctx) {
  std::vector<TermEntry> entries;
  for (const ArenaHashMapEntry slot : ctx.term_index.iter()) {
    entries.push_back({slot.key.subspan(kTermHeaderLen), Field(0), 0, slot.value_addr});
  }
  std::ranges::sort(entries, [](const TermEntry& a, const TermEntry& b) {
    return std::ranges::lexicographical_compare(a.value_bytes, b.value_bytes);
  });
  RecordingSink sink;
  EXPECT_TRUE(writer.serialize_to(entries, std::nullopt, ctx, sink));
  return sink.terms;
}

// A text of `count` words drawn from a small vocabulary with repeats, so
// that the same term is often in the window twice.
std::string words(size_t count) {
  static const char* kVocabulary[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                      "and", "runs", "far", "away", "the", "the", "fox", "end"};
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kVocabulary[(i * 7 + i / 5) % std::size(kVocabulary)];
    text += i % 3 == 0 ? " " : "  ";
  }
  return text;
}

// index_text holds terms back in a window before recording them; whatever
// the number of tokens against the window, and while the table grows under
// it, the postings must be those of subscribing each term in turn.
TEST(TermLookahead, IndexTextRecordsWhatSubscribingEachTermRecords) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;  // one per document
  };
  const size_t window = detail::TermLookahead::kWindow;
  const Case cases[] = {
      {"empty", {""}},
      {"fewer tokens than the window", {words(3)}},
      {"exactly the window", {words(window)}},
      {"one past the window", {words(window + 1)}},
      {"many windows, several documents", {words(300), words(window - 1), words(2 * window + 3)}},
      {"one term repeated", {std::string(40, 'x') + " a a a a a a a a a a a a a a a a a a a a a a a a a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two slots: the table grows many times while terms wait in the window.
    IndexingContext windowed(2);
    IndexingContext model(2);
    PositionsPostingsWriter windowed_writer;
    PositionsPostingsWriter model_writer;
    TextAnalyzer analyzer = default_analyzer();
    Term term = Term::with_type_and_field(ValueType::Str, Field(0));
    for (DocId doc = 0; doc < c.texts.size(); ++doc) {
      IndexingPosition pos;
      auto stream = analyzer.token_stream(c.texts[doc]);
      windowed_writer.index_text(doc, *stream, term, windowed, pos);
      EXPECT_EQ(term.serialized_term().size(), kTermHeaderLen) << "the prefix is restored";

      auto tokens = analyzer.token_stream(c.texts[doc]);
      uint32_t count = 0;
      while (tokens->advance()) {
        Term one = Term::with_type_and_field(ValueType::Str, Field(0));
        one.append_text(tokens->token().text);
        model_writer.subscribe(doc, static_cast<uint32_t>(tokens->token().position), one.serialized_term(), model);
        ++count;
      }
      EXPECT_EQ(pos.num_tokens, count);
    }
    EXPECT_EQ(windowed_writer.total_num_tokens(), model_writer.total_num_tokens());
    EXPECT_EQ(windowed.term_index.len(), model.term_index.len());
    EXPECT_EQ(replay_all(windowed_writer, windowed), replay_all(model_writer, model));
  }
}

}  // namespace
}  // namespace quorlin
