/*
 * Maps value types to their display names, using one table kept in field-kind order.
 * value_type_from_code and value_type_name scan the table linearly by code or by type.
 * value_type_of instead indexes the table by the numeric position of a FieldTypeKind, which is why
 * the row order matters.
 */
#include "quorlin/schema/value_type.h"

#include <array>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

struct TypeRow {
  ValueType type;
  std::string_view name;
};

// In field-kind order, so that value_type_of can index it.
constexpr std::array<TypeRow, kFieldTypeKindCount> kTypes{{
    {ValueType::Str, "Str"},
    {ValueType::U64, "U64"},
    {ValueType::I64, "I64"},
    {ValueType::F64, "F64"},
    {ValueType::Bool, "Bool"},
    {ValueType::Date, "Date"},
    {ValueType::Facet, "Facet"},
    {ValueType::Bytes, "Bytes"},
    {ValueType::Json, "Json"},
    {ValueType::IpAddr, "IpAddr"},
}};

}  // namespace

// Returns nullopt for any code that does not belong to a row. ValueBytes relies on this to check a
// nested Json leaf before decoding it.
std::optional<ValueType> value_type_from_code(uint8_t code) {
  for (const TypeRow& row : kTypes) {
    if (to_code(row.type) == code) return row.type;
  }
  return std::nullopt;
}

std::string_view value_type_name(ValueType type) {
  for (const TypeRow& row : kTypes) {
    if (row.type == type) return row.name;
  }
  // A ValueType missing from the table panics with the same text as ValueBytes::typ.
  panic("The term has an invalid type code");
}

ValueType value_type_of(FieldTypeKind kind) {
  const auto index = static_cast<size_t>(kind);
  // The kind's numeric value must be below the table size; otherwise the assertion fires before
  // the index is used.
  QUORLIN_ASSERT(index < kTypes.size());
  return kTypes[index].type;
}

}  // namespace quorlin
