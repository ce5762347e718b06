/*
 * Tests the segment writer, which takes documents for one new segment of an in-memory index and
 * writes that segment's files when finish is called. Each test builds a schema and an index with
 * make_index, then creates a writer from a per-thread memory budget and a fresh segment. It feeds
 * the writer AddOperations and calls finish, which returns the opstamps in document order. Results
 * are checked either through the writer's own counters (mem_usage, max_doc) or by reading the
 * written files back with SegmentFiles. Refusals are checked by error kind and by text, either the
 * whole text or a part of it.
 */
#include "quorlin/indexer/segment_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorlin/fieldnorm/fieldnorm_id.h"
#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/schema/value_type.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"
#include "segment_files.h"

namespace quorlin {
namespace {

using test::FieldPostings;
using test::SegmentFiles;

// Large enough for the term table to reach its largest size in the cases below, so it is used
// wherever the budget itself is not under test.
constexpr uint64_t kBudget = 32 * 1024 * 1024;

// Each index gets a fresh RamDirectory, so every test starts with empty storage.
Index make_index(Schema schema, IndexSettings settings = {}) {
  auto index = Index::create(std::make_unique<RamDirectory>(), std::move(schema), std::move(settings));
  EXPECT_TRUE(index.has_value());
  return std::move(*index);
}

// Writes a 64-bit value as 8 bytes, most significant first, which is the form numeric term values
// take in the expected postings; be64(1) is seven 0 bytes followed by a 1 byte.
std::string be64(uint64_t value) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  return out;
}

// ---------------------------------------------------------------------------
// Creation and the memory figure.

TEST(SegmentWriter, BudgetSetsTheTermTableAndTheMemoryFigure) {
  SchemaBuilder builder;
  builder.add_text_field("a", FULL_TEXT_PRESET);
  builder.add_text_field("b", RAW_STRING_PRESET);
  TextOptions no_norms;
  no_norms.indexing = TextFieldIndexing{}.set_fieldnorms(false);
  builder.add_text_field("c", no_norms);
  const Index index = make_index(std::move(builder).build());
  // Fixed part: 2 arenas + 7 on the fast-field side, six 4-slot column
  // maps, and room for 1000 documents per field recording norms.
  constexpr uint64_t kFixed = 9 * 1048576 + 192 + 2 * 1000;
  struct Case {
    uint64_t budget;
    uint64_t table_slots;
  };
  // The cases bracket where the table size steps. 24579 is the smallest budget accepted and gets
  // 1024 slots. 12582914 still gets 262144, one byte more gets 524288, and from there up to 1 GiB
  // the table stays at 524288 slots. With 1024 slots the expected figure is 1024 * 8 + kFixed.
  for (const Case& c : {Case{24579, 1024}, Case{12582914, 262144}, Case{12582915, 524288}, Case{kBudget, 524288},
                        Case{1073741824, 524288}}) {
    auto writer = SegmentWriter::create(c.budget, index.new_segment());
    ASSERT_TRUE(writer.has_value()) << c.budget;
    EXPECT_EQ((*writer)->mem_usage(), c.table_slots * 8 + kFixed) << c.budget;
  }
  // Fast fields: each bytes or string column adds its dictionary's 4 slots.
  SchemaBuilder fast_builder;
  fast_builder.add_text_field("name", FULL_TEXT_PRESET.set_fast(std::nullopt));
  fast_builder.add_bytes_field("blob", BytesOptions{}.set_fast());
  fast_builder.add_u64_field("size", NumericOptions{}.set_fast());
  const Index fast_index = make_index(std::move(fast_builder).build());
  auto fast_writer = SegmentWriter::create(kBudget, fast_index.new_segment());
  ASSERT_TRUE(fast_writer.has_value());
  // Compared with kFixed, 2 * 32 adds the dictionaries of the two dictionary-backed columns (name
  // and blob, while size is numeric), and 1000 stands in place of 2000 because only one field here
  // records norms.
  EXPECT_EQ((*fast_writer)->mem_usage(), 524288 * 8 + 9 * 1048576 + 192 + 2 * 32 + 1000);

  // One byte below the smallest accepted budget, creation fails rather than building a writer with
  // a smaller table.
  auto too_small = SegmentWriter::create(24578, index.new_segment());
  ASSERT_FALSE(too_small.has_value());
  EXPECT_EQ(too_small.error().kind(), EngineError::Kind::InvalidArgument);
  EXPECT_EQ(*too_small.error().text(),
            "per thread memory budget (=24578) is too small. Raise the memory budget or lower the number of threads.");
}

TEST(SegmentWriter, CreationNeedsEveryAnalyzer) {
  struct Case {
    const char* name;
    std::string field_tokenizer;
    std::optional<std::string> fast_tokenizer;
    EngineError::Kind kind;
    std::string text;
  };
  // Creation resolves both the indexing tokenizer and the fast-field tokenizer before any document
  // arrives. Each case names one that does not exist, and the two misses are reported with
  // different error kinds.
  const Case cases[] = {
      {"indexing analyzer", "nope", std::nullopt, EngineError::Kind::SchemaError,
       "Error getting tokenizer for field: title"},
      {"fast-field analyzer", "default", "x", EngineError::Kind::InvalidArgument, "Tokenizer \"x\" not found"},
  };
  for (const Case& c : cases) {
    SchemaBuilder builder;
    TextOptions options = FULL_TEXT_PRESET;
    options.indexing = options.indexing->set_tokenizer(c.field_tokenizer);
    // Only the second case gives the fast column a tokenizer of its own; the first leaves
    // options.fast as the preset has it.
    if (c.fast_tokenizer) options.fast = FastFieldTextOptions::enabled_with_tokenizer(TokenizerName(*c.fast_tokenizer));
    builder.add_text_field("title", options);
    const Index index = make_index(std::move(builder).build());
    auto writer = SegmentWriter::create(kBudget, index.new_segment());
    ASSERT_FALSE(writer.has_value()) << c.name;
    EXPECT_EQ(writer.error().kind(), c.kind) << c.name;
    EXPECT_EQ(*writer.error().text(), c.text) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Documents of typed fields, checked before anything is recorded.

struct RefusalSchema {
  Schema schema;
  Field title, year, blob, attrs, price;
};

// Gives each refusal case a field of the kind it aims at: indexed u64, indexed bytes, indexed JSON
// and fast u64. A stored text field is added that every test document carries.
RefusalSchema refusal_schema() {
  SchemaBuilder builder;
  NumericOptions indexed;
  indexed.indexed = true;
  BytesOptions bytes;
  bytes.indexed = true;
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{};
  NumericOptions fast;
  fast.fast = true;
  RefusalSchema s;
  s.title = builder.add_text_field("title", FULL_TEXT_PRESET.with_stored());
  s.year = builder.add_u64_field("year", indexed);
  s.blob = builder.add_bytes_field("blob", bytes);
  s.attrs = builder.add_json_field("attrs", json);
  s.price = builder.add_u64_field("price", fast);
  s.schema = std::move(builder).build();
  return s;
}

TEST(SegmentWriter, RefusedDocumentsLeaveTheSegmentUnchanged) {
  const RefusalSchema s = refusal_schema();
  const Index index = make_index(s.schema);
  auto writer = SegmentWriter::create(kBudget, index.new_segment());
  ASSERT_TRUE(writer.has_value());

  // Wraps one key/value pair into a JSON object value, so the cases can nest objects and place bad
  // keys at any depth.
  auto object = [](std::string key, OwnedValue value) {
    OwnedValue::Object entries;
    entries.emplace(std::move(key), std::move(value));
    return OwnedValue::object(std::move(entries));
  };
  struct Case {
    const char* name;
    Field field;
    OwnedValue value;
    std::optional<EngineError::Kind> refusal;
    std::string text;  // the whole text, or a part of it after "~"
  };
  // The bytes pair traces the term limit: 65531 bytes of value make a 65536-byte term and are
  // refused, while 65530 bytes, a 65535-byte term, pass. The JSON cases refuse a 0 byte in a key
  // at any depth, as well as a bytes leaf. The fast u64 field takes only u64 values or null, even
  // inside an array.
  const Case cases[] = {
      {"text in a u64 field", s.year, OwnedValue::str("1999"), EngineError::Kind::SchemaError,
       "Expected a U64 for field \"year\""},
      {"text as a JSON field's value", s.attrs, OwnedValue::str("x"), EngineError::Kind::SchemaError,
       "Expected a Json for field \"attrs\""},
      {"bytes one over the term limit", s.blob, OwnedValue::bytes(std::vector<uint8_t>(65531, 7)),
       EngineError::Kind::InvalidArgument, "~term of 65536 bytes"},
      {"bytes at the term limit", s.blob, OwnedValue::bytes(std::vector<uint8_t>(65530, 7)), std::nullopt, ""},
      {"JSON key with a 0 byte", s.attrs, object(std::string("a\0b", 3), OwnedValue::u64(1)),
       EngineError::Kind::InvalidArgument, "~0 byte"},
      {"nested JSON key with a 0 byte", s.attrs, object("a", object(std::string("\0", 1), OwnedValue::str("x"))),
       EngineError::Kind::InvalidArgument, "~0 byte"},
      {"bytes leaf in JSON", s.attrs, object("k", OwnedValue::bytes({1})), EngineError::Kind::InvalidArgument,
       "~Bytes"},
      {"plain JSON object", s.attrs, object("k", OwnedValue::array({OwnedValue::u64(1), OwnedValue::str("x")})),
       std::nullopt, ""},
      {"fast value", s.price, OwnedValue::u64(3), std::nullopt, ""},
      {"fast value of another number kind", s.price, OwnedValue::i64(3), EngineError::Kind::InvalidArgument,
       "Fast field \"price\" cannot record a I64 value"},
      {"fast array with a value of another kind", s.price, OwnedValue::array({OwnedValue::u64(1), OwnedValue::f64(2)}),
       EngineError::Kind::InvalidArgument, "~a F64 value"},
      {"null fast value", s.price, OwnedValue::null(), std::nullopt, ""},
      {"number in a text field", s.title, OwnedValue::u64(5), std::nullopt, ""},
  };
  // Counts accepted documents, which serves both as the expected max_doc and as the next doc id.
  // Using accepted + 100 gives accepted documents consecutive opstamps starting at 100.
  uint32_t accepted = 0;
  for (const Case& c : cases) {
    Document document;
    document.add_text(s.title, "kept");
    document.add_value(c.field, c.value);
    // A refused document must leave max_doc where it was; a partly recorded document would show up
    // as a shift here or in the opstamps checked after finish.
    auto added = (*writer)->add_document(AddOperation{accepted + 100, std::move(document)});
    if (!c.refusal) {
      EXPECT_TRUE(added.has_value()) << c.name << ": " << added.error();
      ++accepted;
    } else {
      ASSERT_FALSE(added.has_value()) << c.name;
      EXPECT_EQ(added.error().kind(), *c.refusal) << c.name;
      const std::string& text = *added.error().text();
      // A leading '~' marks the expected text as a part to be found anywhere in the error text.
      if (c.text.starts_with('~')) {
        EXPECT_NE(text.find(c.text.substr(1)), std::string::npos) << c.name << ": " << text;
      } else {
        EXPECT_EQ(text, c.text) << c.name;
      }
    }
    EXPECT_EQ((*writer)->max_doc(), accepted) << c.name;
  }

  // finish returns one opstamp per accepted document in doc id order, so doc n must carry n + 100
  // no matter how many refusals came between.
  auto opstamps = (*writer)->finish();
  ASSERT_TRUE(opstamps.has_value()) << opstamps.error();
  EXPECT_EQ(opstamps->size(), accepted);
  for (uint32_t doc = 0; doc < accepted; ++doc) EXPECT_EQ((*opstamps)[doc], doc + 100);
}

TEST(SegmentWriter, TypedFieldsJsonPathsAndFieldOrder) {
  SchemaBuilder builder;
  NumericOptions indexed;
  indexed.indexed = true;
  indexed.stored = true;
  DateOptions date;
  date.indexed = true;
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions);
  json.stored = true;
  const Field title = builder.add_text_field("title", FULL_TEXT_PRESET.with_stored());
  const Field when = builder.add_date_field("when", date);
  const Field attrs = builder.add_json_field("attrs", json);
  const Field count = builder.add_i64_field("count", indexed);
  const Index index = make_index(std::move(builder).build());
  const Segment segment = index.new_segment();
  auto writer = SegmentWriter::create(kBudget, segment);
  ASSERT_TRUE(writer.has_value());

  // Fields in the order attrs, title, when, title, count: each field's
  // values are indexed together, in document order.
  OwnedValue::Object inner{{"c", OwnedValue::u64(1)}};
  OwnedValue::Object object{{"b", OwnedValue::str("x y")}, {"a", OwnedValue::object(inner)}};
  Document doc0;
  doc0.add_value(attrs, OwnedValue::object(object));
  doc0.add_text(title, "a b");
  doc0.add_value(when, OwnedValue::date(DateTime::from_timestamp_nanos(-1'900'000'000)));
  doc0.add_text(title, "c");
  doc0.add_value(count, OwnedValue::i64(-2));
  Document doc1;  // no title: its norm is id 0
  doc1.add_value(count, OwnedValue::i64(-2));
  doc1.add_value(count, OwnedValue::i64(-2));
  doc1.add_value(when, OwnedValue::date(DateTime::from_timestamp_nanos(1'900'000'000)));
  ASSERT_TRUE((*writer)->add_document(AddOperation{7, doc0}));
  ASSERT_TRUE((*writer)->add_document(AddOperation{8, doc1}));
  ASSERT_TRUE((*writer)->finish().has_value());

  const SegmentFiles files(segment.with_max_doc(2));
  // The two title values of doc0 share one position stream. "a b" takes positions 0 and 1, and the
  // second value starts after a gap of one position, so "c" lands at 3.
  EXPECT_EQ(files.read_field(title, IndexRecordOption::WithFreqsAndPositions),
            (FieldPostings{{"a", {{0, {0}}}}, {"b", {{0, {1}}}}, {"c", {{0, {3}}}}}));
  // doc0 has 3 title tokens, which gives norm id 3, while doc1 lacks the field and gets 0.
  EXPECT_EQ(files.fieldnorm_ids(title), (std::vector<uint8_t>{3, 0}));
  EXPECT_EQ(files.total_num_tokens(title), 3u);
  // Dates go in as whole seconds, truncated toward zero.
  EXPECT_EQ(files.read_field(when, IndexRecordOption::Basic),
            (FieldPostings{{be64(i64_to_u64(-1'000'000'000)), {{0, {0}}}},
                           {be64(i64_to_u64(1'000'000'000)), {{1, {0}}}}}));
  // A value twice in a document is two occurrences of one term.
  EXPECT_EQ(files.read_field(count, IndexRecordOption::Basic), (FieldPostings{{be64(i64_to_u64(-2)), {{0, {0}}, {1, {0}}}}}));
  // doc0 has one value and doc1 has two; each occurrence is counted, giving 3.
  EXPECT_EQ(files.total_num_tokens(count), 3u);
  // JSON terms: path (segments joined by 0x01), 0x00, leaf code, value;
  // paths in byte order though "b" was met first; number leaves carry no
  // positions.
  const std::string a_c = std::string("a\x01" "c") + '\0' + "u" + be64(1);
  // Every string leaf under "b" starts with this prefix of path, 0 byte and leaf code "s"; each
  // token of "x y" is appended to it, at positions 0 and 1.
  const std::string b = std::string("b") + '\0' + "s";
  EXPECT_EQ(files.read_field(attrs, IndexRecordOption::WithFreqsAndPositions),
            (FieldPostings{{a_c, {{0, {}}}}, {b + "x", {{0, {0}}}}, {b + "y", {{0, {1}}}}}));
  // The JSON field records no norms, so its norm list is empty.
  EXPECT_TRUE(files.fieldnorm_ids(attrs).empty());
  // Stored values keep the document's own order.
  const std::vector<Document> stored = files.stored_documents();
  ASSERT_EQ(stored.size(), 2u);
  Document expected0;
  expected0.add_value(attrs, OwnedValue::object(object));
  expected0.add_text(title, "a b");
  expected0.add_text(title, "c");
  expected0.add_value(count, OwnedValue::i64(-2));
  EXPECT_EQ(stored[0], expected0);
}

// Text tokens of a JSON field take 10 bytes of key before them (header, path
// id, leaf code); longer ones would be cut by the term table and merge.
TEST(SegmentWriter, JsonTextTokensPastTheKeyLimitAreDropped) {
  SchemaBuilder builder;
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{}.set_tokenizer("raw").set_index_option(IndexRecordOption::WithFreqsAndPositions);
  const Field attrs = builder.add_json_field("attrs", json);
  const Index index = make_index(std::move(builder).build());
  const Segment segment = index.new_segment();
  auto writer = SegmentWriter::create(kBudget, segment);
  ASSERT_TRUE(writer.has_value());
  // 65525 bytes plus the 10-byte key make 65535 bytes, the longest token that is kept; one byte
  // more and the token is dropped.
  const std::string longest(65525, 'x');
  const std::string too_long_a = std::string(65525, 'x') + "a";
  const std::string too_long_b = std::string(65525, 'x') + "b";
  // Placing the kept token between the two dropped ones checks, in one segment, that the kept one
  // is present and the dropped ones are absent; each document holds the long token followed by
  // "next".
  for (const std::string* text : {&too_long_a, &longest, &too_long_b}) {
    OwnedValue::Object object{{"k", OwnedValue::array({OwnedValue::str(*text), OwnedValue::str("next")})}};
    Document document;
    document.add_value(attrs, OwnedValue::object(std::move(object)));
    ASSERT_TRUE((*writer)->add_document(AddOperation{1, std::move(document)}));
  }
  ASSERT_TRUE((*writer)->finish().has_value());
  // Every string leaf under "k" begins with this key part.
  const std::string prefix = std::string("k") + '\0' + "s";
  // A dropped token moves no position: "next" follows at 1 after the gap.
  EXPECT_EQ(SegmentFiles(segment.with_max_doc(3)).read_field(attrs, IndexRecordOption::WithFreqsAndPositions),
            (FieldPostings{{prefix + longest, {{1, {0}}}}, {prefix + "next", {{0, {1}}, {1, {2}}, {2, {1}}}}}));
}

// Every storage operation a segment needs is checked: a fault at any of them
// makes creation, addition or finishing fail, never pass unnoticed.
TEST(SegmentWriter, EveryStorageFaultIsReported) {
  const Schema schema = app_schema_for_test();
  // Runs one full pass: create the writer, add 20 documents, then finish. It returns whether
  // everything succeeded and how many storage operations were made after index creation. Given a
  // fault number n, the n-th of those operations fails.
  auto run = [&](std::optional<uint64_t> fault) -> std::pair<bool, uint64_t> {
    RamDirectory ram;
    const FaultyDirectory faulty = FaultyDirectory::over(ram);
    IndexSettings settings;
    settings.docstore_blocksize = 64;  // several store blocks
    auto index = Index::create(faulty.box_clone(), schema, settings);
    EXPECT_TRUE(index.has_value());
    // Operations made by Index::create are left out, so fault numbers count from the writer's
    // creation onward.
    const uint64_t base = faulty.total_count();
    if (fault) faulty.fail_nth_any(base + *fault);
    auto writer = SegmentWriter::create(kBudget, index->new_segment());
    bool ok = writer.has_value();
    // Adding stops at the first failure, so a writer that failed to be created is never
    // dereferenced.
    for (uint32_t doc = 0; ok && doc < 20; ++doc) {
      Document document;
      document.add_text(Field(0), "name " + std::to_string(doc));
      document.add_text(Field(5), "some body text of document " + std::to_string(doc));
      ok = (*writer)->add_document(AddOperation{doc, std::move(document)}).has_value();
    }
    ok = ok && (*writer)->finish().has_value();
    return {ok, faulty.total_count() - base};
  };
  // The clean run fixes how many operations to probe. Requiring more than 10 keeps the probe from
  // passing on a run that barely touches storage.
  const auto [clean, operations] = run(std::nullopt);
  ASSERT_TRUE(clean);
  ASSERT_GT(operations, 10u);
  // Each operation of the clean run is failed in turn, in a fresh directory each time, and every
  // such run must report failure.
  for (uint64_t fault = 1; fault <= operations; ++fault) EXPECT_FALSE(run(fault).first) << "fault at " << fault;
}

// ---------------------------------------------------------------------------
// Sorted indexes.

TEST(SegmentWriter, SortedIndexWritesTheStoreThroughATemporaryFile) {
  SchemaBuilder builder;
  NumericOptions fast;
  fast.fast = true;
  const Field title = builder.add_text_field("title", FULL_TEXT_PRESET.with_stored());
  builder.add_u64_field("price", fast);
  IndexSettings settings;
  // Sorts descending on price, a fast u64 field that none of the documents below sets.
  settings.sort_by_field = IndexSortByField{"price", Order::Desc};
  const Index index = make_index(std::move(builder).build(), settings);
  const Segment segment = index.new_segment();
  auto writer = SegmentWriter::create(kBudget, segment);
  ASSERT_TRUE(writer.has_value());
  std::vector<Document> documents(3);
  for (uint32_t doc = 0; doc < 3; ++doc) {
    documents[doc].add_text(title, "doc " + std::to_string(doc));
    ASSERT_TRUE((*writer)->add_document(AddOperation{10 + doc, documents[doc]}));
  }
  auto opstamps = (*writer)->finish();
  ASSERT_TRUE(opstamps.has_value()) << opstamps.error();
  // No document carries a price: every key is 0 and the order stays.
  EXPECT_EQ(*opstamps, (std::vector<Opstamp>{10, 11, 12}));
  const SegmentFiles files(segment.with_max_doc(3));
  EXPECT_EQ(files.stored_documents(), documents);
  // With a sort order, the store is also written as a temporary component, and both read back as
  // the same documents.
  EXPECT_EQ(files.stored_documents(SegmentComponent::TempStore), documents);
}

TEST(SegmentWriter, SortFieldWithoutNumericalColumnIsRefused) {
  SchemaBuilder builder;
  const Field title = builder.add_text_field("title", FULL_TEXT_PRESET.set_fast(std::nullopt));
  IndexSettings settings;
  settings.sort_by_field = IndexSortByField{"title", Order::Asc};
  const Index index = make_index(std::move(builder).build(), settings);
  // The sort field is checked only at finish: creation and adding succeed, and finish refuses
  // title because it is a text column.
  auto writer = SegmentWriter::create(kBudget, index.new_segment());
  ASSERT_TRUE(writer.has_value());
  Document document;
  document.add_value(title, OwnedValue::null());
  ASSERT_TRUE((*writer)->add_document(AddOperation{1, document}));
  auto finished = (*writer)->finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().kind(), EngineError::Kind::InvalidArgument);
  EXPECT_EQ(*finished.error().text(), "field to sort index by is not a numerical or date fast field: \"title\"");
}

}  // namespace
}  // namespace quorlin
