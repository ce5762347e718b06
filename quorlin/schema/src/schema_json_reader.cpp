// Reading the schema array. Each options record is a JsonRecordReader over
// the record's keys (object or array form); the field object is read in two
// steps because "type" and "options" are only looked at once the object's
// "name" is known, whatever their order.
#include "quorlin/schema/schema_json_reader.h"

#include <optional>
#include <string>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_record.h"
#include "schema_json_names.h"

namespace quorlin {

namespace {

// read_json_variant returns the name's index in kRecordNames, and that index is cast straight to
// the enum. The array must therefore follow IndexRecordOption's order.
JsonResult<IndexRecordOption> read_record_option(const JsonValue& value) {
  auto index = read_json_variant(value, detail::kRecordNames);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<IndexRecordOption>(*index);
}

// Same index-to-enum cast, so kPrecisionNames must follow DateTimePrecision's order.
JsonResult<DateTimePrecision> read_precision(const JsonValue& value) {
  auto index = read_json_variant(value, detail::kPrecisionNames);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<DateTimePrecision>(*index);
}

JsonResult<TokenizerName> read_tokenizer_name(const JsonValue& value) {
  auto name = read_json_string(value);
  if (!name) return std::unexpected(std::move(name).error());
  return TokenizerName(std::move(*name));
}

JsonResult<TextFieldIndexing> read_text_indexing(const JsonValue& value) {
  TextFieldIndexing indexing;  // record basic, field norms on, "default"
  // Every key is defaulted, so an empty object keeps all constructor defaults. A key that is
  // present overwrites only its own member.
  JsonStatus status = JsonRecordReader("struct TextFieldIndexing")
                          .defaulted("record", json_into(indexing.record, read_record_option))
                          .defaulted("fieldnorms", json_to(indexing.fieldnorms))
                          .defaulted("tokenizer", json_into(indexing.tokenizer, read_tokenizer_name))
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return indexing;
}

// A boolean, or {"with_tokenizer": name}; the inner error is not reported.
JsonResult<FastFieldTextOptions> read_fast(const JsonValue& value) {
  if (value.is_bool()) return FastFieldTextOptions::is_enabled(value.as_bool());
  std::optional<TokenizerName> tokenizer;
  JsonStatus status = JsonRecordReader("struct EnabledWithTokenizer")
                          .object_only()
                          .required("with_tokenizer", json_into(tokenizer, read_tokenizer_name))
                          .read(value);
  // Any failure of the object form, e.g. {"with_tokenizer": 3} or an array, collapses into one
  // error placed at the value's end.
  if (!status || !tokenizer) {
    return std::unexpected(
        json_custom("data did not match any variant of untagged enum FastFieldTextOptions", value.end()));
  }
  return FastFieldTextOptions::enabled_with_tokenizer(std::move(*tokenizer));
}

JsonResult<TextOptions> read_text_options(const JsonValue& value) {
  TextOptions o;
  // All four keys are defaulted, so {} leaves every member at its TextOptions default.
  JsonStatus status = JsonRecordReader("struct TextOptions")
                          .defaulted("indexing", json_into(o.indexing, read_text_indexing))
                          .defaulted("stored", json_to(o.stored))
                          .defaulted("fast", json_into(o.fast, read_fast))
                          .defaulted("coerce", json_to(o.coerce))
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return o;
}

JsonResult<NumericOptions> read_numeric_options(const JsonValue& value) {
  NumericOptions o;
  // Read into an optional so that a missing key can be told apart from an explicit false.
  std::optional<bool> fieldnorms;
  JsonStatus status = JsonRecordReader("struct NumericOptionsDeser")
                          .required("indexed", json_to(o.indexed))
                          .defaulted("fieldnorms", json_to(fieldnorms))
                          .defaulted("fast", json_to(o.fast))
                          .required("stored", json_to(o.stored))
                          .defaulted("coerce", json_to(o.coerce))
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  // A missing fieldnorms copies indexed, e.g. {"indexed": true, "stored": false} gives fieldnorms
  // true.
  o.fieldnorms = fieldnorms.value_or(o.indexed);
  return o;
}

JsonResult<DateOptions> read_date_options(const JsonValue& value) {
  DateOptions o;
  // Unlike numeric and bytes options, fieldnorms is required here and never falls back to indexed.
  JsonStatus status = JsonRecordReader("struct DateOptions")
                          .required("indexed", json_to(o.indexed))
                          .required("fieldnorms", json_to(o.fieldnorms))
                          .defaulted("fast", json_to(o.fast))
                          .required("stored", json_to(o.stored))
                          .defaulted("precision", json_into(o.precision, read_precision))
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return o;
}

JsonResult<BytesOptions> read_bytes_options(const JsonValue& value) {
  BytesOptions o;
  std::optional<bool> fieldnorms;
  JsonStatus status = JsonRecordReader("struct BytesOptionsDeser")
                          .required("indexed", json_to(o.indexed))
                          .defaulted("fieldnorms", json_to(fieldnorms))
                          .required("fast", json_to(o.fast))
                          .required("stored", json_to(o.stored))
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  // Same fallback as numeric options, but here fast is required instead of defaulted.
  o.fieldnorms = fieldnorms.value_or(o.indexed);
  return o;
}

JsonResult<FacetOptions> read_facet_options(const JsonValue& value) {
  FacetOptions o;
  JsonStatus status = JsonRecordReader("struct FacetOptions").required("stored", json_to(o.stored)).read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return o;
}

JsonResult<JsonObjectOptions> read_json_object_options(const JsonValue& value) {
  JsonObjectOptions o;
  // fast is required and read through read_fast, so it accepts a boolean or the with_tokenizer
  // object.
  JsonStatus status = JsonRecordReader("struct JsonObjectOptions")
                          .required("stored", json_to(o.stored))
                          .defaulted("indexing", json_into(o.indexing, read_text_indexing))
                          .required("fast", json_into(o.fast, read_fast))
                          .defaulted("expand_dots_enabled", json_to(o.expand_dots_enabled))
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return o;
}

JsonResult<IpAddrOptions> read_ip_addr_options(const JsonValue& value) {
  IpAddrOptions o;
  // All four flags are required, so leaving out any of them fails the read.
  JsonStatus status = JsonRecordReader("struct IpAddrOptions")
                          .required("fast", json_to(o.fast))
                          .required("stored", json_to(o.stored))
                          .required("indexed", json_to(o.indexed))
                          .required("fieldnorms", json_to(o.fieldnorms))
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return o;
}

// Passes a reader's error through unchanged, or wraps the options it read in the FieldType
// constructor given as make.
template <class Options>
JsonResult<FieldType> make_type(JsonResult<Options> options, FieldType (*make)(Options)) {
  if (!options) return std::unexpected(std::move(options).error());
  return make(std::move(*options));
}

// U64, I64, F64 and Bool all read NumericOptions. Only the constructor differs, so the kind tag
// alone decides how the same record is typed.
JsonResult<FieldType> read_field_type(FieldTypeKind kind, const JsonValue& options) {
  switch (kind) {
    case FieldTypeKind::Str:
      return make_type(read_text_options(options), &FieldType::str);
    case FieldTypeKind::U64:
      return make_type(read_numeric_options(options), &FieldType::u64);
    case FieldTypeKind::I64:
      return make_type(read_numeric_options(options), &FieldType::i64);
    case FieldTypeKind::F64:
      return make_type(read_numeric_options(options), &FieldType::f64);
    case FieldTypeKind::Bool:
      return make_type(read_numeric_options(options), &FieldType::boolean);
    case FieldTypeKind::Date:
      return make_type(read_date_options(options), &FieldType::date);
    case FieldTypeKind::Facet:
      return make_type(read_facet_options(options), &FieldType::facet);
    case FieldTypeKind::Bytes:
      return make_type(read_bytes_options(options), &FieldType::bytes);
    case FieldTypeKind::JsonObject:
      return make_type(read_json_object_options(options), &FieldType::json_object);
    case FieldTypeKind::IpAddr:
      return make_type(read_ip_addr_options(options), &FieldType::ip_addr);
  }
  return std::unexpected(json_custom("invalid field type", options.end()));  // unreachable
}

JsonResult<FieldEntry> read_field_entry(const JsonValue& value) {
  // Step 1: the object itself and its name; "type" and "options" are set aside.
  std::string name;
  // object_only rejects the array form, so each field must be written as a JSON object.
  JsonStatus status = JsonRecordReader("struct FieldEntry").object_only().required("name", json_to(name)).read(value);
  if (!status) return std::unexpected(std::move(status).error());

  // Step 2: the adjacently tagged type among the set-aside members.
  const JsonValue* type = nullptr;
  const JsonValue* options = nullptr;
  for (const JsonMember& member : value.members()) {
    // Any key other than type or options is skipped in this pass.
    const JsonValue** slot = member.key == "type" ? &type : member.key == "options" ? &options : nullptr;
    if (slot == nullptr) continue;
    // A second type or options key fails with a duplicate-field error located at that repeated
    // key.
    if (*slot != nullptr) return std::unexpected(json_duplicate_field(member.key, member.key_start));
    *slot = &member.value;
  }
  // Both missing-key errors point at the object's end; e.g. {"name": "a", "type": "u64"} fails on
  // options.
  if (type == nullptr) return std::unexpected(json_missing_field("type", value.end()));
  if (options == nullptr) return std::unexpected(json_missing_field("options", value.end()));
  // The tag's index in kFieldTypeTags is cast to FieldTypeKind, e.g. "date" gives index 5, Date.
  // The tags must therefore follow that enum's order.
  auto kind = read_json_variant(*type, detail::kFieldTypeTags);
  if (!kind) return std::unexpected(std::move(kind).error());
  auto field_type = read_field_type(static_cast<FieldTypeKind>(*kind), *options);
  if (!field_type) return std::unexpected(std::move(field_type).error());
  return FieldEntry(std::move(name), std::move(*field_type));
}

}  // namespace

// Fields receive ids in array order, because the builder gives each added entry the next position.
JsonResult<Schema> deserialize_schema(const JsonValue& value) {
  auto elements = read_json_array(value, "struct Schema");
  if (!elements) return std::unexpected(std::move(elements).error());
  SchemaBuilder builder;
  for (const JsonValue& element : *elements) {
    // The first entry that fails stops the read, and its error is returned as is.
    auto entry = read_field_entry(element);
    if (!entry) return std::unexpected(std::move(entry).error());
    // The builder panics on a duplicate; a stored schema is untrusted input.
    if (builder.has_field(entry->name)) {
      // The error points at the end of the later entry that repeats the name.
      return std::unexpected(json_custom("Field already exists in schema " + entry->name, element.end()));
    }
    builder.add_field(std::move(*entry));
  }
  // An empty array yields a schema with no fields.
  return std::move(builder).build();
}

JsonResult<Schema> deserialize_schema(std::string_view json_text) {
  // Parses the text first, then reads the root through the overload above.
  return parse_json_as(json_text, [](const JsonValue& value) { return deserialize_schema(value); });
}

}  // namespace quorlin
