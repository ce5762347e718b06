/*
 * Collects a segment's fast-field values into a columnar writer and serializes them. from_schema
 * builds a per-field table from the schema's fast fields, registering a column for each non-JSON
 * field and resolving text tokenizers. check_document reports what add_document does not check:
 * JSON keys holding a 0 byte, and numbers of another kind than a numerical field's declared type.
 * add_document records every value under doc id num_docs_, walking arrays and JSON objects through
 * the shared json_path_. sort_column reads a numerical or date column's recorded operations back
 * as sort keys.
 */
#include "quorlin/indexer/fast_fields_writer.h"

#include <fmt/format.h>

#include <algorithm>

#include "quorlin/columnar/column_operation.h"
#include "quorlin/common/debug_form.h"
#include "quorlin/common/panic.h"
#include "quorlin/tokenizer/tokenized_string.h"
#include "field_value_kind.h"

namespace quorlin {

namespace {

// Levels of objects and arrays below a JSON field whose leaves get a column.
constexpr uint32_t kMaxJsonDepth = 20;

// Only text and JSON fields carry fast-field text options; other fields get null and so no
// tokenizer.
const FastFieldTextOptions* fast_text_options(const FieldType& type) {
  if (const TextOptions* text = type.text_options()) return &text->fast;
  if (const JsonObjectOptions* json = type.json_object_options()) return &json->fast;
  return nullptr;
}

// The column a field registers; none for JSON fields, whose columns appear
// per path.
std::optional<ColumnType> column_type(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::U64:
      return ColumnType::U64;
    case FieldTypeKind::I64:
      return ColumnType::I64;
    case FieldTypeKind::F64:
      return ColumnType::F64;
    case FieldTypeKind::Date:
      return ColumnType::DateTime;
    case FieldTypeKind::Bool:
      return ColumnType::Bool;
    case FieldTypeKind::IpAddr:
      return ColumnType::IpAddr;
    case FieldTypeKind::Bytes:
      return ColumnType::Bytes;
    case FieldTypeKind::Str:
    case FieldTypeKind::Facet:
      return ColumnType::Str;
    case FieldTypeKind::JsonObject:
      return std::nullopt;
  }
  return std::nullopt;
}

// Records a number or a boolean, the values that a field and a JSON leaf
// record alike; false for any other kind.
bool record_number_or_bool(ColumnarWriter& columnar, DocId doc, std::string_view column, const OwnedValue& value) {
  switch (value.kind()) {
    case OwnedValue::Kind::U64:
      columnar.record_numerical_value(doc, column, NumericalValue::u64(*value.as_u64()));
      return true;
    case OwnedValue::Kind::I64:
      columnar.record_numerical_value(doc, column, NumericalValue::i64(*value.as_i64()));
      return true;
    case OwnedValue::Kind::F64:
      columnar.record_numerical_value(doc, column, NumericalValue::f64(*value.as_f64()));
      return true;
    case OwnedValue::Kind::Bool:
      columnar.record_bool(doc, column, *value.as_bool());
      return true;
    default:
      return false;
  }
}

bool is_number(OwnedValue::Kind kind) {
  return kind == OwnedValue::Kind::U64 || kind == OwnedValue::Kind::I64 || kind == OwnedValue::Kind::F64;
}

// The first number (arrays flattened) of another kind than `expected`. Only
// numbers can contradict a numerical column forced to one type; values of
// other kinds go to columns of their own kind under the same name.
const OwnedValue* mismatched_number(const OwnedValue& value, OwnedValue::Kind expected) {
  // Nested arrays are flattened by recursion. For an expected U64, [1, [2, 2.5]] returns the F64
  // leaf 2.5.
  if (const OwnedValue::Array* array = value.as_array()) {
    for (const OwnedValue& element : *array) {
      if (const OwnedValue* leaf = mismatched_number(element, expected)) return leaf;
    }
    return nullptr;
  }
  // Strings, dates, objects and other non-numbers never count as a mismatch.
  return is_number(value.kind()) && value.kind() != expected ? &value : nullptr;
}

bool is_numerical_field(FieldTypeKind kind) {
  return kind == FieldTypeKind::U64 || kind == FieldTypeKind::I64 || kind == FieldTypeKind::F64;
}

// The first key of a JSON value that holds the 0 byte.
const std::string* key_with_zero_byte(const OwnedValue& value) {
  // Walks arrays and objects to any depth, checking each key before the keys nested in its member.
  if (const OwnedValue::Array* array = value.as_array()) {
    for (const OwnedValue& element : *array) {
      if (const std::string* key = key_with_zero_byte(element)) return key;
    }
  } else if (const OwnedValue::Object* object = value.as_object()) {
    for (const auto& [key, member] : *object) {
      // Leaf column names are built from the JSON path, so a key holding a 0 byte would end up in
      // a column name.
      if (key.find('\0') != std::string::npos) return &key;
      if (const std::string* nested = key_with_zero_byte(member)) return nested;
    }
  }
  return nullptr;
}

}  // namespace

