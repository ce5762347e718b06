/*
 * Holds a schema as immutable SchemaData shared by pointer, so copying a Schema is cheap and
 * copies share their entries. SchemaBuilder fills a SchemaData, giving each added field an id
 * equal to its position in entries and recording it by name. build consumes the builder and
 * freezes the data. A default Schema points at one process-wide empty SchemaData.
 */
#include "quorlin/schema/schema.h"

#include "quorlin/common/panic.h"

namespace quorlin {

namespace {

const std::shared_ptr<const detail::SchemaData>& empty_schema_data() {
  // Never destroyed: threads still running at exit may copy it.
  static const auto& empty = *new std::shared_ptr<const detail::SchemaData>(std::make_shared<const detail::SchemaData>());
  return empty;
}

}  // namespace

Schema::Schema() : data_(empty_schema_data()) {}

Result<Field> Schema::get_field(std::string_view name) const {
  auto it = data_->by_name.find(name);
  // An unknown name returns field_does_not_exist carrying that name instead of failing hard.
  if (it == data_->by_name.end()) return std::unexpected(EngineError::field_does_not_exist(std::string(name)));
  return it->second;
}

const FieldEntry& Schema::get_field_entry(Field field) const {
  const FieldEntry* entry = find_field_entry(field);
  // Fails hard for an id past the end; find_field_entry is the variant that returns null instead.
  QUORLIN_ASSERT_MSG(entry != nullptr, "Field id " + std::to_string(field.field_id()) +
                                           " is out of range for a schema of " + std::to_string(num_fields()) +
                                           " fields");
  return *entry;
}

const FieldEntry* Schema::find_field_entry(Field field) const {
  const auto& entries = data_->entries;
  // Ids are positions: in a three-field schema, id 2 finds the last entry and id 3 yields null.
  return field.field_id() < entries.size() ? &entries[field.field_id()] : nullptr;
}

// Pointer equality takes a shortcut. Otherwise, separately built schemas compare equal when their
// entries match in order; by_name is not compared.
bool operator==(const Schema& a, const Schema& b) { return a.data_ == b.data_ || a.data_->entries == b.data_->entries; }

Field SchemaBuilder::add_field(FieldEntry entry) {
  // The id is taken before the push, so it equals the index the new entry will occupy.
  const Field field(static_cast<uint32_t>(data_.entries.size()));
  auto [it, inserted] = data_.by_name.try_emplace(entry.name, field);
  // The name check happens before the push, so a duplicate name panics while entries is still
  // unchanged. The name is copied into by_name before the entry is moved.
  if (!inserted) panic("Field already exists in schema " + entry.name);
  data_.entries.push_back(std::move(entry));
  return field;
}

Field SchemaBuilder::add_text_field(std::string name, TextOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::str(std::move(options))));
}
Field SchemaBuilder::add_u64_field(std::string name, NumericOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::u64(options)));
}
Field SchemaBuilder::add_i64_field(std::string name, NumericOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::i64(options)));
}
Field SchemaBuilder::add_f64_field(std::string name, NumericOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::f64(options)));
}
Field SchemaBuilder::add_bool_field(std::string name, NumericOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::boolean(options)));
}
Field SchemaBuilder::add_date_field(std::string name, DateOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::date(options)));
}
Field SchemaBuilder::add_facet_field(std::string name, FacetOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::facet(options)));
}
Field SchemaBuilder::add_bytes_field(std::string name, BytesOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::bytes(options)));
}
Field SchemaBuilder::add_json_field(std::string name, JsonObjectOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::json_object(std::move(options))));
}
Field SchemaBuilder::add_ip_addr_field(std::string name, IpAddrOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::ip_addr(options)));
}

// Rvalue-qualified: the builder's data is moved out, so the builder must not be used after build.
Schema SchemaBuilder::build() && { return Schema(std::make_shared<const detail::SchemaData>(std::move(data_))); }

}  // namespace quorlin
