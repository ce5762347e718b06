/*
 * Exercises serialize_postings end to end. Random documents are indexed through
 * PerFieldPostingsWriter and an IndexingContext, while a FieldModel per field id records, for each
 * term key and doc, the positions indexed. The segment is serialized into a RamDirectory,
 * optionally with docs renumbered, and read back through WrittenSegment for comparison with the
 * model reduced to each field's record option. Other tests check the order produced by
 * sorted_term_entries, across fields, JSON paths and byte strings with shared prefixes, and that
 * fieldnorms passed to the writer leave the postings readable.
 */
#include "quorlin/postings/serialize_postings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "quorlin/directory/composite_file.h"
#include "quorlin/postings/indexing_context.h"
#include "quorlin/postings/per_field_postings_writer.h"
#include "quorlin/schema/schema.h"
#include "quorlin/schema/term.h"
#include "quorlin/testing/ram_directory.h"
#include "recorder_test_support.h"
#include "written_segment_reader.h"

namespace quorlin {
namespace {

using test::FieldModel;
using test::token_stream;
using test::WrittenSegment;
using test::TokenSpec;

// Fields: 0 text with positions, 1 text with freqs, 2 u64, 3 JSON with
// freqs, 4 text with positions that never gets a term.
Schema test_schema() {
  // Field ids follow the order of the add calls below, which is what the field numbers used across
  // the tests assume.
  SchemaBuilder builder;
  auto text = [](IndexRecordOption option) {
    TextOptions options;
    options.indexing = TextFieldIndexing{}.set_index_option(option);
    return options;
  };
  builder.add_text_field("body", text(IndexRecordOption::WithFreqsAndPositions));
  builder.add_text_field("tags", text(IndexRecordOption::WithFreqs));
  NumericOptions indexed;
  indexed.indexed = true;
  builder.add_u64_field("year", indexed);
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs);
  builder.add_json_field("meta", json);
  builder.add_text_field("empty", text(IndexRecordOption::WithFreqsAndPositions));
  return std::move(builder).build();
}

struct Segment {
  Schema schema = test_schema();
  IndexingContext ctx{4};
  PerFieldPostingsWriter writers{schema};
  // Field id, then term key, then doc, then the positions indexed for that term in that doc.
  std::map<uint32_t, FieldModel> model;
  // Set by fill; sizes the renumbering permutation.
  uint32_t max_doc = 0;
};

std::string to_key(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Random documents: body text, a tag, a year, and a JSON object with a text
// and a number leaf under two paths.
void fill(Segment& segment, uint32_t num_docs, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"ab", "abc", "b", "zeta", "a", "x"};
  const char* json_paths[] = {"title", "meta\x01" "size"};
  for (DocId doc = 0; doc < num_docs; ++doc) {
    // body: one or two values of up to 6 tokens each.
    Term term = Term::with_type_and_field(ValueType::Str, Field(0));
    IndexingPosition pos;
    // Both values share pos, so the second value's tokens are numbered after the first's.
    for (uint32_t value = 0, values = 1 + rng() % 2; value < values; ++value) {
      std::vector<TokenSpec> tokens;
      // Between 0 and 6 tokens per value, at positions 0 to n−1 within the value.
      for (uint32_t i = 0, n = rng() % 7; i < n; ++i) tokens.push_back({words[rng() % 6], i});
      // Read before index_text advances pos, so the model adds the value's starting position to
      // each token position.
      const uint32_t start = pos.end_position;
      for (const TokenSpec& token : tokens) {
        segment.model[0][token.text][doc].push_back(start + static_cast<uint32_t>(token.position));
      }
      auto stream = token_stream(tokens);
      segment.writers.get_for_field(Field(0)).index_text(doc, stream, term, segment.ctx, pos);
    }
    // tags: one token.
    if (rng() % 3 != 0) {
      Term tag = Term::with_type_and_field(ValueType::Str, Field(1));
      IndexingPosition tag_pos;
      const std::string text = words[rng() % 3];
      auto stream = token_stream({{text, 0}});
      segment.writers.get_for_field(Field(1)).index_text(doc, stream, tag, segment.ctx, tag_pos);
      segment.model[1][text][doc].push_back(0);
    }
    // year: a u64 term.
    Term year = Term::with_type_and_field(ValueType::U64, Field(2));
    // One of four years per doc, indexed with position 0 and keyed in the model by its value
    // bytes.
    year.append_u64(2000 + rng() % 4);
    segment.writers.get_for_field(Field(2)).subscribe(doc, 0, year.serialized_term(), segment.ctx);
    segment.model[2][to_key(year.value_bytes())][doc].push_back(0);
    // meta: a text leaf and a number leaf.
    for (uint32_t p = 0; p < 2; ++p) {
      if (rng() % 2 == 0) continue;
      // The id goes into the low byte of a four-byte path prefix, which holds because only two
      // paths are ever allocated.
      const uint32_t path_id = segment.ctx.path_to_unordered_id.get_or_allocate_unordered_id(json_paths[p]);
      Term leaf = Term::with_type_and_field(ValueType::Json, Field(3));
      leaf.append_bytes(std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(path_id)});
      // The model key replaces the four path-id bytes with the path name and a NUL, followed by
      // the type code and value bytes.
      std::string key = std::string(json_paths[p]) + '\0';
      if (p == 0) {
        leaf.append_type_code(ValueType::Str);
        const std::string text = words[rng() % 6];
        IndexingPosition json_pos;
        auto stream = token_stream({{text, 0}, {text, 1}});
        segment.writers.get_for_field(Field(3)).index_text(doc, stream, leaf, segment.ctx, json_pos);
        // Assigned rather than appended: the text is indexed twice, at positions 0 and 1.
        segment.model[3][key + "s" + text][doc] = {0, 1};
      } else {
        leaf.append_type_code(ValueType::I64);
        leaf.append_i64(-static_cast<int64_t>(rng() % 3));
        segment.writers.get_for_field(Field(3)).subscribe(doc, 0, leaf.serialized_term(), segment.ctx);
        // subspan(4) drops the path id, keeping the type code and the i64 bytes.
        segment.model[3][key + to_key(leaf.value_bytes().subspan(4))][doc].push_back(0);
      }
    }
  }
  segment.max_doc = num_docs;
}

