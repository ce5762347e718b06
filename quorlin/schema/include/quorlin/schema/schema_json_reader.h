// The JSON form of a schema, reading side: the "schema" member of
// "meta.json" back to a Schema.
//
// Besides the object forms that the writer emits (schema_json_writer.h) the
// reader accepts: members in any order, unknown keys (ignored), options
// records as arrays of values in key order (trailing optional values may be
// left off), the name-valued members "type", "record" and "precision" as a
// string or as a one-key object {"name": null} / {"name": {}}, and defaults
// for the optional keys. Errors use the standard message frames of
// json_error.h ("missing field `k`", "duplicate field `k`", "unknown variant
// ...", "invalid type: ...", "invalid length ...", "data did not match any
// variant of untagged enum FastFieldTextOptions", "Field already exists in
// schema <name>") at the position of the value concerned. Any error
// abandons the whole schema.
//
// Pure functions; thread-safe.
#pragma once

#include <string_view>

#include "quorlin/common/json_error.h"
#include "quorlin/common/json_value.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

// Reads the schema array from a parsed tree (the "schema" member's value).
[[nodiscard]] JsonResult<Schema> deserialize_schema(const JsonValue& value);
// Parses `json_text` (the "schema" value alone) and reads it. Malformed JSON
// gives the JSON reader's own syntax error.
[[nodiscard]] JsonResult<Schema> deserialize_schema(std::string_view json_text);

}  // namespace quorlin
