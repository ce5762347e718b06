/*
 * Builds the six-field schema used by tests: file_name and body are full-text and stored, and
 * file_path and root are stored raw strings. has_quote and file_stamp are raw strings that are not
 * stored.
 */
#include "quorlin/testing/app_schema.h"

#include "quorlin/schema/text_options.h"

namespace quorlin {

Schema app_schema_for_test() {
  SchemaBuilder builder;
  builder.add_text_field("file_name", FULL_TEXT_PRESET.with_stored());
  builder.add_text_field("file_path", RAW_STRING_PRESET.with_stored());
  builder.add_text_field("root", RAW_STRING_PRESET.with_stored());
  builder.add_text_field("has_quote", RAW_STRING_PRESET);
  builder.add_text_field("file_stamp", RAW_STRING_PRESET);
  builder.add_text_field("body", FULL_TEXT_PRESET.with_stored());
  return std::move(builder).build();
}

}  // namespace quorlin
