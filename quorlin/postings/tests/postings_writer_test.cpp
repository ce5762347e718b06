/*
 * Exercises the in-memory postings writers, which subscribe terms into an IndexingContext and
 * later serialize them to a sink. Tokens reach ctx.term_index through index_text or subscribe,
 * keyed by serialized term. The tests then collect the table's entries, sort them into key order
 * and call serialize_to with a RecordingSink that logs each term and doc call. Text cases check
 * how positions carry over between values through one IndexingPosition, and JSON cases check how
 * path ids and leaf type codes turn into dictionary keys. A last test checks which writer class
 * PerFieldPostingsWriter picks for each field type and record option.
 */
#include "quorlin/postings/postings_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/postings/indexing_context.h"
#include "quorlin/postings/json_postings_writer.h"
#include "quorlin/postings/per_field_postings_writer.h"
#include "quorlin/schema/schema.h"
#include "quorlin/schema/term.h"
#include "recorder_test_support.h"

namespace quorlin {
namespace {

using test::DocCall;
using test::RecordingSink;
using test::TermCall;
using test::token_stream;
using test::TokenSpec;

// The recorder entries of every term of `ctx` that starts with `prefix`,
// sorted by key; value bytes are the key after the prefix.
std::vector<TermEntry> entries_with_prefix(const IndexingContext& ctx, std::span<const uint8_t> prefix) {
  std::vector<TermEntry> entries;
  for (const ArenaHashMapEntry slot : ctx.term_index.iter()) {
    // Keys shorter than the prefix are skipped before comparing, so std::equal never reads past
    // the key.
    if (slot.key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), slot.key.begin())) continue;
    // Field and path id are placeholders of 0 here; only the stripped bytes and value_addr are
    // used afterwards.
    entries.push_back({slot.key.subspan(prefix.size()), Field(0), 0, slot.value_addr});
  }
  // Sorting by the stripped bytes hands serialize_to increasing keys, whatever order the table
  // iterates in.
  std::sort(entries.begin(), entries.end(), [](const TermEntry& a, const TermEntry& b) {
    return std::lexicographical_compare(a.value_bytes.begin(), a.value_bytes.end(), b.value_bytes.begin(),
                                        b.value_bytes.end());
  });
  return entries;
}

std::vector<TermCall> replay_all(const PositionsPostingsWriter& writer, const IndexingContext& ctx, const Term& header) {
  RecordingSink sink;
  // No doc-id mapping is passed, so docs replay in the order they were added; a failed
  // serialization fails the test but still returns what the sink saw.
  EXPECT_TRUE(writer.serialize_to(entries_with_prefix(ctx, header.serialized_term()), std::nullopt, ctx, sink));
  return sink.terms;
}

TEST(PostingsWriter, IndexTextPositionsAcrossValues) {
  struct Case {
    const char* name;
    std::vector<std::vector<TokenSpec>> values;
    std::vector<TermCall> expected;
    uint32_t num_tokens;
    uint32_t end_position;
  };
  // One byte over kMaxTokenLen, so the writer drops it.
  const std::string long_token(kMaxTokenLen + 1, 'z');
  // The next value starts at the previous start plus its last token's position and position
  // length, plus a gap of 1. In the first case that is 0 + 1 + 1 + 1 = 3, where c lands, and the
  // end becomes 3 + 0 + 1 + 1 = 5. An empty value still adds the gap, so x sits at 1, and a
  // dropped token keeps its slot, so b stays at 2.
  const Case cases[] = {
      {"a gap of one between values",
       {{{"a", 0}, {"b", 1}}, {{"c", 0}}},
       {{"a", 1, true, {{7, 1, {0}}}}, {"b", 1, true, {{7, 1, {1}}}}, {"c", 1, true, {{7, 1, {3}}}}},
       3,
       5},
      {"a value without tokens still moves the start",
       {{}, {{"x", 0}}},
       {{"x", 1, true, {{7, 1, {1}}}}},
       1,
       3},
      {"three tokens then a second value",
       {{{"p", 0}, {"q", 1}, {"r", 2}}, {{"p", 0}}},
       {{"p", 1, true, {{7, 2, {0, 4}}}}, {"q", 1, true, {{7, 1, {1}}}}, {"r", 1, true, {{7, 1, {2}}}}},
       4,
       6},
      {"an over-long token is dropped without shifting the next ones",
       {{{"a", 0}, {long_token, 1}, {"b", 2}}},
       {{"a", 1, true, {{7, 1, {0}}}}, {"b", 1, true, {{7, 1, {2}}}}},
       2,
       4},
      {"a token of the longest length is kept",
       {{{std::string(kMaxTokenLen, 'y'), 0}}},
       {{std::string(kMaxTokenLen, 'y'), 1, true, {{7, 1, {0}}}}},
       1,
       2},
      {"the position length moves the end",
       {{{"multi", 0, 3}}, {{"next", 0}}},
       {{"multi", 1, true, {{7, 1, {0}}}}, {"next", 1, true, {{7, 1, {4}}}}},
       2,
       6},
  };
  // Each case uses a fresh context and writer, with one term buffer and one position carried
  // across all of its values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexingContext ctx(8);
    PositionsPostingsWriter writer;
    // The term holds only the Str header for Field(1); index_text appends each token to it and
    // must trim back, as the check below expects.
    Term term = Term::with_type_and_field(ValueType::Str, Field(1));
    const Term header = term;
    IndexingPosition pos;
    for (const auto& value : c.values) {
      auto stream = token_stream(value);
      writer.index_text(7, stream, term, ctx, pos);
      EXPECT_EQ(term, header) << "the buffer is back at its prefix";
    }
    EXPECT_EQ(pos.num_tokens, c.num_tokens);
    EXPECT_EQ(pos.end_position, c.end_position);
    // Dropped tokens are left out of the writer's own count as well.
    EXPECT_EQ(writer.total_num_tokens(), c.num_tokens);
    EXPECT_EQ(replay_all(writer, ctx, header), c.expected);
  }
}

