// The names that the schema's JSON form gives to enumeration values, in
// enumeration order (the reader lists them in this order in its errors).
#pragma once

#include <array>
#include <string_view>

#include "quorlin/schema/field_type.h"
#include "quorlin/schema/flag_options.h"
#include "quorlin/schema/index_record_option.h"

namespace quorlin::detail {

inline constexpr std::array<std::string_view, 3> kRecordNames{"basic", "freq", "position"};
inline constexpr std::array<std::string_view, 4> kPrecisionNames{"seconds", "milliseconds", "microseconds",
                                                                 "nanoseconds"};
inline constexpr std::array<std::string_view, kFieldTypeKindCount> kFieldTypeTags{
    "text", "u64", "i64", "f64", "bool", "date", "facet", "bytes", "json_object", "ip_addr"};

inline std::string_view json_name(IndexRecordOption option) { return kRecordNames[static_cast<size_t>(option)]; }
inline std::string_view json_name(DateTimePrecision precision) {
  return kPrecisionNames[static_cast<size_t>(precision)];
}

}  // namespace quorlin::detail
