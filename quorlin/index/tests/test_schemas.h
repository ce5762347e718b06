// Schemas shared by the tests of this library.
#pragma once

#include "quorlin/schema/schema.h"
#include "quorlin/schema/text_options.h"
#include "quorlin/testing/app_schema.h"

namespace quorlin {

// One raw text field "f": small files for sweeps.
inline Schema one_field_schema() {
  SchemaBuilder builder;
  builder.add_text_field("f", RAW_STRING_PRESET);
  return std::move(builder).build();
}

}  // namespace quorlin
