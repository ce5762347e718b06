/*
 * Tests the typed JSON readers built on parse_json. Scalar readers check a value's kind and range.
 * read_json_variant accepts a tag given as a string or as a single-key map. JsonRecordReader binds
 * record fields to targets as required, defaulted or optional, and reads them from an object or
 * from a positional array. Every error is compared through its debug form, so each case fixes both
 * the wording and the line and column the reader blames. The last tests nest records in arrays and
 * objects to show that errors report the position inside the nested value.
 */
#include "quorlin/common/json_record.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/common/error.h"

namespace quorlin {
namespace {

// Parses `text` (which must be valid JSON) and reads it with `read`; returns
// the error's debug form, or "ok".
template <class F>
std::string outcome(const std::string& text, F read) {
  JsonResult<JsonValue> value = parse_json(text);
  // Syntax errors are prefixed with "syntax: " so that a case with broken text can never match an
  // expected reader outcome.
  if (!value) return "syntax: " + value.error().debug();
  auto result = read(*value);
  return result ? "ok" : result.error().debug();
}

std::string error_at(const std::string& message, uint64_t line, uint64_t column) {
  // Builds the expected debug string the same way the readers' errors render, so the cases need
  // not spell out the format.
  return JsonError(message, {line, column}).debug();
}

struct ScalarCase {
  const char* name;
  const char* text;
  std::function<JsonStatus(const JsonValue&)> read;
  std::string expected;
};

template <class T>
std::function<JsonStatus(const JsonValue&)> discard(JsonResult<T> (*read)(const JsonValue&, std::string_view),
                                                    std::string_view expecting) {
  // Fixes the expecting name and drops the read value, so readers with different result types all
  // fit the one JsonStatus column of the table.
  return [read, expecting](const JsonValue& v) -> JsonStatus {
    auto r = read(v, expecting);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

TEST(JsonScalars, KindsAndRanges) {
  // read_json_bool takes no expecting name, so it gets its own wrapper.
  const auto as_bool = [](const JsonValue& v) -> JsonStatus {
    auto r = read_json_bool(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const auto u64 = discard(&read_json_u64, "u64");
  const auto u32 = discard(&read_json_u32, "u32");
  // The same u64 reader under another name; the name only changes the text after "expected".
  const auto usize = discard(&read_json_u64, "usize");
  const auto i64 = discard(&read_json_i64, "i64");
  const auto f64 = discard(&read_json_f64, "f64");
  const auto text = discard(&read_json_string, "a string");
  // The column blamed is the value's last byte: "1.5" gives 3, "null" 4, "[1]" 3. A negative or
  // too-large integer is an invalid value, while a float, string or container is an invalid type.
  // Floats are shown as written back, so 1e2 appears as `100.0`. Strings are shown escaped in
  // quotes, and containers only as sequence or map.
  const ScalarCase cases[] = {
      {"bool", "true", as_bool, "ok"},
      {"number as bool", "1", as_bool, error_at("invalid type: integer `1`, expected a boolean", 1, 1)},
      {"u64", "18446744073709551615", u64, "ok"},
      {"negative u64", "-1", u64, error_at("invalid value: integer `-1`, expected u64", 1, 2)},
      {"fraction as u64", "1.5", u64, error_at("invalid type: floating point `1.5`, expected u64", 1, 3)},
      {"exponent as u64", "1e2", u64, error_at("invalid type: floating point `100.0`, expected u64", 1, 3)},
      {"string as u64", "\"a\\nb\"", u64, error_at("invalid type: string \"a\\nb\", expected u64", 1, 6)},
      {"bool as u64", "false", u64, error_at("invalid type: boolean `false`, expected u64", 1, 5)},
      {"null as u64", "null", u64, error_at("invalid type: null, expected u64", 1, 4)},
      {"array as u64", "[1]", u64, error_at("invalid type: sequence, expected u64", 1, 3)},
      {"object as u64", "{}", u64, error_at("invalid type: map, expected u64", 1, 2)},
      {"u32 max", "4294967295", u32, "ok"},
      {"u32 overflow", "4294967296", u32, error_at("invalid value: integer `4294967296`, expected u32", 1, 10)},
      {"usize expectation", "-2", usize, error_at("invalid value: integer `-2`, expected usize", 1, 2)},
      {"i64", "-5", i64, "ok"},
      {"i64 overflow", "9223372036854775808", i64,
       error_at("invalid value: integer `9223372036854775808`, expected i64", 1, 19)},
      {"integer as f64", "3", f64, "ok"},
      {"string as f64", "\"x\"", f64, error_at("invalid type: string \"x\", expected f64", 1, 3)},
      {"string", "\"x\"", text, "ok"},
      {"number as string", "12", text, error_at("invalid type: integer `12`, expected a string", 1, 2)},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text, c.read), c.expected);
  }
  // Read directly, an integer is accepted as f64 and converted, and string escapes come back
  // decoded.
  EXPECT_EQ(read_json_u32(*parse_json("7")), 7u);
  EXPECT_EQ(read_json_f64(*parse_json("-3")), -3.0);
  EXPECT_EQ(read_json_string(*parse_json(R"("a\u00e9")")), "a\xc3\xa9");
}

// read_json_variant returns a tag's index in this array, so "i64" reads as 2.
constexpr std::string_view kTags[] = {"text", "u64", "i64"};

TEST(JsonVariant, NameFormsAndErrors) {
  const auto read = [](const JsonValue& v) { return read_json_variant(v, kTags); };
  // A variant is either a bare string or a map with exactly one key whose value is null. Matching
  // is case-sensitive, so "Text" fails at its last byte. A map with zero or two keys is blamed at
  // its closing brace, column 27 for the two-key case.
  const std::pair<const char*, std::string> cases[] = {
      {R"("u64")", "ok"},
      {R"({"i64": null})", "ok"},
      {R"({"text": {}})", "ok"},
      {R"("Text")", error_at("unknown variant `Text`, expected one of `text`, `u64`, `i64`", 1, 6)},
      {R"({"x": null})", error_at("unknown variant `x`, expected one of `text`, `u64`, `i64`", 1, 4)},
      {R"({"text": 1})", error_at("invalid type: integer `1`, expected unit", 1, 10)},
      {R"({})", error_at("invalid value: map, expected map with a single key", 1, 2)},
      {R"({"text": null, "u64": null})", error_at("invalid value: map, expected map with a single key", 1, 27)},
      {"0", error_at("invalid type: integer `0`, expected string or map", 1, 1)},
      {"null", error_at("invalid type: null, expected string or map", 1, 4)},
      {"[\"text\"]", error_at("invalid type: sequence, expected string or map", 1, 8)},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(text, read), expected);
  }
  EXPECT_EQ(read_json_variant(*parse_json(R"({"i64": null})"), kTags), 2u);
}

TEST(JsonVariant, ExpectationListsOneTwoOrMany) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"Asc", "Desc"};
  // No names gives "there are no variants", one name stands alone, two are joined by "or", and
  // three are listed after "one of" with commas. json_unknown_field uses the same form with
  // "field".
  EXPECT_EQ(json_unknown_variant("x", one, {}).message(), "unknown variant `x`, expected `a`");
  EXPECT_EQ(json_unknown_variant("x", two, {}).message(), "unknown variant `x`, expected `Asc` or `Desc`");
  EXPECT_EQ(json_unknown_variant("x", {}, {}).message(), "unknown variant `x`, there are no variants");
  EXPECT_EQ(json_unknown_field("x", two, {}).message(), "unknown field `x`, expected `Asc` or `Desc`");
}

// A record with every kind of key.
struct Options {
  bool indexed = false;
  std::optional<bool> fieldnorms;
  bool fast = false;
  bool stored = false;
  bool coerce = false;
};

JsonResult<Options> read_options(const JsonValue& value) {
  Options o;
  // The order of the builder calls fixes the array-form positions: indexed, fieldnorms, fast,
  // stored, coerce. The name given to the reader appears in the "expected struct" errors.
  QUORLIN_TRY(JsonRecordReader("struct NumericOptionsDeser")
                  .required("indexed", json_to(o.indexed))
                  .defaulted("fieldnorms", json_to(o.fieldnorms))
                  .defaulted("fast", json_to(o.fast))
                  .required("stored", json_to(o.stored))
                  .defaulted("coerce", json_to(o.coerce))
                  .read(value));
  return o;
}

TEST(JsonRecordReader, ObjectForm) {
  // Unknown keys are skipped whatever they hold, and null is accepted for the optional field. A
  // missing required field is blamed at the closing brace, with indexed checked before stored, so
  // "{\n}" gives 2,1. A duplicate is blamed at the end of the second key, column 27.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"indexed": true, "stored": false})", "ok"},
      {R"({"stored": true, "comment": [1, {"x": 2}], "indexed": false})", "ok"},
      {R"({"indexed": true, "stored": true, "fieldnorms": null})", "ok"},
      {R"({"stored": true})", error_at("missing field `indexed`", 1, 16)},
      {"{\n}", error_at("missing field `indexed`", 2, 1)},
      {R"({"indexed": true})", error_at("missing field `stored`", 1, 17)},
      {R"({"indexed": true, "indexed": false, "stored": true})", error_at("duplicate field `indexed`", 1, 27)},
      {R"({"indexed": 1, "stored": true})", error_at("invalid type: integer `1`, expected a boolean", 1, 13)},
      // Members are read in document order: the type error comes before the
      // duplicate and before the missing key.
      {R"({"stored": 1, "stored": true})", error_at("invalid type: integer `1`, expected a boolean", 1, 12)},
      {R"({"indexed": "yes"})", error_at("invalid type: string \"yes\", expected a boolean", 1, 17)},
      {R"({"fieldnorms": 0, "indexed": true})", error_at("invalid type: integer `0`, expected a boolean", 1, 16)},
      {"5", error_at("invalid type: integer `5`, expected struct NumericOptionsDeser", 1, 1)},
      {"null", error_at("invalid type: null, expected struct NumericOptionsDeser", 1, 4)},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(text, read_options), expected);
  }

  JsonResult<Options> read = read_options(*parse_json(R"({"stored": true, "indexed": true, "fieldnorms": false})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->indexed);
  EXPECT_TRUE(read->stored);
  EXPECT_EQ(read->fieldnorms, false);
  EXPECT_FALSE(read->fast);
}

TEST(JsonRecordReader, ArrayForm) {
  // Elements fill fields in builder order, and the array may stop before trailing defaulted
  // fields. The length reported is the index of the first required field the array did not reach:
  // for [true], indexed is read, fieldnorms and fast default, and stored at index 3 is missing,
  // giving 3. Too many elements are blamed at the closing bracket, column 35.
  const std::pair<const char*, std::string> cases[] = {
      {"[true, null, false, true]", "ok"},
      {"[true, false, true, false, true]", "ok"},
      {"[true]",
       error_at("invalid length 3, expected struct NumericOptionsDeser with 5 elements", 1, 6)},
      {"[]", error_at("invalid length 0, expected struct NumericOptionsDeser with 5 elements", 1, 2)},
      {"[true, false, true, false, true, 1]",
       error_at("invalid length 6, expected 5 elements in sequence", 1, 35)},
      {"[1]", error_at("invalid type: integer `1`, expected a boolean", 1, 2)},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(text, read_options), expected);
  }
  // Four elements set indexed, fieldnorms, fast and stored in that order, and coerce keeps its
  // default.
  JsonResult<Options> read = read_options(*parse_json("[true, false, true, true]"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->fieldnorms, false);
  EXPECT_TRUE(read->fast);
  EXPECT_TRUE(read->stored);
  EXPECT_FALSE(read->coerce);
}

TEST(JsonRecordReader, OneElementRecordAndPolicies) {
  bool stored = false;
  const JsonRecordReader facet = std::move(JsonRecordReader("struct FacetOptions").required("stored", json_to(stored)));
  const auto read_facet = [&](const JsonValue& v) { return facet.read(v); };
  // With a single field, the message uses "element" in the singular.
  EXPECT_EQ(outcome("[]", read_facet), error_at("invalid length 0, expected struct FacetOptions with 1 element", 1, 2));
  EXPECT_EQ(outcome("[true, true]", read_facet), error_at("invalid length 2, expected 1 element in sequence", 1, 12));

  // Optional without a default: absent from an object is fine, but the array
  // form needs the value; surplus values read straight from text are trailing
  // characters at the first surplus value.
  std::optional<std::string> payload;
  uint64_t opstamp = 0;
  const JsonRecordReader meta = std::move(JsonRecordReader("struct Meta")
                                              .required("opstamp", json_to(opstamp))
                                              .optional("payload", json_to(payload))
                                              .surplus(JsonSurplus::TrailingCharacters));
  const auto read_meta = [&](const JsonValue& v) { return meta.read(v); };
  EXPECT_EQ(outcome(R"({"opstamp": 3})", read_meta), "ok");
  // In the array form the payload slot has no default, so [3] fails and reports two expected
  // elements.
  EXPECT_EQ(outcome("[3]", read_meta), error_at("invalid length 1, expected struct Meta with 2 elements", 1, 3));
  EXPECT_EQ(outcome("[3, null, 4]", read_meta), error_at("trailing characters", 1, 11));
  // Reading writes through the bound variable, so payload keeps "p" after read returns.
  EXPECT_EQ(outcome(R"([3, "p"])", read_meta), "ok");
  EXPECT_EQ(payload, "p");

  const JsonRecordReader strict = std::move(JsonRecordReader("struct Meta")
                                                .required("opstamp", json_to(opstamp))
                                                .optional("payload", json_to(payload))
                                                .object_only()
                                                .deny_unknown_fields());
  const auto read_strict = [&](const JsonValue& v) { return strict.read(v); };
  // object_only makes an array an invalid type, blamed at its closing bracket. deny_unknown_fields
  // blames an unknown key at its last byte and lists the known fields.
  EXPECT_EQ(outcome("[3]", read_strict), error_at("invalid type: sequence, expected struct Meta", 1, 3));
  EXPECT_EQ(outcome(R"({"opstamp": 1, "x": 2})", read_strict),
            error_at("unknown field `x`, expected `opstamp` or `payload`", 1, 18));
}

// Records nested in arrays and objects, read the way the index metadata is.
struct Segment {
  std::string id;
  uint32_t max_doc = 0;
  std::optional<uint64_t> deletes;
};

// deletes is optional. When it is present, json_into stores the result of a nested record read.
// When it is null, it stays nullopt, as the first segment below shows.
JsonResult<Segment> read_segment(const JsonValue& value) {
  Segment s;
  QUORLIN_TRY(JsonRecordReader("struct InnerSegmentMeta")
                  .required("segment_id", json_to(s.id))
                  .required("max_doc", json_to(s.max_doc))
                  .optional("deletes", json_into(s.deletes, [](const JsonValue& v) -> JsonResult<uint64_t> {
                              uint64_t opstamp = 0;
                              QUORLIN_TRY(JsonRecordReader("struct DeleteMeta")
                                              .required("opstamp", json_to(opstamp))
                                              .read(v));
                              return opstamp;
                            }))
                  .read(value));
  return s;
}

JsonResult<std::vector<Segment>> read_meta(const JsonValue& value) {
  std::vector<Segment> segments;
  // The segments array is read element by element, each through read_segment, so nested errors
  // keep their own positions.
  QUORLIN_TRY(JsonRecordReader("struct UntrackedIndexMeta")
                  .required("segments", json_into(segments, [](const JsonValue& v) {
                              return read_json_vector<Segment>(v, read_segment);
                            }))
                  .read(value));
  return segments;
}

TEST(JsonRecordReader, NestedRecordsReportTheInnerPosition) {
  const std::string text =
      "{\n"
      "  \"segments\": [\n"
      "    {\"segment_id\": \"a\", \"max_doc\": 1, \"deletes\": null},\n"
      "    {\"segment_id\": \"b\", \"max_doc\": 2, \"deletes\": {\"opstamp\": 9}}\n"
      "  ]\n"
      "}\n";
  // parse_json_as parses and then reads, so syntax errors such as trailing text and record errors
  // come back as the same error type.
  JsonResult<std::vector<Segment>> segments = parse_json_as(text, read_meta);
  ASSERT_TRUE(segments.has_value()) << segments.error();
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ((*segments)[0].deletes, std::nullopt);
  EXPECT_EQ((*segments)[1].id, "b");
  EXPECT_EQ((*segments)[1].max_doc, 2u);
  EXPECT_EQ((*segments)[1].deletes, 9u);

  const std::pair<std::string, std::string> cases[] = {
      {"{\"segments\": [\n  {\"segment_id\": \"a\", \"max_doc\": 4294967296}]}",
       error_at("invalid value: integer `4294967296`, expected u32", 2, 43)},
      {"{\"segments\": [{\"segment_id\": \"a\", \"max_doc\": 1, \"deletes\": {}}]}",
       error_at("missing field `opstamp`", 1, 61)},
      {"{\"segments\": [{\"segment_id\": \"a\"}]}", error_at("missing field `max_doc`", 1, 33)},
      {"{\"segments\": {}}", error_at("invalid type: map, expected a sequence", 1, 15)},
      {"{\"segments\": []} x", error_at("trailing characters", 1, 18)},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    JsonResult<std::vector<Segment>> read = parse_json_as(text, read_meta);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().debug(), expected);
  }
}

}  // namespace
}  // namespace quorlin