// Serializes the segment into "s.term", "s.idx" and "s.pos" of `dir`.
void write(Segment& segment, RamDirectory& dir, OldToNewDocIds old_to_new, const FieldNormReaders& fieldnorms) {
  // Dereferences the open_write result without checking it.
  auto composite = [&](const char* path) { return CompositeWrite(std::move(*dir.open_write(path))); };
  InvertedIndexSerializer serializer(composite("s.term"), composite("s.idx"), composite("s.pos"), segment.schema);
  ASSERT_TRUE(serialize_postings(segment.ctx, segment.schema, segment.writers, old_to_new, fieldnorms, serializer));
  // close consumes the serializer and must run before WrittenSegment reads the files.
  ASSERT_TRUE(std::move(serializer).close());
}

// The model as the readers return it: positions sorted within a document
// (the readers return them in order), or term frequency copies of 0.
FieldModel expected_field(const FieldModel& model, IndexRecordOption option, const std::vector<DocId>* old_to_new) {
  FieldModel result;
  for (const auto& [key, docs] : model) {
    for (const auto& [doc, positions] : docs) {
      const DocId new_doc = old_to_new ? (*old_to_new)[doc] : doc;
      std::vector<uint32_t>& out = result[key][new_doc];
      if (option == IndexRecordOption::WithFreqsAndPositions) {
        out = positions;
      } else {
        // WithFreqs keeps one zero per occurrence, so positions {3, 9} become {0, 0}. Basic always
        // gives a single zero, a frequency of 1.
        out.assign(option == IndexRecordOption::WithFreqs ? positions.size() : 1, 0);
      }
    }
  }
  return result;
}

