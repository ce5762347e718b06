// Field: the id of a field, its position in the schema that issued it.
//
// Ids are only meaningful for that schema. Plain value; thread-safe.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorlin {

class Field {
 public:
  // Field 0; for containers that need a default. Real ids come from a schema.
  constexpr Field() = default;
  constexpr explicit Field(uint32_t id) : id_(id) {}

  constexpr uint32_t field_id() const { return id_; }

  friend constexpr bool operator==(Field, Field) = default;
  friend constexpr auto operator<=>(Field, Field) = default;

 private:
  uint32_t id_ = 0;
};

}  // namespace quorlin

template <>
struct std::hash<quorlin::Field> {
  size_t operator()(quorlin::Field f) const noexcept { return std::hash<uint32_t>{}(f.field_id()); }
};