Result<FastFieldsWriter> FastFieldsWriter::from_schema(const Schema& schema,
                                                       const TokenizerManager& fast_field_tokenizers) {
  FastFieldsWriter writer;
  // Indexed by field id. Slots of non-fast fields keep no column_name, which is the mark
  // check_document and add_document use to skip them.
  writer.per_field_.resize(schema.num_fields());
  for (const auto [field, entry] : schema.fields()) {
    if (!entry.is_fast()) continue;
    PerField& per_field = writer.per_field_[field.field_id()];
    const FieldType& type = entry.field_type;
    per_field.column_name = entry.name;
    per_field.field_type = type.kind();
    // Kept for record_value, which truncates date values to this precision.
    if (const DateOptions* date = type.date_options()) per_field.date_precision = date->precision;
    // A text or JSON fast field without a tokenizer records its text whole. Naming a tokenizer
    // that fast_field_tokenizers lacks fails the whole build.
    if (const FastFieldTextOptions* fast = fast_text_options(type); fast != nullptr && fast->tokenizer() != nullptr) {
      const std::string& name = fast->tokenizer()->name();
      per_field.tokenizer = fast_field_tokenizers.get(name);
      if (!per_field.tokenizer) {
        return std::unexpected(EngineError::invalid_argument(fmt::format("Tokenizer {} not found", debug_quoted(name))));
      }
    }
    if (const JsonObjectOptions* json = type.json_object_options()) per_field.expand_dots = json->expand_dots_enabled;
    if (const std::optional<ColumnType> column = column_type(type.kind())) {
      // A document's facets are kept in order, as their terms are.
      writer.columnar_.register_column(entry.name, *column, type.kind() == FieldTypeKind::Facet);
      // columns_ lists each registered column with its category; sort_column searches it by name.
      writer.columns_.push_back(Column{entry.name, column_type_category(*column), type.kind()});
    }
  }
  return writer;
}

Result<void> FastFieldsWriter::check_document(const Document& document) const {
  for (const FieldValue& field_value : document) {
    const uint32_t id = field_value.field.field_id();
    // Ids beyond the schema and non-fast fields are ignored, as add_document ignores them too.
    if (id >= per_field_.size() || !per_field_[id].column_name) continue;
    const PerField& field = per_field_[id];
    if (field.field_type == FieldTypeKind::JsonObject) {
      if (const std::string* key = key_with_zero_byte(field_value.value)) {
        return std::unexpected(EngineError::invalid_argument(
            fmt::format("The JSON key {} of fast field {} holds a 0 byte, which no column name may hold",
                        debug_quoted(*key), debug_quoted(*field.column_name))));
      }
      continue;
    }
    // Text, date, bool, facet, bytes and IP fields are not checked here.
    if (!is_numerical_field(field.field_type)) continue;
    // Numerical columns are forced to the declared type and refuse any other.
    if (const OwnedValue* leaf = mismatched_number(field_value.value, detail::expected_value_kind(field.field_type))) {
      return std::unexpected(EngineError::invalid_argument(
          fmt::format("Fast field {} cannot record a {} value", debug_quoted(*field.column_name), kind_name(leaf->kind()))));
    }
  }
  return {};
}