TEST(PostingsWriter, TermsOfTwoFieldsStayApart) {
  IndexingContext ctx(8);
  PositionsPostingsWriter writer;
  Term first = Term::with_type_and_field(ValueType::Str, Field(0));
  Term second = Term::with_type_and_field(ValueType::Str, Field(1));
  IndexingPosition pos_first;
  IndexingPosition pos_second;
  auto a = token_stream({{"w", 0}});
  writer.index_text(0, a, first, ctx, pos_first);
  auto b = token_stream({{"w", 0}, {"w", 1}});
  writer.index_text(2, b, second, ctx, pos_second);
  // The same token under two field headers makes two distinct keys in one shared table, and each
  // replay filters by its own header.
  EXPECT_EQ(ctx.term_index.len(), 2u);
  EXPECT_EQ(replay_all(writer, ctx, first), (std::vector<TermCall>{{"w", 1, true, {{0, 1, {0}}}}}));
  // Doc 2 saw w twice, so it gets tf 2 with positions 0 and 1.
  EXPECT_EQ(replay_all(writer, ctx, second), (std::vector<TermCall>{{"w", 1, true, {{2, 2, {0, 1}}}}}));
}

TEST(PostingsWriter, SerializeStopsAtTheFirstError) {
  IndexingContext ctx(8);
  // BasicPostingsWriter records doc ids only, so its calls show tf 0, no freqs and no positions.
  BasicPostingsWriter writer;
  const Term header = Term::with_type_and_field(ValueType::Str, Field(0));
  for (const char* text : {"a", "b", "c"}) {
    Term term = header;
    term.append_text(text);
    writer.subscribe(0, 0, term.serialized_term(), ctx);
  }
  RecordingSink sink;
  // The sink refuses its second new_term (index 1), so "b" fails, "c" is never reached, and the
  // sink's own error message comes back unchanged.
  sink.fail_at_term(1);
  const auto done = writer.serialize_to(entries_with_prefix(ctx, header.serialized_term()), std::nullopt, ctx, sink);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "refused");
  ASSERT_EQ(sink.terms.size(), 1u);
  EXPECT_EQ(sink.terms[0], (TermCall{"a", 0, false, {{0, 0, {}}}}));
}

// JSON terms as the segment writer builds them: header, path id, leaf.
Term json_term(Field field, uint32_t path_id, ValueType leaf) {
  // Key layout: the Json header, four big-endian path-id bytes, then the leaf's type code, with
  // callers appending the leaf value.
  Term term = Term::with_type_and_field(ValueType::Json, field);
  term.append_bytes(std::vector<uint8_t>{static_cast<uint8_t>(path_id >> 24), static_cast<uint8_t>(path_id >> 16),
                                         static_cast<uint8_t>(path_id >> 8), static_cast<uint8_t>(path_id)});
  term.append_type_code(leaf);
  return term;
}

std::string dictionary_key(std::string_view path, std::string_view leaf) {
  // A NUL byte separates the path from the leaf in the expected dictionary key.
  std::string key(path);
  key.push_back('\0');
  key.append(leaf);
  return key;
}

