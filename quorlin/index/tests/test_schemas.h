// Schemas shared by the tests of this library.
#pragma once

#include "quorlin/schema/schema.h"
#include "quorlin/schema/text_options.h"

namespace quorlin {

// The application's six text fields, in id order.
inline Schema application_schema() {
  SchemaBuilder builder;
  builder.add_text_field("file_name", FULL_TEXT_PRESET.with_stored());
  builder.add_text_field("file_path", RAW_STRING_PRESET.with_stored());
  builder.add_text_field("root", RAW_STRING_PRESET.with_stored());
  builder.add_text_field("has_quote", RAW_STRING_PRESET);
  builder.add_text_field("file_stamp", RAW_STRING_PRESET);
  builder.add_text_field("body", FULL_TEXT_PRESET.with_stored());
  return std::move(builder).build();
}

// One raw text field "f": small files for sweeps.
inline Schema one_field_schema() {
  SchemaBuilder builder;
  builder.add_text_field("f", RAW_STRING_PRESET);
  return std::move(builder).build();
}

}  // namespace quorlin