void FastFieldsWriter::add_document(const Document& document) {
  // Every document takes the next doc id even when it records nothing, so doc ids stay in step
  // with the documents added.
  const DocId doc = num_docs_;
  for (const FieldValue& field_value : document) {
    const uint32_t id = field_value.field.field_id();
    if (id >= per_field_.size() || !per_field_[id].column_name) continue;
    record_value(doc, per_field_[id], field_value.value);
  }
  ++num_docs_;
}

void FastFieldsWriter::record_text(DocId doc, std::string_view column, std::optional<TextAnalyzer>& analyzer,
                                   const OwnedValue& value) {
  if (const std::string* text = value.as_str()) {
    // Without a tokenizer the whole string is one value; with one, each token becomes a separate
    // value for the same doc.
    if (!analyzer) {
      columnar_.record_text(doc, column, *text);
      return;
    }
    const std::unique_ptr<TokenStream> stream = analyzer->token_stream(*text);
    while (stream->advance()) columnar_.record_text(doc, column, stream->token().text);
  } else if (const PreTokenizedText* pre_tokenized = value.as_pre_tok_str()) {
    // The value was built from this JSON form, so it reads back.
    JsonResult<PreTokenizedString> parsed = parse_pre_tokenized_json(pre_tokenized->json());
    QUORLIN_ASSERT_MSG(parsed.has_value(), "a pre-tokenized value keeps a readable JSON form");
    // Pre-tokenized text records its stored tokens; the field's tokenizer is not applied to them.
    for (const Token& token : parsed->tokens) columnar_.record_text(doc, column, token.text);
  }
}

void FastFieldsWriter::record_value(DocId doc, PerField& field, const OwnedValue& value) {
  const std::string& column = *field.column_name;
  switch (value.kind()) {
    // A null records nothing, so the doc gets no value in this column.
    case OwnedValue::Kind::Null:
      return;
    case OwnedValue::Kind::Str:
    case OwnedValue::Kind::PreTokStr:
      // Whatever the field's type: a JSON field's top-level text goes to the
      // column named after the field, like its other top-level values.
      record_text(doc, column, field.tokenizer, value);
      return;
    case OwnedValue::Kind::U64:
    case OwnedValue::Kind::I64:
    case OwnedValue::Kind::F64:
    case OwnedValue::Kind::Bool:
      record_number_or_bool(columnar_, doc, column, value);
      return;
    case OwnedValue::Kind::Date:
      // Top-level dates are truncated to the field's precision before becoming nanoseconds; dates
      // inside JSON objects are not.
      columnar_.record_datetime(doc, column, value.as_date()->truncate(field.date_precision).into_timestamp_nanos());
      return;
    case OwnedValue::Kind::Facet:
      // A facet is recorded as its encoded string, in the Str column registered with order kept.
      columnar_.record_text(doc, column, value.as_facet()->encoded_str());
      return;
    case OwnedValue::Kind::Bytes:
      columnar_.record_bytes(doc, column, *value.as_bytes());
      return;
    case OwnedValue::Kind::IpAddr:
      columnar_.record_ip_addr(doc, column, *value.as_ip_addr());
      return;
    case OwnedValue::Kind::Array:
      // Elements go to the same doc and column one by one, and nested arrays are walked
      // recursively.
      for (const OwnedValue& element : *value.as_array()) record_value(doc, field, element);
      return;
    case OwnedValue::Kind::Object:
      // The path restarts at the field name, pushed with dot expansion off so that dots in it stay
      // literal. Expansion is then turned on for the keys below only if the field asks for it.
      json_path_.clear();
      json_path_.set_expand_dots(false);
      json_path_.push(column);
      json_path_.set_expand_dots(field.expand_dots);
      record_json_object(doc, *value.as_object(), kMaxJsonDepth, field.tokenizer);
      return;
  }
}