TEST(JsonPostingsWriter, TextLeavesFollowTheFieldAndOtherLeavesRecordDocIdsOnly) {
  IndexingContext ctx(8);
  JsonPostingsWriter<WithFreqsAndPositionsRecorder> writer;
  const Field field(2);
  // Unordered ids follow allocation order, so "b" gets 0 and "a\x01c" gets 1.
  const uint32_t path_b = ctx.path_to_unordered_id.get_or_allocate_unordered_id("b");
  const uint32_t path_a = ctx.path_to_unordered_id.get_or_allocate_unordered_id("a\x01" "c");
  EXPECT_EQ(path_b, 0u);
  EXPECT_EQ(path_a, 1u);

  IndexingPosition pos_b;
  // Two docs, each with the text "x" twice and the number 1 subscribed twice at position 0.
  for (const DocId doc : {1u, 4u}) {
    Term text = json_term(field, path_b, ValueType::Str);
    auto stream = token_stream({{"x", 0}, {"x", 1}});
    writer.index_text(doc, stream, text, ctx, pos_b);
    // Resets the position so each doc's text starts again at 0.
    pos_b = {};
    Term number = json_term(field, path_a, ValueType::U64);
    number.append_u64(1);
    writer.subscribe(doc, 0, number.serialized_term(), ctx);
    writer.subscribe(doc, 0, number.serialized_term(), ctx);
  }
  // 2 docs × (2 tokens + 2 subscriptions) = 8, so subscriptions count as tokens too.
  EXPECT_EQ(writer.total_num_tokens(), 8u);

  // Ordered ids: "a\x01c" before "b"; entries sorted by path then leaf.
  const auto paths = ctx.path_to_unordered_id.ordered_paths();
  const Term prefix = Term::with_type_and_field(ValueType::Json, field);
  std::vector<TermEntry> entries;
  // Byte 8 of each key is read as the unordered path id, and the rest from byte 9 on as leaf code
  // and value; the ids here are small enough to fit that one byte.
  for (const ArenaHashMapEntry slot : ctx.term_index.iter()) {
    const uint32_t unordered = slot.key[8];
    // Each entry carries the ordered id, under which "a\x01c" (unordered 1) comes before "b"
    // (unordered 0).
    entries.push_back({slot.key.subspan(9), field, paths.unordered_to_ordered[unordered], slot.value_addr});
  }
  // Each path holds a single key here, so sorting by path id alone gives a full order.
  std::sort(entries.begin(), entries.end(), [](const TermEntry& a, const TermEntry& b) { return a.path_id < b.path_id; });

  RecordingSink sink;
  // The ordered paths are passed so the writer can spell each path in the dictionary key.
  ASSERT_TRUE(writer.serialize_to(entries, paths.paths, std::nullopt, ctx, sink));
  // The number leaf is its type code followed by the u64 1 in eight big-endian bytes.
  std::string number_leaf = "u";
  for (int i = 0; i < 7; ++i) number_leaf.push_back('\0');
  number_leaf.push_back('\x01');
  // The number leaf keeps only the doc ids, dropping the repeats, while the text leaf keeps tf 2
  // and positions 0 and 1 for each doc.
  EXPECT_EQ(sink.terms, (std::vector<TermCall>{
                            {dictionary_key("a\x01" "c", number_leaf), 0, false, {{1, 0, {}}, {4, 0, {}}}},
                            {dictionary_key("b", "sx"), 2, true, {{1, 2, {0, 1}}, {4, 2, {0, 1}}}},
                        }));
}

TEST(JsonPostingsWriter, PathBytesAreRewrittenForTheDictionary) {
  IndexingContext ctx(8);
  JsonPostingsWriter<BasicRecorder> writer;
  const Field field(0);
  // The first path holds a NUL byte, the same byte that separates path from leaf in the key.
  const std::vector<std::string_view> paths = {std::string_view("k\0y", 3), "z"};
  for (uint32_t id = 0; id < paths.size(); ++id) {
    Term term = json_term(field, id, ValueType::Bool);
    term.append_bool(true);
    writer.subscribe(0, 0, term.serialized_term(), ctx);
  }
  std::vector<TermEntry> entries;
  for (const ArenaHashMapEntry slot : ctx.term_index.iter()) {
    // The raw byte 8 serves as the path id directly, since ids 0 and 1 already follow the order of
    // paths.
    entries.push_back({slot.key.subspan(9), field, slot.key[8], slot.value_addr});
  }
  std::sort(entries.begin(), entries.end(), [](const TermEntry& a, const TermEntry& b) { return a.path_id < b.path_id; });
  RecordingSink sink;
  ASSERT_TRUE(writer.serialize_to(entries, paths, std::nullopt, ctx, sink));
  ASSERT_EQ(sink.terms.size(), 2u);
  std::string leaf = "o";
  for (int i = 0; i < 7; ++i) leaf.push_back('\0');
  leaf.push_back('\x01');
  // The NUL inside the path comes out as '0', leaving a single NUL as the path-leaf separator.
  EXPECT_EQ(sink.terms[0].term, dictionary_key("k0y", leaf));
  EXPECT_EQ(sink.terms[1].term, dictionary_key("z", leaf));
}

