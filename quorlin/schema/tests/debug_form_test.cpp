// Diagnostic forms of the schema types: they reach the user inside the
// search engine's "No indexing options set for field ..." messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/schema/field_entry.h"

namespace quorlin {
namespace {

// FULL_TEXT_PRESET indexes with frequencies and positions, fieldnorms and the "default" tokenizer.
// with_stored changes only the stored flag.
TEST(FieldEntryDebug, BodyFieldWorkedExample) {
  const FieldEntry body("body", FieldType::str(FULL_TEXT_PRESET.with_stored()));
  EXPECT_EQ(body.debug(),
            "FieldEntry { name: \"body\", field_type: Str(TextOptions { indexing: Some(TextFieldIndexing { record: "
            "WithFreqsAndPositions, fieldnorms: true, tokenizer: TokenizerName(\"default\") }), stored: true, fast: "
            "IsEnabled(false), coerce: false }) }");

  // Default TextOptions have no indexing, which prints as None, and fast prints as
  // IsEnabled(false).
  const FieldEntry unindexed("body", FieldType::str(TextOptions{}.with_stored()));
  EXPECT_EQ(unindexed.debug(),
            "FieldEntry { name: \"body\", field_type: Str(TextOptions { indexing: None, stored: true, fast: "
            "IsEnabled(false), coerce: false }) }");
}

TEST(FieldEntryDebug, NamesAreQuoted) {
  struct Case {
    std::string name;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there", R"("tab\there")"},
      {std::string("bell\x07"), R"("bell\u{7}")"},
      {"it's", R"("it's")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    const FieldEntry entry(c.name, FieldType::str({}));
    // "FieldEntry { name: " is 19 characters; adding the quoted name and a comma gives a prefix of
    // 20 + quoted.size().
    EXPECT_EQ(entry.debug().substr(0, 20 + c.quoted.size()), "FieldEntry { name: " + c.quoted + ",") << c.name;
  }
}

TEST(FieldTypeDebug, Forms) {
  struct Case {
    const char* name;
    FieldType type;
    const char* form;
  };
  // Each case pins the full debug form of one field kind, including key order and defaults. The
  // "text fast tokenizer" case also checks that a quote inside a tokenizer name is escaped as \".
  const std::vector<Case> cases = {
      {"json default", FieldType::json_object({}),
       "JsonObject(JsonObjectOptions { stored: false, indexing: None, fast: IsEnabled(false), expand_dots_enabled: "
       "false })"},
      {"json indexed",
       FieldType::json_object(
           JsonObjectOptions{}
               .set_stored()
               .set_indexing_options(TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs))
               .set_fast()
               .set_expand_dots_enabled()),
       "JsonObject(JsonObjectOptions { stored: true, indexing: Some(TextFieldIndexing { record: WithFreqs, "
       "fieldnorms: true, tokenizer: TokenizerName(\"default\") }), fast: IsEnabled(true), expand_dots_enabled: "
       "true })"},
      {"text fast tokenizer", FieldType::str(RAW_STRING_PRESET.set_fast("low\"er").set_coerce()),
       "Str(TextOptions { indexing: Some(TextFieldIndexing { record: Basic, fieldnorms: true, tokenizer: "
       "TokenizerName(\"raw\") }), stored: false, fast: EnabledWithTokenizer { with_tokenizer: "
       "TokenizerName(\"low\\\"er\") }, coerce: true })"},
      {"u64", FieldType::u64(NumericOptions{}.set_indexed().set_coerce()),
       "U64(NumericOptions { indexed: true, fieldnorms: false, fast: false, stored: false, coerce: true })"},
      {"date", FieldType::date(DateOptions{}.set_fast().set_precision(DateTimePrecision::Microseconds)),
       "Date(DateOptions { indexed: false, fieldnorms: false, fast: true, stored: false, precision: Microseconds "
       "})"},
      {"facet", FieldType::facet(FacetOptions{}.set_stored()), "Facet(FacetOptions { stored: true })"},
      {"ip", FieldType::ip_addr(IpAddrOptions{}.set_indexed()),
       "IpAddr(IpAddrOptions { fast: false, stored: false, indexed: true, fieldnorms: false })"},
  };
  // The case name is streamed into the message so that a failure identifies its case.
  for (const auto& c : cases) EXPECT_EQ(c.type.debug(), c.form) << c.name;
}

// Pins each enumerator's debug name; these names are the ones used in the record: field of
// TextFieldIndexing forms.
TEST(IndexRecordOptionDebug, Names) {
  EXPECT_EQ(debug_name(IndexRecordOption::Basic), "Basic");
  EXPECT_EQ(debug_name(IndexRecordOption::WithFreqs), "WithFreqs");
  EXPECT_EQ(debug_name(IndexRecordOption::WithFreqsAndPositions), "WithFreqsAndPositions");
}

}  // namespace
}  // namespace quorlin
