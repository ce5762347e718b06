// The one value kind that a field of a non-text type takes; a JSON field
// takes an object. Text fields take values of any kind (others are skipped),
// so asking for them is a broken invariant.
#pragma once

#include "quorlin/common/panic.h"
#include "quorlin/schema/document/owned_value.h"
#include "quorlin/schema/field_type.h"

namespace quorlin::detail {

inline OwnedValue::Kind expected_value_kind(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::U64:
      return OwnedValue::Kind::U64;
    case FieldTypeKind::I64:
      return OwnedValue::Kind::I64;
    case FieldTypeKind::F64:
      return OwnedValue::Kind::F64;
    case FieldTypeKind::Bool:
      return OwnedValue::Kind::Bool;
    case FieldTypeKind::Date:
      return OwnedValue::Kind::Date;
    case FieldTypeKind::Facet:
      return OwnedValue::Kind::Facet;
    case FieldTypeKind::Bytes:
      return OwnedValue::Kind::Bytes;
    case FieldTypeKind::IpAddr:
      return OwnedValue::Kind::IpAddr;
    case FieldTypeKind::JsonObject:
      return OwnedValue::Kind::Object;
    case FieldTypeKind::Str:
      break;
  }
  QUORLIN_ASSERT_MSG(false, "text fields take values of any kind");
  return OwnedValue::Kind::Str;
}

}  // namespace quorlin::detail
