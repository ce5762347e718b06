/*
 * Tracks which numerical type can hold every value recorded into a column. While nonzero, `first`
 * allows I64 and `second` allows U64. A negative i64 clears `second`, a u64 at or above i64::MAX
 * clears `first`, and any f64 clears both, leaving F64. A forced state instead keeps its type code
 * in `second` and asserts that each value has exactly that type.
 */
#include "quorlin/columnar/column_writer.h"

#include <fmt/format.h>

#include <limits>

#include "quorlin/common/panic.h"

namespace quorlin {

bool CompatibleNumericalTypes::is_type_accepted(NumericalType type) const {
  if (is_forced()) return second == static_cast<uint8_t>(type);
  switch (type) {
    case NumericalType::I64:
      return first != 0;
    case NumericalType::U64:
      return second != 0;
    case NumericalType::F64:
      return true;
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

void CompatibleNumericalTypes::accept_value(const NumericalValue& value) {
  if (is_forced()) {
    const auto forced_type = static_cast<NumericalType>(second);
    QUORLIN_ASSERT_MSG(value.type == forced_type,
                       fmt::format("Input type forbidden. This column has been forced to type {}, received {}",
                                   numerical_type_name(forced_type), value.debug()));
    return;
  }
  switch (value.type) {
    case NumericalType::I64:
      if (value.as_i64() < 0) second = 0;
      break;
    case NumericalType::U64:
      // i64::MAX itself clears the flag too.
      if (value.as_u64() >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) first = 0;
      break;
    case NumericalType::F64:
      first = 0;
      second = 0;
      break;
  }
}

NumericalType CompatibleNumericalTypes::to_numerical_type() const {
  if (is_forced()) return static_cast<NumericalType>(second);
  // I64 wins when both integer types are still allowed; for example, a column that saw only U64
  // value 5 resolves to I64.
  if (first != 0) return NumericalType::I64;
  if (second != 0) return NumericalType::U64;
  return NumericalType::F64;
}

}  // namespace quorlin
