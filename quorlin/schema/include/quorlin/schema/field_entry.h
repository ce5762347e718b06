// FieldEntry: one field of a schema, its name and its type with options.
//
// Entries live in a `Schema` (schema.h), which hands them out by const
// reference. Plain value type; thread-safe to share once built.
#pragma once

#include <string>
#include <utility>

#include "quorlin/common/error.h"
#include "quorlin/schema/field_type.h"

namespace quorlin {

struct FieldEntry {
  std::string name;  // unique within a schema, compared byte for byte
  FieldType field_type;

  FieldEntry(std::string name, FieldType field_type) : name(std::move(name)), field_type(std::move(field_type)) {}

  // Text: indexed when `indexing` is present; facet: always; other kinds: the `indexed` flag.
  bool is_indexed() const { return field_type.is_indexed(); }
  // Text and JSON: `fast` is EnabledWithTokenizer or IsEnabled(true); facet:
  // always; other kinds: the `fast` flag.
  bool is_fast() const { return field_type.is_fast(); }
  // The `stored` flag of the options record, for every kind.
  bool is_stored() const { return field_type.is_stored(); }
  bool has_fieldnorms() const { return field_type.has_fieldnorms(); }

  // Diagnostic form: FieldEntry { name: "body", field_type: Str(TextOptions { .. }) }.
  void append_debug(std::string& out) const;
  std::string debug() const;

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;
};

// SchemaError "Expected a <value type name> for field <quoted name>": a value
// whose kind does not match the field's kind (raised by the segment writer).
EngineError value_kind_mismatch_error(const FieldEntry& entry);
// SchemaError "Error getting tokenizer for field: <name>": the field's
// analyzer is not registered (raised by the segment writer).
EngineError tokenizer_not_found_error(const FieldEntry& entry);

}  // namespace quorlin
