// The JSON form of a schema, writing side: the value of the "schema" member
// of "meta.json".
//
// An array with one object per field in id order; each object has "name",
// "type" (the kind's tag) and "options" (the kind's options record, keys in
// record order; text options write "indexing" only when present and
// "coerce" only when true; JSON-object options write all four keys, a
// missing "indexing" as null). The layout (compact or pretty, indentation)
// is the caller's JsonWriter's. Reader: schema_json_reader.h.
//
// Pure functions; thread-safe.
#pragma once

#include <string>

#include "quorlin/common/json_writer.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

// Writes the schema array as the writer's next value (for instance after
// writer.key("schema")).
void write_schema_json(JsonWriter& writer, const Schema& schema);
// Writes one field object.
void write_field_entry_json(JsonWriter& writer, const FieldEntry& entry);
// The schema array alone, as a complete JSON text.
std::string schema_to_json(const Schema& schema, JsonStyle style = JsonStyle::Compact);

}  // namespace quorlin
