// Fast values recorded while indexing, read back from the committed
// segment's columnar file.
#include "quorlin/indexer/fast_fields_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "quorlin/columnar/column.h"
#include "quorlin/columnar/columnar_reader.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

// Indexes `documents` into one committed segment and returns its searcher.
std::shared_ptr<const Searcher> index_one_segment(const Index& index, std::vector<Document> documents) {
  // .value() ends the test on a failed create; the numeric arguments are passed through unchanged.
  IndexWriter writer = IndexWriter::create(index, 1, 50'000'000).value();
  // With no merging, the one commit leaves a single segment, which the tests assert before reading
  // its columns.
  writer.set_merge_policy(std::make_unique<NoMergePolicy>());
  // EXPECT rather than ASSERT, so a refused document is reported while the rest are still added.
  for (Document& document : documents) EXPECT_TRUE(writer.add_document(std::move(document)));
  EXPECT_TRUE(writer.commit());
  // Opened after the commit, so the searcher includes the new segment.
  auto reader = IndexReader::open(index);
  EXPECT_TRUE(reader.has_value()) << reader.error();
  return reader->searcher();
}

// A name can hold several columns of different types, so the handle whose type matches is picked;
// on a miss the failure is recorded and a handle over an empty slice is returned in its place.
ColumnHandle column_of(const ColumnarReader& columnar, std::string_view name, ColumnType type) {
  auto handles = columnar.find_columns(name);
  EXPECT_TRUE(handles.has_value());
  for (const ColumnHandle& handle : *handles) {
    if (handle.column_type() == type) return handle;
  }
  ADD_FAILURE() << "no column " << name << " of type " << type;
  return ColumnHandle(FileSlice::empty(), type);
}

template <class T>
std::vector<std::vector<T>> rows_of(const TypedColumn<T>& column, uint32_t num_rows) {
  std::vector<std::vector<T>> rows(num_rows);
  // values_for_row fills the row's vector, so a row without values stays empty in the result.
  for (uint32_t row = 0; row < num_rows; ++row) column.values_for_row(row, rows[row]);
  return rows;
}

template <U64MappedValue T>
std::vector<std::vector<T>> typed_rows(const ColumnarReader& columnar, std::string_view name, ColumnType type) {
  // Reads the column's bytes and opens it as T, with one result row per columnar row.
  const SharedBytes bytes = column_of(columnar, name, type).read_bytes().value();
  return rows_of(open_typed_column<T>(bytes).value(), columnar.num_rows());
}

// A text or bytes column's values per row, as their dictionary terms.
std::vector<std::vector<std::string>> term_rows(const ColumnarReader& columnar, std::string_view name,
                                                ColumnType type) {
  const SharedBytes bytes = column_of(columnar, name, type).read_bytes().value();
  const BytesColumn column = open_bytes_column(bytes).value();
  std::vector<std::vector<std::string>> rows;
  // Text and bytes columns store dictionary ordinals per row; each ordinal is turned back into its
  // term, keeping the row's ordinal order.
  for (const std::vector<uint64_t>& ordinals : rows_of(column.ordinals, columnar.num_rows())) {
    std::vector<std::string>& terms = rows.emplace_back();
    for (const uint64_t ordinal : ordinals) {
      const std::vector<uint8_t> term = column.dictionary.ord_to_term(ordinal).value().value();
      terms.emplace_back(term.begin(), term.end());
    }
  }
  return rows;
}

OwnedValue object_of(std::vector<std::pair<std::string, OwnedValue>> members) {
  OwnedValue::Object object;
  for (auto& [key, value] : members) object.emplace(std::move(key), std::move(value));
  return OwnedValue::object(std::move(object));
}

// `levels` objects nested under the key "k", the innermost holding k: 1.
OwnedValue nested(uint32_t levels) {
  // With 0 levels the bare value is returned; with 2 it is {"k": {"k": 1}}.
  OwnedValue value = OwnedValue::u64(1);
  for (uint32_t level = 0; level < levels; ++level) value = object_of({{"k", std::move(value)}});
  return value;
}

