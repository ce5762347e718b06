/*
 * Checks that schemas turn into JSON and back. The writer must give exact text for each field kind
 * in compact and pretty style. The reader must accept other spellings of the same schema: tags
 * wrapped in a map, options given as arrays in the writer's key order, absent keys filled with
 * defaults, and unknown keys ignored. Refused input must give an exact message, and a duplicate
 * name also a line and column. Round trips must restore equal schemas, the same text and the same
 * name-to-id mapping, and damaged text must end in an error rather than a crash.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/common/json_writer.h"
#include "quorlin/schema/schema_json_reader.h"
#include "quorlin/schema/schema_json_writer.h"
#include "quorlin/testing/app_schema.h"

namespace quorlin {
namespace {

// One field of every kind, with options off the defaults.
Schema every_kind_schema() {
  // Each option setter returns the changed options, so the chained calls give one value per field
  // and leave the presets as they are.
  SchemaBuilder b;
  b.add_text_field("text", RAW_STRING_PRESET.set_fast("lower").set_coerce());
  // A name holding a quote and a newline makes the round trip show that the writer escapes these
  // characters and the reader undoes the escapes.
  b.add_text_field("plain \"text\"\n", TextOptions{});
  b.add_u64_field("u64", NumericOptions{}.set_indexed().set_coerce());
  b.add_i64_field("i64", NumericOptions{}.set_fast().set_stored());
  b.add_f64_field("f64", NumericOptions{}.set_fieldnorms());
  b.add_bool_field("bool", NumericOptions{}.set_indexed().set_fieldnorms().set_stored());
  b.add_date_field("date", DateOptions{}.set_indexed().set_fast().set_precision(DateTimePrecision::Microseconds));
  b.add_facet_field("facet", FacetOptions{}.set_stored());
  b.add_bytes_field("bytes", BytesOptions{}.set_fast().set_fieldnorms());
  // This JSON field enables fast and stored but not indexing, while the next field sets indexing
  // alone, so both shapes of JSON options are written.
  b.add_json_field("json", JsonObjectOptions{}.set_stored().set_expand_dots_enabled().set_fast());
  b.add_json_field("json_indexed",
                   JsonObjectOptions{}.set_indexing_options(
                       TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs).set_fieldnorms(false)));
  b.add_ip_addr_field("ip", IpAddrOptions{}.set_stored().set_indexed());
  // A name with non-ASCII characters must survive both styles unchanged, and the lookup by name
  // after reading must still find it.
  b.add_text_field("ünïcode ✓", FULL_TEXT_PRESET.set_fast());
  return std::move(b).build();
}

TEST(SchemaJsonWriter, ApplicationSchemaInMetaLayout) {
  std::string out;
  // The schema array is nested under a "schema" key inside an outer object, so in pretty style
  // each entry sits four spaces deep and its keys six spaces deep.
  JsonWriter writer(out, JsonStyle::Pretty);
  writer.begin_object().key("schema");
  write_schema_json(writer, app_schema_for_test());
  writer.end_object();

  // Builds one pretty-printed text entry from its varying parts. The key order is fixed: name,
  // type, options. Inside options it is indexing (record, fieldnorms, tokenizer), then stored,
  // then fast. The closing argument is "," for every entry but the last.
  auto entry = [](const char* name, const char* record, const char* tokenizer, const char* stored,
                  const char* closing) {
    return std::string("    {\n") + "      \"name\": \"" + name + "\",\n" + "      \"type\": \"text\",\n" +
           "      \"options\": {\n" + "        \"indexing\": {\n" + "          \"record\": \"" + record + "\",\n" +
           "          \"fieldnorms\": true,\n" + "          \"tokenizer\": \"" + tokenizer + "\"\n" + "        },\n" +
           "        \"stored\": " + stored + ",\n" + "        \"fast\": false\n" + "      }\n" + "    }" + closing +
           "\n";
  };
  // The six entries follow the field ids of the test schema. Only record, tokenizer and stored
  // differ between them.
  const std::string expected =
      "{\n  \"schema\": [\n" + entry("file_name", "position", "default", "true", ",") +
      entry("file_path", "basic", "raw", "true", ",") + entry("root", "basic", "raw", "true", ",") +
      entry("has_quote", "basic", "raw", "false", ",") + entry("file_stamp", "basic", "raw", "false", ",") +
      entry("body", "position", "default", "true", "") + "  ]\n}";
  EXPECT_EQ(out, expected);

  // The first entry alone, line by line, as laid out in "meta.json".
  const std::string first_entry =
      "    {\n"
      "      \"name\": \"file_name\",\n"
      "      \"type\": \"text\",\n"
      "      \"options\": {\n"
      "        \"indexing\": {\n"
      "          \"record\": \"position\",\n"
      "          \"fieldnorms\": true,\n"
      "          \"tokenizer\": \"default\"\n"
      "        },\n"
      "        \"stored\": true,\n"
      "        \"fast\": false\n"
      "      }\n"
      "    },\n";
  // Starts at the length of the opening "{", newline and "schema" line, and compares exactly as
  // many bytes as the first entry holds, so a layout change shows up on one readable entry.
  EXPECT_EQ(out.substr(std::string("{\n  \"schema\": [\n").size(), first_entry.size()), first_entry);
}

TEST(SchemaJsonWriter, OptionalKeysAndCompactForms) {
  struct Case {
    const char* name;
    FieldType type;
    const char* options;
  };
  // A text field writes "indexing" only when indexing options are set, and writes "coerce" only
  // when it is on, after "fast". A fast field with a tokenizer becomes an object holding
  // with_tokenizer instead of a boolean. Numeric, date and bytes fields write indexed, fieldnorms,
  // fast, stored in that order. A JSON field writes "indexing":null when unindexed. An ip field
  // writes fast first.
  const std::vector<Case> cases = {
      {"text defaults", FieldType::str({}), R"({"stored":false,"fast":false})"},
      {"text coerce last", FieldType::str(TextOptions{}.set_coerce()),
       R"({"stored":false,"fast":false,"coerce":true})"},
      {"text fast tokenizer", FieldType::str(TextOptions{}.set_fast("raw")),
       R"({"stored":false,"fast":{"with_tokenizer":"raw"}})"},
      {"numeric", FieldType::u64(NumericOptions{}.set_indexed()),
       R"({"indexed":true,"fieldnorms":false,"fast":false,"stored":false})"},
      {"numeric coerce", FieldType::f64(NumericOptions{}.set_coerce()),
       R"({"indexed":false,"fieldnorms":false,"fast":false,"stored":false,"coerce":true})"},
      {"date", FieldType::date(DateOptions{}.set_precision(DateTimePrecision::Nanoseconds)),
       R"({"indexed":false,"fieldnorms":false,"fast":false,"stored":false,"precision":"nanoseconds"})"},
      {"facet", FieldType::facet({}), R"({"stored":false})"},
      {"bytes", FieldType::bytes(BytesOptions{}.set_stored()),
       R"({"indexed":false,"fieldnorms":false,"fast":false,"stored":true})"},
      {"json unindexed", FieldType::json_object({}),
       R"({"stored":false,"indexing":null,"fast":false,"expand_dots_enabled":false})"},
      {"json indexed", FieldType::json_object(JsonObjectOptions{}.set_indexing_options({}).set_fast("raw")),
       R"({"stored":false,"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"default"},)"
       R"("fast":{"with_tokenizer":"raw"},"expand_dots_enabled":false})"},
      {"ip", FieldType::ip_addr(IpAddrOptions{}.set_fast()),
       R"({"fast":true,"stored":false,"indexed":false,"fieldnorms":false})"},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonWriter writer(out);
    write_field_entry_json(writer, FieldEntry("f", c.type));
    // field_type_tag supplies the type string for each kind, so every case only spells out the
    // options object.
    const std::string tag(field_type_tag(c.type.kind()));
    EXPECT_EQ(out, R"({"name":"f","type":")" + tag + R"(","options":)" + c.options + "}") << c.name;
  }
  // An empty schema writes as "[]" in both styles, so pretty style adds no line breaks inside an
  // empty array.
  EXPECT_EQ(schema_to_json(Schema()), "[]");
  EXPECT_EQ(schema_to_json(Schema(), JsonStyle::Pretty), "[]");
}

TEST(SchemaJson, RoundTrips) {
  // Each of the three schemas is written in both styles. The test reads the text back, compares it
  // with the original schema, and writes it again to get identical text, so writing then reading
  // is lossless for these inputs.
  for (const Schema& schema : {app_schema_for_test(), every_kind_schema(), Schema()}) {
    for (JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
      const std::string text = schema_to_json(schema, style);
      auto read = deserialize_schema(text);
      ASSERT_TRUE(read.has_value()) << read.error() << "\n" << text;
      EXPECT_EQ(*read, schema) << text;
      EXPECT_EQ(schema_to_json(*read, style), text);
      // Names resolve to the same ids after the trip.
      for (auto [field, entry] : schema.fields()) EXPECT_EQ(read->get_field(entry.name).value(), field);
    }
  }
}

// One field named "f" of the given type and options, as the reader sees it.
std::string field_json(const std::string& type, const std::string& options) {
  // The type argument is inserted as raw JSON, so callers pass a quoted string such as "\"text\""
  // or a map such as {"text":null}.
  return R"([{"name":"f","type":)" + type + R"(,"options":)" + options + "}]";
}

TEST(SchemaJsonReader, AcceptedForms) {
  const TextFieldIndexing basic_default{};
  struct Case {
    const char* name;
    std::string json;
    FieldType expected;
  };
  // Absent numeric fieldnorms, or fieldnorms given as null, takes the value of indexed. Array
  // options fill fields in the writer's key order, for example bool [true, null, true, false,
  // true] gives indexed, fieldnorms from indexed, fast, not stored, coerce. An ip array [false,
  // false, true, false] means fast, stored, indexed, fieldnorms, so only indexed is set. Shorter
  // arrays of 4 numeric or 3 JSON elements are accepted, and an empty indexing map gives the
  // default indexing.
  const std::vector<Case> cases = {
      {"text empty options", field_json(R"("text")", "{}"), FieldType::str({})},
      {"text indexing empty", field_json(R"("text")", R"({"indexing":{}})"),
       FieldType::str(TextOptions{}.set_indexing_options(basic_default))},
      {"text indexing null", field_json(R"("text")", R"({"indexing":null,"stored":true})"),
       FieldType::str(TextOptions{}.with_stored())},
      {"text fast with tokenizer", field_json(R"("text")", R"({"fast":{"with_tokenizer":"raw","x":1}})"),
       FieldType::str(TextOptions{}.set_fast("raw"))},
      {"text fast true", field_json(R"("text")", R"({"fast":true,"coerce":true})"),
       FieldType::str(TextOptions{}.set_fast().set_coerce())},
      {"tag as unit map", field_json(R"({"text":null})", "{}"), FieldType::str({})},
      {"tag as map of empty map", field_json(R"({"u64":{}})", R"({"indexed":false,"stored":false})"),
       FieldType::u64({})},
      {"u64 indexed implies fieldnorms", field_json(R"("u64")", R"({"indexed":true,"stored":false})"),
       FieldType::u64(NumericOptions{}.set_indexed().set_fieldnorms())},
      {"u64 not indexed", field_json(R"("u64")", R"({"indexed":false,"stored":true})"),
       FieldType::u64(NumericOptions{}.set_stored())},
      {"i64 fieldnorms null", field_json(R"("i64")", R"({"indexed":true,"fieldnorms":null,"stored":false})"),
       FieldType::i64(NumericOptions{}.set_indexed().set_fieldnorms())},
      {"f64 fieldnorms explicit", field_json(R"("f64")", R"({"fieldnorms":false,"indexed":true,"stored":false})"),
       FieldType::f64(NumericOptions{}.set_indexed())},
      {"bool array", field_json(R"("bool")", "[true, null, true, false, true]"),
       FieldType::boolean(NumericOptions{}.set_indexed().set_fieldnorms().set_fast().set_coerce())},
      {"numeric array short", field_json(R"("u64")", "[false, true, false, true]"),
       FieldType::u64(NumericOptions{}.set_fieldnorms().set_stored())},
      {"date without precision", field_json(R"("date")", R"({"indexed":true,"fieldnorms":false,"stored":false})"),
       FieldType::date(DateOptions{}.set_indexed())},
      {"date precision map",
       field_json(R"("date")", R"({"indexed":false,"fieldnorms":false,"stored":false,)"
                               R"("precision":{"milliseconds":null}})"),
       FieldType::date(DateOptions{}.set_precision(DateTimePrecision::Milliseconds))},
      {"date array", field_json(R"("date")", R"([true, true, false, false, "nanoseconds"])"),
       FieldType::date(DateOptions{}.set_indexed().set_fieldnorms().set_precision(DateTimePrecision::Nanoseconds))},
      {"facet array", field_json(R"("facet")", "[true]"), FieldType::facet(FacetOptions{}.set_stored())},
      {"bytes without fieldnorms", field_json(R"("bytes")", R"({"indexed":true,"fast":false,"stored":false})"),
       FieldType::bytes(BytesOptions{}.set_indexed().set_fieldnorms())},
      {"json object minimal", field_json(R"("json_object")", R"({"stored":false,"fast":false})"),
       FieldType::json_object({})},
      {"json object array", field_json(R"("json_object")", R"([true, {"record":"freq"}, {"with_tokenizer":"raw"}])"),
       FieldType::json_object(JsonObjectOptions{}.set_stored().set_fast("raw").set_indexing_options(
           basic_default.set_index_option(IndexRecordOption::WithFreqs)))},
      {"ip array order", field_json(R"("ip_addr")", "[false, false, true, false]"),
       FieldType::ip_addr(IpAddrOptions{}.set_indexed())},
      {"indexing array and record map", field_json(R"("text")", R"({"indexing":[{"position":{}}, false, "raw"]})"),
       FieldType::str(TextOptions{}.set_indexing_options(
           TextFieldIndexing{IndexRecordOption::WithFreqsAndPositions, false, TokenizerName("raw")}))},
      {"text options array", field_json(R"("text")", R"([null, true])"), FieldType::str(TextOptions{}.with_stored())},
      {"extra keys everywhere",
       R"([{"comment":"x","name":"f","type":"text","options":{"comment":"x","indexing":{"comment":"x"}}}])",
       FieldType::str(TextOptions{}.set_indexing_options(basic_default))},
      {"options first", R"([{"options":{"stored":true},"type":"facet","name":"f"}])",
       FieldType::facet(FacetOptions{}.set_stored())},
  };
  for (const auto& c : cases) {
    // Every case must hold exactly one field named "f" with id 0, so the options are compared
    // through a single FieldEntry, and its debug text is printed on a mismatch.
    auto schema = deserialize_schema(c.json);
    ASSERT_TRUE(schema.has_value()) << c.name << ": " << schema.error();
    ASSERT_EQ(schema->num_fields(), 1u) << c.name;
    EXPECT_EQ(schema->get_field_entry(Field(0)), FieldEntry("f", c.expected))
        << c.name << ": " << schema->get_field_entry(Field(0)).debug();
  }
  // An empty array is a valid schema with no fields.
  auto empty = deserialize_schema("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->num_fields(), 0u);
}

TEST(SchemaJsonReader, Errors) {
  const std::string numeric_ok = R"({"indexed":true,"stored":true})";
  struct Case {
    const char* name;
    std::string json;
    std::string message;
  };
  // The top level must be an array and each entry an object, so an entry written as an array is
  // refused. Inside an entry, name, type and options are each required once. A tag must be a
  // string, or a map with exactly one key whose value is null. Numeric, date, bytes, JSON and ip
  // options must hold their required keys, while fast, record and tokenizer must have one of their
  // listed shapes. A repeated field name gives the same text as the builder's panic.
  const std::vector<Case> cases = {
      {"not an array", "{}", "invalid type: map, expected struct Schema"},
      {"entry not object", "[1]", "invalid type: integer `1`, expected struct FieldEntry"},
      {"entry array", R"([["f","text",{}]])", "invalid type: sequence, expected struct FieldEntry"},
      {"missing name", R"([{"type":"text","options":{}}])", "missing field `name`"},
      {"missing name before duplicate type", R"([{"type":"text","type":"text"}])", "missing field `name`"},
      {"duplicate name", R"([{"name":"a","name":"b","type":"text","options":{}}])", "duplicate field `name`"},
      {"name not string", R"([{"name":5,"type":"text","options":{}}])", "invalid type: integer `5`, expected a string"},
      {"missing type", R"([{"name":"f","options":{}}])", "missing field `type`"},
      {"missing options", R"([{"name":"f","type":"text"}])", "missing field `options`"},
      {"duplicate type", R"([{"name":"f","type":"text","options":{},"type":"u64"}])", "duplicate field `type`"},
      {"duplicate options", R"([{"name":"f","options":{},"type":"text","options":{}}])", "duplicate field `options`"},
      {"unknown tag", field_json(R"("Text")", "{}"),
       "unknown variant `Text`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, `bytes`, "
       "`json_object`, `ip_addr`"},
      {"tag number", field_json("0", "{}"), "invalid type: integer `0`, expected string or map"},
      {"tag null", field_json("null", "{}"), "invalid type: null, expected string or map"},
      {"tag two keys", field_json(R"({"text":null,"u64":null})", "{}"),
       "invalid value: map, expected map with a single key"},
      {"tag map value", field_json(R"({"text":1})", "{}"), "invalid type: integer `1`, expected unit"},
      {"stored number", field_json(R"("text")", R"({"stored":1})"), "invalid type: integer `1`, expected a boolean"},
      {"options string", field_json(R"("text")", R"("x")"), "invalid type: string \"x\", expected struct TextOptions"},
      {"options null", field_json(R"("u64")", "null"), "invalid type: null, expected struct NumericOptionsDeser"},
      {"numeric missing stored", field_json(R"("i64")", R"({"indexed":true})"), "missing field `stored`"},
      {"numeric missing indexed", field_json(R"("i64")", R"({"stored":true})"), "missing field `indexed`"},
      {"numeric duplicate", field_json(R"("u64")", R"({"indexed":true,"stored":true,"indexed":true})"),
       "duplicate field `indexed`"},
      {"numeric array one", field_json(R"("u64")", "[true]"),
       "invalid length 3, expected struct NumericOptionsDeser with 5 elements"},
      {"numeric array empty", field_json(R"("u64")", "[]"),
       "invalid length 0, expected struct NumericOptionsDeser with 5 elements"},
      {"numeric array long", field_json(R"("u64")", "[true,true,true,true,true,true]"),
       "invalid length 6, expected 5 elements in sequence"},
      {"date missing fieldnorms", field_json(R"("date")", R"({"indexed":true,"stored":true})"),
       "missing field `fieldnorms`"},
      {"date array short", field_json(R"("date")", "[true, true]"),
       "invalid length 3, expected struct DateOptions with 5 elements"},
      {"date bad precision",
       field_json(R"("date")", R"({"indexed":true,"fieldnorms":true,"stored":true,"precision":"days"})"),
       "unknown variant `days`, expected one of `seconds`, `milliseconds`, `microseconds`, `nanoseconds`"},
      {"bytes missing fast", field_json(R"("bytes")", numeric_ok), "missing field `fast`"},
      {"bytes array", field_json(R"("bytes")", "[true]"),
       "invalid length 2, expected struct BytesOptionsDeser with 4 elements"},
      {"facet missing stored", field_json(R"("facet")", "{}"), "missing field `stored`"},
      {"facet array empty", field_json(R"("facet")", "[]"),
       "invalid length 0, expected struct FacetOptions with 1 element"},
      {"facet array long", field_json(R"("facet")", "[true,false]"),
       "invalid length 2, expected 1 element in sequence"},
      {"json missing fast", field_json(R"("json_object")", R"({"stored":true})"), "missing field `fast`"},
      {"json array", field_json(R"("json_object")", "[true]"),
       "invalid length 2, expected struct JsonObjectOptions with 4 elements"},
      {"ip missing fieldnorms", field_json(R"("ip_addr")", R"({"fast":true,"stored":true,"indexed":true})"),
       "missing field `fieldnorms`"},
      {"ip array", field_json(R"("ip_addr")", "[true,true,true]"),
       "invalid length 3, expected struct IpAddrOptions with 4 elements"},
      {"text array long", field_json(R"("text")", "[null,true,false,false,true]"),
       "invalid length 5, expected 4 elements in sequence"},
      {"fast null", field_json(R"("text")", R"({"fast":null})"),
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {"fast empty object", field_json(R"("text")", R"({"fast":{}})"),
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {"fast tokenizer number", field_json(R"("json_object")", R"({"stored":true,"fast":{"with_tokenizer":5}})"),
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {"fast number", field_json(R"("text")", R"({"fast":1})"),
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {"indexing number", field_json(R"("text")", R"({"indexing":5})"),
       "invalid type: integer `5`, expected struct TextFieldIndexing"},
      {"bad record", field_json(R"("text")", R"({"indexing":{"record":"positions"}})"),
       "unknown variant `positions`, expected one of `basic`, `freq`, `position`"},
      {"record number", field_json(R"("text")", R"({"indexing":{"record":2}})"),
       "invalid type: integer `2`, expected string or map"},
      {"tokenizer number", field_json(R"("text")", R"({"indexing":{"tokenizer":5}})"),
       "invalid type: integer `5`, expected a string"},
      {"indexing fieldnorms null", field_json(R"("text")", R"({"indexing":{"fieldnorms":null}})"),
       "invalid type: null, expected a boolean"},
      {"duplicate field name",
       R"([{"name":"body","type":"text","options":{}},)"
       R"({"name":"body","type":"u64","options":{"indexed":true,"stored":true}}])",
       "Field already exists in schema body"},
  };
  // Only the message is compared here. Line and column are tested separately.
  for (const auto& c : cases) {
    auto schema = deserialize_schema(c.json);
    ASSERT_FALSE(schema.has_value()) << c.name;
    EXPECT_EQ(schema.error().message(), c.message) << c.name << ": " << c.json;
  }
}

TEST(SchemaJsonReader, ErrorPositionsAndMalformedText) {
  // A duplicate field name is reported at the end of the second entry.
  auto dup = deserialize_schema(
      "[{\"name\":\"a\",\"type\":\"facet\",\"options\":[true]},\n"
      "{\"name\":\"a\",\"type\":\"facet\",\"options\":[true]}]");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().line(), 2u);
  EXPECT_EQ(dup.error().column(), 44u);  // the closing brace

  // The options object and the entry are never closed, so the reader runs out of input inside an
  // object.
  auto truncated = deserialize_schema(R"([{"name":"f","type":"text","options":{})");
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().message(), "EOF while parsing an object");
}

// Damaged text never crashes the reader: every prefix and every single-byte
// change of a written schema either reads or gives an error.
TEST(SchemaJsonReader, DamagedTextGivesErrors) {
  // The compact text ends with the outer "]" and nothing before it closes the array, so every
  // shorter prefix, including the empty one, is expected to fail.
  const std::string text = schema_to_json(every_kind_schema());
  for (size_t len = 0; len < text.size(); ++len) {
    EXPECT_FALSE(deserialize_schema(std::string_view(text).substr(0, len)).has_value()) << len;
  }
  // The replacement for each position cycles through a quote, a closing brace, a digit and a
  // closing bracket by index. The result of each read is discarded, because only the absence of a
  // crash is being tested.
  const char replacements[] = {'"', '}', '0', ']'};
  for (size_t i = 0; i < text.size(); ++i) {
    std::string damaged = text;
    damaged[i] = replacements[i % 4];
    (void)deserialize_schema(damaged);
  }
}

}  // namespace
}  // namespace quorlin
