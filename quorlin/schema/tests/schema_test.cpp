/*
 * Checks how a Schema and its builder assign and look up fields. Ids follow order of addition, and
 * lookups need an exact byte match. Empty and default schemas are equal, a duplicate name panics
 * without changing the builder, and out-of-range ids return null or panic depending on the
 * accessor. It also pins the preset options, the record-option helpers, the per-type FieldEntry
 * predicates and the text of schema errors.
 */
#include "quorlin/schema/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/testing/app_schema.h"

namespace quorlin {
namespace {

// The test schema adds six fields, so ids run from 0 to 5 in that order. Both the lookup by name
// and iteration through fields() must agree with that order.
TEST(Schema, IdsFollowOrderOfAddition) {
  const Schema schema = app_schema_for_test();
  const std::vector<std::string> names = {"file_name", "file_path", "root", "has_quote", "file_stamp", "body"};
  ASSERT_EQ(schema.num_fields(), names.size());
  for (uint32_t id = 0; id < names.size(); ++id) {
    auto field = schema.get_field(names[id]);
    ASSERT_TRUE(field.has_value()) << names[id];
    EXPECT_EQ(field->field_id(), id);
    EXPECT_EQ(schema.get_field_entry(Field(id)).name, names[id]);
  }
  uint32_t expected = 0;
  for (auto [field, entry] : schema.fields()) {
    EXPECT_EQ(field.field_id(), expected);
    EXPECT_EQ(entry.name, names[expected]);
    ++expected;
  }
  // Counting visits after the loop proves that fields() yields every field once and stops at six.
  EXPECT_EQ(expected, names.size());
}

TEST(Schema, GetFieldIsExactByteMatch) {
  const Schema schema = app_schema_for_test();
  // Case changes, extra spaces, a prefix, a dotted path and the empty name all miss. Each miss is
  // a FieldDoesNotExist error whose text quotes the requested name exactly.
  for (const char* name : {"Body", "BODY", "body ", " body", "bod", "body.x", ""}) {
    auto field = schema.get_field(name);
    ASSERT_FALSE(field.has_value()) << name;
    EXPECT_EQ(field.error().kind(), EngineError::Kind::FieldDoesNotExist);
    EXPECT_EQ(field.error().to_string(), std::string("The field does not exist: '") + name + "'");
  }
}

TEST(Schema, EmptySchemaHasNoFields) {
  // A builder with nothing added and a default-constructed Schema must behave the same way and
  // compare equal.
  const Schema built = SchemaBuilder().build();
  const Schema defaulted;
  for (const Schema& schema : {built, defaulted}) {
    EXPECT_EQ(schema.num_fields(), 0u);
    EXPECT_FALSE(schema.get_field("body").has_value());
    EXPECT_EQ(schema.fields().begin(), schema.fields().end());
  }
  EXPECT_EQ(built, defaulted);
}

TEST(Schema, DuplicateNamePanicsWithFixedText) {
  SchemaBuilder builder;
  builder.add_text_field("body", FULL_TEXT_PRESET);
  try {
    // The second add uses a different type under the same name. The check is on the name alone,
    // and the panic text ends with that name.
    builder.add_u64_field("body", NumericOptions{});
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "Field already exists in schema body");
  }
  // The failed add leaves the builder as it was.
  EXPECT_EQ(builder.num_fields(), 1u);
  EXPECT_TRUE(builder.has_field("body"));
  EXPECT_FALSE(builder.has_field("Body"));
}

// The schema has six fields, so id 6 is the first one out of range, and UINT32_MAX checks the
// largest id. find_field_entry answers null for a missing id while get_field_entry panics, even
// for id 0 on an empty schema.
TEST(Schema, OutOfRangeIdPanicsOrIsNullWhenChecked) {
  const Schema schema = app_schema_for_test();
  EXPECT_EQ(schema.find_field_entry(Field(6)), nullptr);
  EXPECT_EQ(schema.find_field_entry(Field(UINT32_MAX)), nullptr);
  EXPECT_EQ(schema.find_field_entry(Field(5))->name, "body");
  EXPECT_THROW((void)schema.get_field_entry(Field(6)), Panic);
  EXPECT_THROW((void)Schema().get_field_entry(Field(0)), Panic);
}

TEST(Schema, CopiesShareEntries) {
  const Schema schema = app_schema_for_test();
  const Schema copy = schema;  // NOLINT(performance-unnecessary-copy-initialization)
  // Equal entry addresses show that copying a Schema shares the entry storage instead of
  // duplicating it.
  EXPECT_EQ(&schema.get_field_entry(Field(0)), &copy.get_field_entry(Field(0)));
  EXPECT_EQ(schema, copy);
  EXPECT_FALSE(schema == Schema());
}

TEST(TextOptions, PresetsAndWithStored) {
  // with_stored returns changed options and leaves the preset as it was. The full-text preset uses
  // the default tokenizer with positions and fieldnorms, and has fast disabled and coerce off.
  const TextOptions stored = FULL_TEXT_PRESET.with_stored();
  ASSERT_NE(stored.indexing_options(), nullptr);
  EXPECT_EQ(stored.indexing->tokenizer.name(), "default");
  EXPECT_EQ(stored.indexing->record, IndexRecordOption::WithFreqsAndPositions);
  EXPECT_TRUE(stored.indexing->fieldnorms);
  EXPECT_EQ(stored.fast, FastFieldTextOptions::is_enabled(false));
  EXPECT_FALSE(stored.coerce);
  EXPECT_TRUE(stored.stored);
  EXPECT_FALSE(FULL_TEXT_PRESET.stored);  // the preset itself is unchanged

  // The raw preset keeps only document ids (Basic) with the raw tokenizer, but still records
  // fieldnorms.
  EXPECT_EQ(RAW_STRING_PRESET.indexing->tokenizer.name(), "raw");
  EXPECT_EQ(RAW_STRING_PRESET.indexing->record, IndexRecordOption::Basic);
  EXPECT_TRUE(RAW_STRING_PRESET.indexing->fieldnorms);
  EXPECT_FALSE(RAW_STRING_PRESET.stored);
}

// The record options nest: WithFreqsAndPositions carries frequencies too, while Basic carries
// neither.
TEST(IndexRecordOption, Helpers) {
  EXPECT_FALSE(has_freq(IndexRecordOption::Basic));
  EXPECT_FALSE(has_positions(IndexRecordOption::Basic));
  EXPECT_TRUE(has_freq(IndexRecordOption::WithFreqs));
  EXPECT_FALSE(has_positions(IndexRecordOption::WithFreqs));
  EXPECT_TRUE(has_freq(IndexRecordOption::WithFreqsAndPositions));
  EXPECT_TRUE(has_positions(IndexRecordOption::WithFreqsAndPositions));
}

struct PredicateCase {
  const char* name;
  FieldType type;
  bool indexed;
  bool fast;
  bool stored;
  bool fieldnorms;
};

TEST(FieldEntry, Predicates) {
  const TextFieldIndexing no_norms = TextFieldIndexing{}.set_fieldnorms(false);
  // A text field is indexed only when it has indexing options, and has fieldnorms only when those
  // options enable them. A numeric field reports fieldnorms only when it is also indexed, so the
  // f64 field with norms alone gives false. A facet field is always indexed and fast. An ip field
  // reports fieldnorms when it is indexed with norms set.
  const std::vector<PredicateCase> cases = {
      {"text default", FieldType::str({}), false, false, false, false},
      {"text stored only", FieldType::str(TextOptions{}.with_stored()), false, false, true, false},
      {"text full", FieldType::str(FULL_TEXT_PRESET), true, false, false, true},
      {"text no norms", FieldType::str(TextOptions{}.set_indexing_options(no_norms)), true, false, false, false},
      {"text fast flag", FieldType::str(TextOptions{}.set_fast()), false, true, false, false},
      {"text fast tokenizer", FieldType::str(TextOptions{}.set_fast("raw")), false, true, false, false},
      {"u64 indexed", FieldType::u64(NumericOptions{}.set_indexed()), true, false, false, false},
      {"i64 indexed norms", FieldType::i64(NumericOptions{}.set_indexed().set_fieldnorms()), true, false, false, true},
      {"f64 norms not indexed", FieldType::f64(NumericOptions{}.set_fieldnorms()), false, false, false, false},
      {"bool fast stored", FieldType::boolean(NumericOptions{}.set_fast().set_stored()), false, true, true, false},
      {"date", FieldType::date(DateOptions{}.set_indexed().set_fieldnorms().set_stored()), true, false, true, true},
      {"facet default", FieldType::facet({}), true, true, false, false},
      {"facet stored", FieldType::facet(FacetOptions{}.set_stored()), true, true, true, false},
      {"bytes fast", FieldType::bytes(BytesOptions{}.set_fast()), false, true, false, false},
      {"json default", FieldType::json_object({}), false, false, false, false},
      {"json indexed fast", FieldType::json_object(JsonObjectOptions{}.set_indexing_options({}).set_fast()), true, true,
       false, false},
      {"ip indexed only", FieldType::ip_addr(IpAddrOptions{}.set_indexed()), true, false, false, false},
      {"ip fast only", FieldType::ip_addr(IpAddrOptions{}.set_fast()), false, true, false, false},
      {"ip stored norms", FieldType::ip_addr(IpAddrOptions{}.set_stored().set_indexed().set_fieldnorms()), true, false,
       true, true},
  };
  for (const auto& c : cases) {
    const FieldEntry entry("f", c.type);
    EXPECT_EQ(entry.is_indexed(), c.indexed) << c.name;
    EXPECT_EQ(entry.is_fast(), c.fast) << c.name;
    EXPECT_EQ(entry.is_stored(), c.stored) << c.name;
    EXPECT_EQ(entry.has_fieldnorms(), c.fieldnorms) << c.name;
  }
}

TEST(FieldType, OptionsAccessorsFollowKind) {
  const FieldType u64 = FieldType::u64(NumericOptions{}.set_coerce());
  EXPECT_EQ(u64.kind(), FieldTypeKind::U64);
  ASSERT_NE(u64.numeric_options(), nullptr);
  EXPECT_TRUE(u64.numeric_options()->coerce);
  // Accessors for options of another kind return null rather than failing, so a u64 field has no
  // text or indexing options.
  EXPECT_EQ(u64.text_options(), nullptr);
  EXPECT_EQ(u64.indexing_options(), nullptr);
  // Same options record, different kinds: not equal.
  EXPECT_NE(FieldType::u64({}), FieldType::i64({}));

  const FieldType json =
      FieldType::json_object(JsonObjectOptions{}.set_indexing_options(RAW_STRING_PRESET.indexing.value()));
  ASSERT_NE(json.indexing_options(), nullptr);
  EXPECT_EQ(json.indexing_options()->tokenizer.name(), "raw");
}

TEST(FieldEntry, EngineErrorTexts) {
  const FieldEntry body("body", FieldType::str(FULL_TEXT_PRESET));
  // The kind-mismatch error names the expected value kind and quotes the field name with its quote
  // escaped, while the tokenizer error prints the name raw.
  EXPECT_EQ(value_kind_mismatch_error(body).to_string(), "Schema error: 'Expected a Str for field \"body\"'");
  const FieldEntry json("a\"b", FieldType::json_object({}));
  EXPECT_EQ(value_kind_mismatch_error(json).to_string(), "Schema error: 'Expected a Json for field \"a\\\"b\"'");
  EXPECT_EQ(tokenizer_not_found_error(json).to_string(), "Schema error: 'Error getting tokenizer for field: a\"b'");
}

}  // namespace
}  // namespace quorlin
