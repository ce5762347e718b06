/*
 * Gives each stored value kind its display name.
 */
#include "quorlin/schema/document/document_encoding.h"

#include <array>

namespace quorlin {

std::string_view stored_value_type_name(StoredValueType type) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "Null",   "String", "U64",  "I64",       "F64",   "DateTime", "Facet",
      "Bytes",  "IpAddr", "Bool", "PreTokStr", "Array", "Object",   "JSONObject",
  };
  // The enum value indexes the table, so entry i names the enumerator of value i.
  return kNames[static_cast<size_t>(type)];
}

}  // namespace quorlin
