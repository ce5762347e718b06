#include "quorlin/indexer/fast_fields_writer.h"

#include <fmt/format.h>

#include <algorithm>

#include "quorlin/columnar/columnar_serializer.h"
#include "quorlin/common/debug_form.h"
#include "quorlin/stacker/memory_arena.h"

namespace quorlin {

namespace {

// Slots of a new column map and of a new dictionary's table, 8 bytes each.
constexpr uint64_t kInitialTableBytes = 4 * 8;
constexpr uint64_t kColumnMapCount = 6;

const FastFieldTextOptions* fast_text_options(const FieldType& type) {
  if (const TextOptions* text = type.text_options()) return &text->fast;
  if (const JsonObjectOptions* json = type.json_object_options()) return &json->fast;
  return nullptr;
}

std::optional<FastColumnKind> column_kind(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
      return FastColumnKind::Numerical;
    case FieldTypeKind::Date:
      return FastColumnKind::DateTime;
    case FieldTypeKind::Bool:
      return FastColumnKind::Bool;
    case FieldTypeKind::IpAddr:
      return FastColumnKind::IpAddr;
    case FieldTypeKind::Bytes:
      return FastColumnKind::Bytes;
    case FieldTypeKind::Str:
    case FieldTypeKind::Facet:
      return FastColumnKind::Str;
    case FieldTypeKind::JsonObject:
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether recording `value` would add anything to a column.
bool carries_value(const OwnedValue& value) {
  switch (value.kind()) {
    case OwnedValue::Kind::Null:
      return false;
    case OwnedValue::Kind::Array:
      return std::ranges::any_of(*value.as_array(), carries_value);
    case OwnedValue::Kind::Object:
      return std::ranges::any_of(*value.as_object(), [](const auto& entry) { return carries_value(entry.second); });
    default:
      return true;
  }
}

}  // namespace

Result<FastFieldsWriter> FastFieldsWriter::from_schema(const Schema& schema,
                                                       const TokenizerManager& fast_field_tokenizers) {
  FastFieldsWriter writer;
  writer.per_field_.resize(schema.num_fields());
  for (const auto [field, entry] : schema.fields()) {
    if (!entry.is_fast()) continue;
    PerField& per_field = writer.per_field_[field.field_id()];
    const FieldType& type = entry.field_type;
    per_field.column_name = entry.name;
    if (const DateOptions* date = type.date_options()) per_field.date_precision = date->precision;
    if (const FastFieldTextOptions* fast = fast_text_options(type); fast != nullptr && fast->tokenizer() != nullptr) {
      const std::string& name = fast->tokenizer()->name();
      per_field.tokenizer = fast_field_tokenizers.get(name);
      if (!per_field.tokenizer) {
        return std::unexpected(EngineError::invalid_argument(fmt::format("Tokenizer {} not found", debug_quoted(name))));
      }
    }
    if (const JsonObjectOptions* json = type.json_object_options()) per_field.expand_dots = json->expand_dots_enabled;
    if (const std::optional<FastColumnKind> kind = column_kind(type.kind())) {
      writer.columns_.push_back(Column{entry.name, *kind, type.kind()});
    }
  }
  return writer;
}

Result<void> FastFieldsWriter::check_document(const Document& document) const {
  for (const FieldValue& field_value : document) {
    const uint32_t id = field_value.field.field_id();
    if (id >= per_field_.size() || !per_field_[id].column_name || !carries_value(field_value.value)) continue;
    return std::unexpected(EngineError::invalid_argument(
        fmt::format("The value of fast field {} cannot be recorded: fast-field columns are not supported yet",
                    debug_quoted(*per_field_[id].column_name))));
  }
  return {};
}

void FastFieldsWriter::add_document(const Document& /*document*/) { ++num_docs_; }

uint64_t FastFieldsWriter::mem_usage() const {
  const auto dictionaries = std::ranges::count_if(
      columns_, [](const Column& column) { return column.kind == FastColumnKind::Bytes || column.kind == FastColumnKind::Str; });
  return kColumnMapCount * (kInitialTableBytes + kArenaPageSize) + kArenaPageSize +
         static_cast<uint64_t>(dictionaries) * kInitialTableBytes;
}

std::optional<FastFieldsWriter::SortColumn> FastFieldsWriter::sort_column(std::string_view field_name) const {
  for (const FastColumnKind kind : {FastColumnKind::Numerical, FastColumnKind::DateTime}) {
    const auto column = std::ranges::find_if(
        columns_, [&](const Column& c) { return c.kind == kind && c.name == field_name; });
    if (column == columns_.end()) continue;
    SortColumn sort;
    switch (column->field_type) {
      case FieldTypeKind::U64:
        sort.missing_key = sort_key_of_u64(0);
        break;
      case FieldTypeKind::F64:
        sort.missing_key = sort_key_of_f64(0.0);
        break;
      default:
        sort.missing_key = sort_key_of_i64(0);
        break;
    }
    // No value is recorded yet (check_document refuses them).
    return sort;
  }
  return std::nullopt;
}

IoResult<void> FastFieldsWriter::serialize(ByteSink& output,
                                           std::optional<std::span<const DocId>> /*old_to_new*/) const {
  // Without columns, renumbering rows changes nothing.
  return write_empty_columnar(num_docs_, output);
}

}  // namespace quorlin