TEST(SerializePostings, RoundTripThroughTheReaders) {
  for (const bool renumber : {false, true}) {
    SCOPED_TRACE(renumber ? "renumbered" : "order of addition");
    Segment segment;
    fill(segment, 700, 11);
    std::vector<DocId> old_to_new(segment.max_doc);
    // A permutation of 0 to 699 is built on both passes but only passed on the renumbered one.
    std::iota(old_to_new.begin(), old_to_new.end(), 0u);
    std::mt19937 rng(5);
    std::shuffle(old_to_new.begin(), old_to_new.end(), rng);
    OldToNewDocIds mapping;
    // Left unset when not renumbering, so docs keep the order in which they were added.
    if (renumber) mapping = std::span<const DocId>(old_to_new);

    RamDirectory dir;
    write(segment, dir, mapping, FieldNormReaders());
    const WrittenSegment files(dir);
    const std::vector<DocId>* map = renumber ? &old_to_new : nullptr;
    struct Check {
      uint32_t field;
      IndexRecordOption option;
    };
    // Each field is read with the option its schema gives it; the u64 year field reads Basic.
    for (const Check check : {Check{0, IndexRecordOption::WithFreqsAndPositions},
                              Check{1, IndexRecordOption::WithFreqs}, Check{2, IndexRecordOption::Basic}}) {
      SCOPED_TRACE(check.field);
      EXPECT_EQ(files.read_field(Field(check.field), check.option),
                expected_field(segment.model[check.field], check.option, map));
      EXPECT_EQ(files.total_num_tokens(Field(check.field)),
                segment.writers.get_for_field(Field(check.field)).total_num_tokens());
    }
    // JSON: text leaves with frequencies, number leaves without (read back as 1).
    FieldModel json = files.read_field(Field(3), IndexRecordOption::WithFreqs);
    FieldModel expected = expected_field(segment.model[3], IndexRecordOption::WithFreqs, map);
    for (auto& [key, docs] : expected) {
      // The character after the NUL is the type code, so text leaves keep their two-count
      // frequencies and the number leaves are reduced to one.
      if (key[key.find('\0') + 1] == 's') continue;
      for (auto& [doc, freqs] : docs) freqs.assign(1, 0);
    }
    EXPECT_EQ(json, expected);
    // The empty field never received a term, so no postings exist for it.
    EXPECT_FALSE(files.has_field(Field(4)));
  }
}

TEST(SerializePostings, TermsSortByFieldPathAndBytes) {
  Segment segment;
  auto add = [&](uint32_t field, std::string_view text) {
    Term term = Term::with_type_and_field(ValueType::Str, Field(field));
    term.append_text(text);
    segment.writers.get_for_field(Field(field)).subscribe(0, 0, term.serialized_term(), segment.ctx);
  };
  // Fields and values are added out of order; the expected list orders by field id, then by bytes.
  add(1, "b");
  add(0, "abc");
  add(1, "ab");
  add(0, "b");
  add(1, "abc");
  add(0, "ab");
  add(0, "\xC3\xA9");  // bytes above 0x7F sort last
  // JSON paths seen as "b" then "a": ordered ids 1 and 0.
  for (const char* path : {"b", "a"}) {
    const uint32_t id = segment.ctx.path_to_unordered_id.get_or_allocate_unordered_id(path);
    Term term = Term::with_type_and_field(ValueType::Json, Field(3));
    term.append_bytes(std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(id)});
    term.append_type_code(ValueType::Str);
    term.append_text("v");
    segment.writers.get_for_field(Field(3)).subscribe(0, 0, term.serialized_term(), segment.ctx);
  }
  const auto paths = segment.ctx.path_to_unordered_id.ordered_paths();
  EXPECT_EQ(paths.unordered_to_ordered, (std::vector<uint32_t>{1, 0}));
  const std::vector<TermEntry> entries = sorted_term_entries(segment.ctx, segment.schema, paths.unordered_to_ordered);
  std::vector<std::string> order;
  for (const TermEntry& entry : entries) {
    order.push_back(std::to_string(entry.field.field_id()) + ":" + std::to_string(entry.path_id) + ":" +
                    to_key(entry.value_bytes));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"0:0:ab", "0:0:abc", "0:0:b", "0:0:\xC3\xA9", "1:0:ab", "1:0:abc",
                                             "1:0:b", "3:0:sv", "3:1:sv"}));
}

