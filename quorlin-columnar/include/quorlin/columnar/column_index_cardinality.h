// Cardinality: how many values a row of a column has. Its code is the first
// byte of every serialized column index and is recorded per column while a
// segment is written: never renumber the codes.
// Pure values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace quorlin {

// Ordered Full < Optional < Multivalued: the maximum of two cardinalities
// can hold the rows of both.
enum class Cardinality : uint8_t {
  Full = 0,         // exactly one value per row
  Optional = 1,     // at most one value per row
  Multivalued = 2,  // any number of values per row
};

inline constexpr uint8_t cardinality_code(Cardinality cardinality) { return static_cast<uint8_t>(cardinality); }

// The cardinality of a code; none above 2.
inline constexpr std::optional<Cardinality> cardinality_from_code(uint8_t code) {
  if (code > static_cast<uint8_t>(Cardinality::Multivalued)) return std::nullopt;
  return static_cast<Cardinality>(code);
}

inline constexpr Cardinality max_cardinality(Cardinality a, Cardinality b) { return a < b ? b : a; }

// "Full", "Optional", "Multivalued".
inline constexpr std::string_view cardinality_name(Cardinality cardinality) {
  switch (cardinality) {
    case Cardinality::Full:
      return "Full";
    case Cardinality::Optional:
      return "Optional";
    case Cardinality::Multivalued:
      return "Multivalued";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& os, Cardinality cardinality) {
  return os << cardinality_name(cardinality);
}

}  // namespace quorlin
