/*
 * Maps each FieldTypeKind to its debug name, value-type name and JSON tag. It answers FieldType's
 * flag queries by visiting its options variant, since each options type keeps its settings
 * differently. Text and JSON object options count as indexed when their indexing record is
 * present, and their fast setting comes from their fast options. Facet fields always report
 * indexed and fast. The other types read plain booleans.
 */
#include "quorlin/schema/field_type.h"

#include <array>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/panic.h"
#include "schema_json_names.h"

namespace quorlin {

namespace {

struct KindNames {
  std::string_view debug;
  std::string_view value_type;
};

// Indexed by the kind's numeric value, so entries must follow FieldTypeKind order. Only JsonObject
// has two different names here: JsonObject for debug and Json as a value type.
constexpr std::array<KindNames, kFieldTypeKindCount> kKindNames{{
    {"Str", "Str"},
    {"U64", "U64"},
    {"I64", "I64"},
    {"F64", "F64"},
    {"Bool", "Bool"},
    {"Date", "Date"},
    {"Facet", "Facet"},
    {"Bytes", "Bytes"},
    {"JsonObject", "Json"},
    {"IpAddr", "IpAddr"},
}};

// Every name lookup in this file passes through this assertion, which keeps out-of-range kinds off
// the table.
const KindNames& names_of(FieldTypeKind kind) {
  const auto index = static_cast<size_t>(kind);
  QUORLIN_ASSERT(index < kKindNames.size());
  return kKindNames[index];
}

}  // namespace

std::string_view field_type_tag(FieldTypeKind kind) {
  // Called only for its assertion, because indexing kFieldTypeTags directly would not check the
  // range.
  names_of(kind);  // range check
  return detail::kFieldTypeTags[static_cast<size_t>(kind)];
}
std::string_view debug_name(FieldTypeKind kind) { return names_of(kind).debug; }
std::string_view value_type_name(FieldTypeKind kind) { return names_of(kind).value_type; }

const TextFieldIndexing* FieldType::indexing_options() const {
  // Only text and JSON object options carry indexing settings; every other kind gets null.
  if (const TextOptions* text = text_options()) return text->indexing_options();
  if (const JsonObjectOptions* json = json_object_options()) return json->indexing_options();
  return nullptr;
}

bool FieldType::is_indexed() const {
  return std::visit(
      [](const auto& options) -> bool {
        using T = std::decay_t<decltype(options)>;
        if constexpr (std::is_same_v<T, TextOptions> || std::is_same_v<T, JsonObjectOptions>) {
          return options.indexing.has_value();
        } else if constexpr (std::is_same_v<T, FacetOptions>) {
          return true;
        } else {
          return options.indexed;
        }
      },
      options_);
}

bool FieldType::is_fast() const {
  return std::visit(
      [](const auto& options) -> bool {
        using T = std::decay_t<decltype(options)>;
        if constexpr (std::is_same_v<T, TextOptions> || std::is_same_v<T, JsonObjectOptions>) {
          return options.fast.is_fast();
        } else if constexpr (std::is_same_v<T, FacetOptions>) {
          return true;
        } else {
          return options.fast;
        }
      },
      options_);
}

bool FieldType::is_stored() const {
  // Every options type has a stored member, so one generic lambda covers them all without
  // branching.
  return std::visit([](const auto& options) { return options.stored; }, options_);
}

bool FieldType::has_fieldnorms() const {
  return std::visit(
      [](const auto& options) -> bool {
        using T = std::decay_t<decltype(options)>;
        if constexpr (std::is_same_v<T, TextOptions>) {
          // Text needs both an indexing record and its fieldnorms flag. Numeric-style options need
          // indexed and fieldnorms together, so fieldnorms set without indexed still yields false.
          return options.indexing && options.indexing->fieldnorms;
        } else if constexpr (std::is_same_v<T, JsonObjectOptions> || std::is_same_v<T, FacetOptions>) {
          return false;
        } else {
          return options.indexed && options.fieldnorms;
        }
      },
      options_);
}

void FieldType::append_debug(std::string& out) const {
  out += debug_name(kind_);
  out += '(';
  // The kind's debug name wraps the options' own debug form in parentheses.
  std::visit([&out](const auto& options) { options.append_debug(out); }, options_);
  out += ')';
}

std::string FieldType::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

}  // namespace quorlin