// Values that agree on their first 8 bytes, differ only in length or in
// trailing zero bytes, or hold bytes above 0x7F, in two fields, against a
// plain sort of the same strings.
TEST(SerializePostings, TermsSharingLongPrefixesSortByBytes) {
  std::vector<std::string> values = {"", "a", std::string(1, '\0'), std::string("ab\0", 3), "ab",
                                     std::string("ab\0\0", 4), "abcdefgh", std::string("abcdefgh\0", 9),
                                     "abcdefghi", "abcdefgh\xFF", "abcdefgi", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
                                     "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"};
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string value = rng() % 2 == 0 ? "abcdefgh" : "shared-p";
    // The suffix alphabet includes NUL, 0x7F and 0x80, so comparisons across the signed-char
    // boundary and against trailing zeros are exercised.
    for (uint32_t n = rng() % 6; n > 0; --n) value.push_back(static_cast<char>("\0a\x7F\x80z"[rng() % 5]));
    values.push_back(value);
  }
  // std::string compares through char_traits<char>, which orders as unsigned char, so this sort is
  // a plain byte sort.
  std::sort(values.begin(), values.end());
  // Each distinct value is one term, so duplicates are removed to match one entry per term.
  values.erase(std::unique(values.begin(), values.end()), values.end());

  Segment segment;
  std::vector<std::string> expected;
  // Field 1 is subscribed first to show that the field id, not insertion order, leads the sort.
  for (const uint32_t field : {1u, 0u}) {
    for (const std::string& value : values) {
      Term term = Term::with_type_and_field(ValueType::Str, Field(field));
      term.append_text(value);
      segment.writers.get_for_field(Field(field)).subscribe(0, 0, term.serialized_term(), segment.ctx);
    }
  }
  for (const uint32_t field : {0u, 1u}) {
    for (const std::string& value : values) expected.push_back(std::to_string(field) + ":" + value);
  }
  std::vector<std::string> order;
  // No JSON terms exist here, so an empty path mapping is passed.
  for (const TermEntry& entry : sorted_term_entries(segment.ctx, segment.schema, {})) {
    order.push_back(std::to_string(entry.field.field_id()) + ":" + to_key(entry.value_bytes));
  }
  EXPECT_EQ(order, expected);
}

TEST(SerializePostings, BlockMaximaUseTheFieldNorms) {
  // 128 documents of one term fill a block; with norms the block keeps its
  // best (fieldnorm id, tf) pair, which needs the norms file to be opened.
  Segment segment;
  Term term = Term::with_type_and_field(ValueType::Str, Field(1));
  for (DocId doc = 0; doc < 128; ++doc) {
    IndexingPosition pos;
    // All of doc 40's nine tokens are "t", so it has frequency 9 and every other doc has 1.
    std::vector<TokenSpec> tokens(doc == 40 ? 9 : 1, TokenSpec{"t", 0});
    auto stream = token_stream(tokens);
    segment.writers.get_for_field(Field(1)).index_text(doc, stream, term, segment.ctx, pos);
  }
  RamDirectory dir;
  {
    CompositeWrite norms(std::move(*dir.open_write("s.fieldnorm")));
    // One fieldnorm id byte for each of the 128 docs of field 1, written before the writer opens
    // the readers.
    const std::vector<uint8_t> ids(128, 1);
    ASSERT_TRUE(norms.write_field(1, ids));
    ASSERT_TRUE(std::move(norms).close());
  }
  auto readers = FieldNormReaders::open(*dir.open_read("s.fieldnorm"));
  ASSERT_TRUE(readers.has_value());
  write(segment, dir, std::nullopt, *readers);
  const WrittenSegment files(dir);
  const FieldModel read = files.read_field(Field(1), IndexRecordOption::WithFreqs);
  ASSERT_EQ(read.at("t").size(), 128u);
  EXPECT_EQ(read.at("t").at(40).size(), 9u);
}

}  // namespace
}  // namespace quorlin
