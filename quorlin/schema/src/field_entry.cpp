/*
 * Formats a FieldEntry for debugging and builds the schema errors about a single entry. Each error
 * names the field, and the kind-mismatch error also names the value type its FieldType expects.
 */
#include "quorlin/schema/field_entry.h"

#include "quorlin/common/debug_form.h"

namespace quorlin {

void FieldEntry::append_debug(std::string& out) const {
  DebugRecord(out, "FieldEntry").field("name", debug_quoted(name)).field("field_type", field_type.debug()).finish();
}

std::string FieldEntry::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

EngineError value_kind_mismatch_error(const FieldEntry& entry) {
  // For a U64 field named age, this gives "Expected a U64 for field " followed by the name as
  // append_quoted writes it.
  std::string text = "Expected a ";
  text += value_type_name(entry.field_type.kind());
  text += " for field ";
  append_quoted(text, entry.name);
  return EngineError::schema_error(std::move(text));
}

EngineError tokenizer_not_found_error(const FieldEntry& entry) {
  return EngineError::schema_error("Error getting tokenizer for field: " + entry.name);
}

}  // namespace quorlin