TEST(JsonPostingsWriter, UnknownLeafCodeStops) {
  IndexingContext ctx(8);
  JsonPostingsWriter<BasicRecorder> writer;
  Term term = Term::with_type_and_field(ValueType::Json, Field(0));
  // Path id 0, then 'q' where a leaf type code is expected, then one value byte.
  term.append_bytes(std::vector<uint8_t>{0, 0, 0, 0, 'q', 1});
  writer.subscribe(0, 0, term.serialized_term(), ctx);
  const ArenaHashMapEntry slot = *ctx.term_index.iter().begin();
  const std::vector<TermEntry> entries = {{slot.key.subspan(9), Field(0), 0, slot.value_addr}};
  const std::vector<std::string_view> paths = {"p"};
  RecordingSink sink;
  // serialize_to panics while decoding the leaf instead of returning an error.
  try {
    (void)writer.serialize_to(entries, paths, std::nullopt, ctx, sink);
    FAIL() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_STREQ(panic.what(), "The term has an invalid type code");
  }
}

TEST(PerFieldPostingsWriter, KindFollowsTypeAndRecordOption) {
  SchemaBuilder builder;
  // Indexing is set only when an option is given, so nullopt yields an unindexed text field.
  auto text = [](std::optional<IndexRecordOption> option) {
    TextOptions options;
    if (option) options.indexing = TextFieldIndexing{}.set_index_option(*option);
    return options;
  };
  auto json = [](std::optional<IndexRecordOption> option) {
    JsonObjectOptions options;
    if (option) options.indexing = TextFieldIndexing{}.set_index_option(*option);
    return options;
  };
  struct Case {
    Field field;
    const std::type_info& kind;
  };
  // Fields are added while the array is initialized; a braced initializer list is evaluated in
  // order, so field ids follow the list order.
  const Case cases[] = {
      {builder.add_text_field("t_none", text(std::nullopt)), typeid(BasicPostingsWriter)},
      {builder.add_text_field("t_basic", text(IndexRecordOption::Basic)), typeid(BasicPostingsWriter)},
      {builder.add_text_field("t_freqs", text(IndexRecordOption::WithFreqs)), typeid(FreqsPostingsWriter)},
      {builder.add_text_field("t_pos", text(IndexRecordOption::WithFreqsAndPositions)),
       typeid(PositionsPostingsWriter)},
      {builder.add_json_field("j_none", json(std::nullopt)), typeid(JsonPostingsWriter<BasicRecorder>)},
      {builder.add_json_field("j_basic", json(IndexRecordOption::Basic)), typeid(JsonPostingsWriter<BasicRecorder>)},
      {builder.add_json_field("j_freqs", json(IndexRecordOption::WithFreqs)),
       typeid(JsonPostingsWriter<WithFreqsRecorder>)},
      {builder.add_json_field("j_pos", json(IndexRecordOption::WithFreqsAndPositions)),
       typeid(JsonPostingsWriter<WithFreqsAndPositionsRecorder>)},
      {builder.add_u64_field("u", NumericOptions{}), typeid(BasicPostingsWriter)},
      {builder.add_facet_field("f", FacetOptions{}), typeid(BasicPostingsWriter)},
      {builder.add_bytes_field("b", BytesOptions{}), typeid(BasicPostingsWriter)},
  };
  // The builder is consumed only after every field has been added.
  const Schema schema = std::move(builder).build();
  const PerFieldPostingsWriter writers(schema);
  // There is one writer per schema field.
  ASSERT_EQ(writers.num_fields(), std::size(cases));
  for (const Case& c : cases) {
    const PostingsWriter& writer = writers.get_for_field(c.field);
    // Compares the writer's runtime type: unindexed text and JSON fields, as well as u64, facet
    // and bytes fields, all get the basic kind.
    EXPECT_EQ(typeid(writer), c.kind) << schema.get_field_entry(c.field).name;
    // A fresh writer has counted no tokens.
    EXPECT_EQ(writer.total_num_tokens(), 0u);
  }
}

}  // namespace
}  // namespace quorlin