void FastFieldsWriter::record_json_object(DocId doc, const OwnedValue::Object& object, uint32_t depth,
                                          std::optional<TextAnalyzer>& analyzer) {
  for (const auto& [key, member] : object) {
    // Pushing and popping around each member keeps json_path_ at this object's path for the next
    // key.
    json_path_.push(key);
    record_json_value(doc, member, depth, analyzer);
    json_path_.pop();
  }
}

void FastFieldsWriter::record_json_value(DocId doc, const OwnedValue& value, uint32_t depth,
                                         std::optional<TextAnalyzer>& analyzer) {
  // Depth drops by one per nested array or object. The field's object records its own leaves at
  // depth 20 and a nested object's leaves at 19, and values 20 levels down are dropped.
  if (depth == 0) return;
  // The column name is the full path so far, so each distinct path gets its own columns.
  const std::string_view column = json_path_.as_str();
  switch (value.kind()) {
    case OwnedValue::Kind::Str:
      record_text(doc, column, analyzer, value);
      return;
    case OwnedValue::Kind::U64:
    case OwnedValue::Kind::I64:
    case OwnedValue::Kind::F64:
    case OwnedValue::Kind::Bool:
      record_number_or_bool(columnar_, doc, column, value);
      return;
    case OwnedValue::Kind::Date:
      columnar_.record_datetime(doc, column, value.as_date()->into_timestamp_nanos());
      return;
    case OwnedValue::Kind::Array:
      for (const OwnedValue& element : *value.as_array()) record_json_value(doc, element, depth - 1, analyzer);
      return;
    case OwnedValue::Kind::Object:
      record_json_object(doc, *value.as_object(), depth - 1, analyzer);
      return;
    default:
      // Null, and facet, bytes, IP address and pre-tokenized leaves, which
      // have no column inside a JSON value.
      return;
  }
}

uint64_t FastFieldsWriter::mem_usage() const { return columnar_.mem_usage(); }

std::optional<FastFieldsWriter::SortColumn> FastFieldsWriter::sort_column(std::string_view field_name) const {
  // Numerical columns are searched before date ones, and the first name match wins.
  for (const ColumnTypeCategory category : {ColumnTypeCategory::Numerical, ColumnTypeCategory::DateTime}) {
    const auto column = std::ranges::find_if(
        columns_, [&](const Column& c) { return c.category == category && c.name == field_name; });
    if (column == columns_.end()) continue;
    SortColumn sort;
    // Documents without a value sort as if they held zero of the field's type; I64 and date fields
    // use the I64 key.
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
    const ColumnType type = category == ColumnTypeCategory::DateTime ? ColumnType::DateTime : ColumnType::U64;
    const std::optional<std::vector<uint8_t>> operations = columnar_.column_operations(column->name, type);
    // With no operations the result holds no values, so first_sort_keys gives every doc
    // missing_key.
    if (!operations) return sort;
    std::span<const uint8_t> rest(*operations);
    DocId doc = 0;
    // New-row operations set the doc for the values that follow them. A doc holding 3 then 1
    // yields two entries, and first_sort_keys keeps the 3.
    while (const auto op = ColumnOperation<NumericalValue>::deserialize(rest)) {
      if (op->is_new_row) {
        doc = op->row;
        continue;
      }
      uint64_t key = 0;
      switch (op->value.type) {
        case NumericalType::U64:
          key = sort_key_of_u64(op->value.as_u64());
          break;
        case NumericalType::I64:
          key = sort_key_of_i64(op->value.as_i64());
          break;
        case NumericalType::F64:
          key = sort_key_of_f64(op->value.as_f64());
          break;
      }
      sort.values.push_back(RecordedSortValue{doc, key});
    }
    return sort;
  }
  return std::nullopt;
}

// old_to_new, when given, maps each recorded doc id to its id in the written segment.
IoResult<void> FastFieldsWriter::serialize(ByteSink& output, std::optional<std::span<const DocId>> old_to_new) {
  return columnar_.serialize(num_docs_, old_to_new, output);
}

}  // namespace quorlin
