// Occur: how a clause of a boolean query takes part. Should clauses add
// matches and score, Must clauses restrict the matches, MustNot clauses
// remove matches.
#pragma once

#include <cstdint>

namespace quorlin {

enum class Occur : uint8_t {
  Should = 0,
  Must = 1,
  MustNot = 2,
};

}  // namespace quorlin