std::string path(std::initializer_list<std::string_view> segments) {
  // Joins segments with kJsonPathSegmentSep and puts no separator before the first, so {"attrs",
  // "a", "b"} gives attrs, a and b with two separators.
  std::string joined;
  for (const std::string_view segment : segments) {
    if (!joined.empty()) joined += kJsonPathSegmentSep;
    joined += segment;
  }
  return joined;
}

template <class T>
using Rows = std::vector<std::vector<T>>;

TEST(FastFieldsWriter, EveryValueKindReadsBackFromTheCommittedSegment) {
  SchemaBuilder builder;
  const Field count = builder.add_u64_field("count", NumericOptions{}.set_fast());
  const Field delta = builder.add_i64_field("delta", NumericOptions{}.set_fast());
  const Field ratio = builder.add_f64_field("ratio", NumericOptions{}.set_fast());
  const Field flag = builder.add_bool_field("flag", NumericOptions{}.set_fast());
  const Field when = builder.add_date_field("when", DateOptions{}.set_fast());
  const Field addr = builder.add_ip_addr_field("addr", IpAddrOptions{}.set_fast());
  const Field blob = builder.add_bytes_field("blob", BytesOptions{}.set_fast());
  // With no fast tokenizer the whole text is one term ("Hello World"); body's "default" tokenizer
  // splits and lowercases it into "hello" and "world", as checked further down.
  const Field title = builder.add_text_field("title", RAW_STRING_PRESET.set_fast(std::nullopt));
  const Field body = builder.add_text_field("body", FULL_TEXT_PRESET.set_fast("default"));
  const Field tag = builder.add_facet_field("tag", FacetOptions{});
  JsonObjectOptions dotted = JsonObjectOptions{}.set_fast();
  // With dots expanded, the key "a.b" of attrs becomes the path a then b, while plain keeps "a.b"
  // as one segment.
  dotted.expand_dots_enabled = true;
  const Field attrs = builder.add_json_field("attrs", dotted);
  const Field plain = builder.add_json_field("plain", JsonObjectOptions{}.set_fast());
  const Field nums = builder.add_json_field("nums", JsonObjectOptions{}.set_fast());
  const Field deep = builder.add_json_field("deep", JsonObjectOptions{}.set_fast());
  // Stored but not fast, so no column may appear for it in the list below.
  const Field other = builder.add_u64_field("other", NumericOptions{}.set_stored());
  const Index index = Index::create(std::make_unique<RamDirectory>(), std::move(builder).build()).value();

  const Ipv6Addr ip(std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1});
  std::vector<Document> documents(3);
  Document& d0 = documents[0];
  // Nested arrays are flattened into the row in order, giving 1, 2, 3.
  d0.add_value(count, OwnedValue::array({OwnedValue::u64(1), OwnedValue::array({OwnedValue::u64(2), OwnedValue::u64(3)})}));
  d0.add_value(delta, OwnedValue::i64(-5));
  d0.add_value(ratio, OwnedValue::f64(1.5));
  d0.add_value(flag, OwnedValue::boolean(true));
  // 1.5e9 nanoseconds is 1.5 seconds, read back as 1 second; d1's -1.5 seconds reads back as -1.
  d0.add_value(when, OwnedValue::date(DateTime::from_timestamp_nanos(1'500'000'000)));
  d0.add_value(addr, OwnedValue::ip_addr(ip));
  d0.add_value(blob, OwnedValue::bytes({1, 2}));
  d0.add_text(title, "Hello World");
  d0.add_text(body, "Hello World");
  d0.add_value(tag, OwnedValue::facet(Facet::from_encoded(std::string("a\0b", 3))));
  const OwnedValue members = object_of({{"a.b", OwnedValue::i64(1)}, {"c", object_of({{"d", OwnedValue::boolean(true)}})}});
  d0.add_value(attrs, members);
  d0.add_value(plain, members);
  // edge and below differ by one, and the test pins the column type each one lands in; empty is an
  // object with no leaves and produces no column.
  d0.add_value(nums, object_of({{"edge", OwnedValue::u64(9223372036854775807ULL)},
                                {"below", OwnedValue::u64(9223372036854775806ULL)},
                                {"neg", OwnedValue::i64(-1)},
                                {"float", OwnedValue::f64(0.5)},
                                {"empty", object_of({})}}));
  // in nests 19 objects under "k", out nests 20, one level more than the writer keeps.
  d0.add_value(deep, object_of({{"in", nested(19)}, {"out", nested(20)}}));
  d0.add_value(other, OwnedValue::u64(9));
  Document& d1 = documents[1];
  // A null records nothing, so d1's delta row is empty.
  d1.add_value(delta, OwnedValue::null());
  d1.add_value(when, OwnedValue::date(DateTime::from_timestamp_nanos(-1'500'000'000)));
  Document& d2 = documents[2];
  d2.add_value(count, OwnedValue::u64(7));
  d2.add_text(title, "zeta");

  const std::shared_ptr<const Searcher> searcher = index_one_segment(index, std::move(documents));
  ASSERT_EQ(searcher->segment_readers().size(), 1u);
  // The columnar file has one row per document, in the order they were added, since this index
  // sets no sort.
  const ColumnarReader& columnar = searcher->segment_readers()[0].fast_fields();
  ASSERT_EQ(columnar.num_rows(), 3u);

  // Documents without a value for the field get empty rows, as d1 has for count.
  EXPECT_EQ(typed_rows<uint64_t>(columnar, "count", ColumnType::U64), (Rows<uint64_t>{{1, 2, 3}, {}, {7}}));
  EXPECT_EQ(typed_rows<int64_t>(columnar, "delta", ColumnType::I64), (Rows<int64_t>{{-5}, {}, {}}));
  EXPECT_EQ(typed_rows<double>(columnar, "ratio", ColumnType::F64), (Rows<double>{{1.5}, {}, {}}));
  EXPECT_EQ(typed_rows<bool>(columnar, "flag", ColumnType::Bool), (Rows<bool>{{true}, {}, {}}));
  // Cut to whole seconds toward zero.
  EXPECT_EQ(typed_rows<DateTime>(columnar, "when", ColumnType::DateTime),
            (Rows<DateTime>{{DateTime::from_timestamp_secs(1)}, {DateTime::from_timestamp_secs(-1)}, {}}));
  const SharedBytes ip_bytes = column_of(columnar, "addr", ColumnType::IpAddr).read_bytes().value();
  EXPECT_EQ(rows_of(open_ip_addr_column(ip_bytes).value(), 3), (Rows<Ipv6Addr>{{ip}, {}, {}}));
  EXPECT_EQ(term_rows(columnar, "blob", ColumnType::Bytes), (Rows<std::string>{{"\x01\x02"}, {}, {}}));
  EXPECT_EQ(term_rows(columnar, "title", ColumnType::Str), (Rows<std::string>{{"Hello World"}, {}, {"zeta"}}));
  EXPECT_EQ(term_rows(columnar, "body", ColumnType::Str), (Rows<std::string>{{"hello", "world"}, {}, {}}));
  // The facet field is declared without set_fast and still gets a Str column holding its encoded
  // form.
  EXPECT_EQ(term_rows(columnar, "tag", ColumnType::Str), (Rows<std::string>{{std::string("a\0b", 3)}, {}, {}}));

  EXPECT_EQ(typed_rows<int64_t>(columnar, path({"attrs", "a", "b"}), ColumnType::I64), (Rows<int64_t>{{1}, {}, {}}));
  EXPECT_EQ(typed_rows<bool>(columnar, path({"attrs", "c", "d"}), ColumnType::Bool), (Rows<bool>{{true}, {}, {}}));
  EXPECT_EQ(typed_rows<int64_t>(columnar, path({"plain", "a.b"}), ColumnType::I64), (Rows<int64_t>{{1}, {}, {}}));
  EXPECT_EQ(typed_rows<bool>(columnar, path({"plain", "c", "d"}), ColumnType::Bool), (Rows<bool>{{true}, {}, {}}));
  // An open numerical column takes the first type that holds all its values.
  EXPECT_EQ(typed_rows<uint64_t>(columnar, path({"nums", "edge"}), ColumnType::U64),
            (Rows<uint64_t>{{9223372036854775807ULL}, {}, {}}));
  EXPECT_EQ(typed_rows<int64_t>(columnar, path({"nums", "below"}), ColumnType::I64),
            (Rows<int64_t>{{9223372036854775806LL}, {}, {}}));
  EXPECT_EQ(typed_rows<int64_t>(columnar, path({"nums", "neg"}), ColumnType::I64), (Rows<int64_t>{{-1}, {}, {}}));
  EXPECT_EQ(typed_rows<double>(columnar, path({"nums", "float"}), ColumnType::F64), (Rows<double>{{0.5}, {}, {}}));

  // The field's object is the first level: "in" holds its leaf at level 20.
  std::string in_path = path({"deep", "in"});
  // Nineteen "k" segments after deep and in, matching the 19 objects built by nested(19).
  for (int level = 0; level < 19; ++level) in_path += std::string(1, kJsonPathSegmentSep) + "k";
  EXPECT_EQ(typed_rows<int64_t>(columnar, in_path, ColumnType::I64), (Rows<int64_t>{{1}, {}, {}}));

  // Every column there is: nothing for the empty object, the leaf 21
  // levels deep ("out") or the field that is not fast.
  std::vector<std::string> names;
  // The expected list is in name order, with the deep path placed between count and delta.
  const auto columns = columnar.list_columns();
  ASSERT_TRUE(columns.has_value());
  for (const auto& [name, handle] : *columns) names.push_back(name);
  std::vector<std::string> expected{"addr",
                                           path({"attrs", "a", "b"}),
                                           path({"attrs", "c", "d"}),
                                           "blob",
                                           "body",
                                           "count",
                                           in_path,
                                           "delta",
                                           "flag",
                                           path({"nums", "below"}),
                                           path({"nums", "edge"}),
                                           path({"nums", "float"}),
                                           path({"nums", "neg"}),
                                           path({"plain", "a.b"}),
                                           path({"plain", "c", "d"}),
                                           "ratio",
                                           "tag",
                                           "title",
                                           "when"};
  EXPECT_EQ(names, expected);
}

// Ranks 30, none, -10 and (5, -100): a document sorts by its first value,
// one without a value as 0. Columns are written in the sorted order.
TEST(FastFieldsWriter, SortedIndexWritesColumnsInTheSortedOrder) {
  // Ascending keys are -10 (d2), missing as 0 (d1), 5 from d3's first value, and 30 (d0);
  // descending reverses this. d3's row keeps both its values, 5 and -100.
  const struct {
    Order order;
    Rows<int64_t> ranks;
    Rows<std::string> names;
  } cases[] = {
      {Order::Asc, {{-10}, {}, {5, -100}, {30}}, {{"d2"}, {"d1"}, {"d3"}, {"d0"}}},
      {Order::Desc, {{30}, {5, -100}, {}, {-10}}, {{"d0"}, {"d3"}, {"d1"}, {"d2"}}},
  };
  for (const auto& c : cases) {
    SchemaBuilder builder;
    const Field rank = builder.add_i64_field("rank", NumericOptions{}.set_fast());
    const Field name = builder.add_text_field("name", RAW_STRING_PRESET.set_fast(std::nullopt));
    IndexSettings settings;
    // Sorting by rank reorders every column's rows, and name shows which original document landed
    // where.
    settings.sort_by_field = IndexSortByField{"rank", c.order};
    const Index index =
        Index::create(std::make_unique<RamDirectory>(), std::move(builder).build(), settings).value();
    const std::vector<OwnedValue> ranks{OwnedValue::i64(30), OwnedValue::null(), OwnedValue::i64(-10),
                                        OwnedValue::array({OwnedValue::i64(5), OwnedValue::i64(-100)})};
    std::vector<Document> documents(ranks.size());
    for (size_t doc = 0; doc < ranks.size(); ++doc) {
      documents[doc].add_value(rank, ranks[doc]);
      documents[doc].add_text(name, fmt::format("d{}", doc));
    }
    const std::shared_ptr<const Searcher> searcher = index_one_segment(index, std::move(documents));
    ASSERT_EQ(searcher->segment_readers().size(), 1u);
    const ColumnarReader& columnar = searcher->segment_readers()[0].fast_fields();
    EXPECT_EQ(typed_rows<int64_t>(columnar, "rank", ColumnType::I64), c.ranks);
    EXPECT_EQ(term_rows(columnar, "name", ColumnType::Str), c.names);
  }
}

// A document is checked whole before anything of it is recorded.
TEST(FastFieldsWriter, RefusesValuesNoColumnCanTake) {
  SchemaBuilder builder;
  const Field price = builder.add_u64_field("price", NumericOptions{}.set_fast());
  const Field when = builder.add_date_field("when", DateOptions{}.set_fast());
  const Field attrs = builder.add_json_field("attrs", JsonObjectOptions{}.set_fast());
  const Field title = builder.add_text_field("title", RAW_STRING_PRESET.set_fast(std::nullopt));
  const Schema schema = std::move(builder).build();
  // Built straight from the schema, with no index; check_document only validates, so one writer
  // serves every case.
  FastFieldsWriter writer = FastFieldsWriter::from_schema(schema, TokenizerManager()).value();
  const struct {
    const char* name;
    Field field;
    OwnedValue value;
    const char* error;  // empty: accepted
  } cases[] = {
      {"signed number in a u64 field", price, OwnedValue::i64(1), "Fast field \"price\" cannot record a I64 value"},
      {"float nested in an array", price, OwnedValue::array({OwnedValue::array({OwnedValue::f64(1)})}),
       "Fast field \"price\" cannot record a F64 value"},
      {"text in a date field (a text column)", when, OwnedValue::str("2020"), ""},
      {"JSON key with a 0 byte", attrs, object_of({{"a", object_of({{std::string("b\0", 2), OwnedValue::u64(1)}})}}),
       "The JSON key \"b\\0\" of fast field \"attrs\" holds a 0 byte, which no column name may hold"},
      {"nulls among numbers", price, OwnedValue::array({OwnedValue::null(), OwnedValue::u64(1)}), ""},
      {"number in a text field (skipped)", title, OwnedValue::u64(1), ""},
      {"bytes leaf in JSON (skipped)", attrs, object_of({{"a", OwnedValue::bytes({1})}}), ""},
  };
  for (const auto& c : cases) {
    Document document;
    document.add_value(c.field, c.value);
    const Result<void> checked = writer.check_document(document);
    // An empty expected error means the value must be accepted.
    if (*c.error == '\0') {
      EXPECT_TRUE(checked.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().kind(), EngineError::Kind::InvalidArgument) << c.name;
    // The message is compared in full, including the escaped 0 byte in the key.
    EXPECT_EQ(*checked.error().text(), c.error) << c.name;
  }
}

// Each value kind in each kind of fast field: the value goes to the column
// of its own kind under the field's name (numbers to an open numerical
// column, which takes I64 before U64), and only a number contradicting a
// forced numerical column is refused.
TEST(FastFieldsWriter, ValueKindsByFieldKind) {
  using Kind = OwnedValue::Kind;
  struct FieldCase {
    const char* name;
    // Each case gets a fresh builder, so every schema holds just the one field under test.
    std::function<Field(SchemaBuilder&)> add;
    // The column a field always has under its own name, even when the document gives it nothing; a
    // JSON field has none.
    std::optional<ColumnType> registered;
  };
  const FieldCase fields[] = {
      {"n", [](SchemaBuilder& b) { return b.add_u64_field("n", NumericOptions{}.set_fast()); }, ColumnType::U64},
      {"d", [](SchemaBuilder& b) { return b.add_date_field("d", DateOptions{}.set_fast()); }, ColumnType::DateTime},
      {"b", [](SchemaBuilder& b) { return b.add_bool_field("b", NumericOptions{}.set_fast()); }, ColumnType::Bool},
      {"y", [](SchemaBuilder& b) { return b.add_bytes_field("y", BytesOptions{}.set_fast()); }, ColumnType::Bytes},
      {"p", [](SchemaBuilder& b) { return b.add_ip_addr_field("p", IpAddrOptions{}.set_fast()); }, ColumnType::IpAddr},
      {"t", [](SchemaBuilder& b) { return b.add_text_field("t", RAW_STRING_PRESET.set_fast(std::nullopt)); },
       ColumnType::Str},
      {"f", [](SchemaBuilder& b) { return b.add_facet_field("f", FacetOptions{}); }, ColumnType::Str},
      {"j", [](SchemaBuilder& b) { return b.add_json_field("j", JsonObjectOptions{}.set_fast()); }, std::nullopt},
  };
  const Ipv6Addr ip(std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1});
  const struct {
    OwnedValue value;
    std::optional<ColumnType> open_column;  // none: Null records nothing
  } values[] = {
      {OwnedValue::null(), std::nullopt},
      {OwnedValue::str("x"), ColumnType::Str},
      {OwnedValue::u64(7), ColumnType::I64},
      {OwnedValue::i64(-1), ColumnType::I64},
      {OwnedValue::f64(0.5), ColumnType::F64},
      {OwnedValue::boolean(true), ColumnType::Bool},
      {OwnedValue::date(DateTime::from_timestamp_secs(1)), ColumnType::DateTime},
      {OwnedValue::bytes({1}), ColumnType::Bytes},
      {OwnedValue::ip_addr(ip), ColumnType::IpAddr},
      {OwnedValue::facet(Facet::from_encoded("a")), ColumnType::Str},
  };
  for (const FieldCase& f : fields) {
    for (const auto& v : values) {
      const std::string trace = fmt::format("field {} value {}", f.name, kind_name(v.value.kind()));
      SCOPED_TRACE(trace);
      SchemaBuilder builder;
      const Field field = f.add(builder);
      const Schema schema = std::move(builder).build();
      FastFieldsWriter writer = FastFieldsWriter::from_schema(schema, TokenizerManager()).value();
      Document document;
      document.add_value(field, v.value);

      const Kind kind = v.value.kind();
      const bool number = kind == Kind::U64 || kind == Kind::I64 || kind == Kind::F64;
      // n is the only field forced to U64, and it is the only name starting with 'n'.
      const bool forced = *f.name == 'n';
      const Result<void> checked = writer.check_document(document);
      // The forced U64 field refuses I64 and F64 values; a U64 value passes.
      if (forced && number && kind != Kind::U64) {
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind(), EngineError::Kind::InvalidArgument);
        continue;
      }
      ASSERT_TRUE(checked.has_value()) << checked.error();
      // Only a checked document is added, then serialized to memory and reopened as a columnar
      // file.
      writer.add_document(document);
      VecByteSink sink;
      ASSERT_TRUE(writer.serialize(sink, std::nullopt).has_value());
      const auto columnar = ColumnarReader::open(FileSlice(SharedBytes::from_vec(sink.take_bytes()))).value();
      std::set<std::pair<std::string, ColumnType>> columns;
      const auto listed = columnar->list_columns();
      ASSERT_TRUE(listed.has_value());
      for (const auto& [name, handle] : *listed) columns.emplace(name, handle.column_type());

      std::set<std::pair<std::string, ColumnType>> expected;
      if (f.registered) expected.emplace(f.name, *f.registered);
      // A U64 value in the forced field goes to its registered U64 column, and the set collapses
      // the two entries into one; elsewhere the value's own column joins the registered one under
      // the same name, so field d with the text "x" expects both a DateTime and a Str column.
      if (v.open_column) expected.emplace(f.name, forced && number ? ColumnType::U64 : *v.open_column);
      EXPECT_EQ(columns, expected);
    }
  }
}

}  // namespace
}  // namespace quorlin
