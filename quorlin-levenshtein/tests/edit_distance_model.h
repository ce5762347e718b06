// Slow obvious model of the Levenshtein automata: edit distance by dynamic
// programming over characters, with the prefix rule spelled out over every
// prefix of the key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/levenshtein/dfa.h"

namespace quorlin {

inline void PrintTo(const Distance& d, std::ostream* os) {
  *os << (d.is_exact() ? "exact(" : "at_least(") << int{d.value()} << ")";
}

namespace model {

// A key split into characters the way the automaton reads bytes: the lead byte
// fixes the length (bytes below 0xC0 stand alone), whatever follows. A key
// that ends inside a character is `incomplete`.
struct Chars {
  std::vector<std::string> chars;
  bool incomplete = false;
};

inline Chars split(std::string_view bytes) {
  Chars out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    const std::size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + len > bytes.size()) {
      out.incomplete = true;
      break;
    }
    out.chars.emplace_back(bytes.substr(i, len));
    i += len;
  }
  return out;
}

// d[j][i]: distance between the first j characters of `key` and the first i of
// `query`; with `transposition` the optimal string alignment distance.
inline std::vector<std::vector<int>> distance_matrix(const std::vector<std::string>& key,
                                                     const std::vector<std::string>& query,
                                                     bool transposition) {
  const std::size_t kn = key.size(), qn = query.size();
  std::vector<std::vector<int>> d(kn + 1, std::vector<int>(qn + 1));
  for (std::size_t j = 0; j <= kn; ++j) {
    for (std::size_t i = 0; i <= qn; ++i) {
      if (j == 0 || i == 0) {
        d[j][i] = static_cast<int>(i + j);
        continue;
      }
      int v = std::min(d[j - 1][i] + 1, d[j][i - 1] + 1);
      v = std::min(v, d[j - 1][i - 1] + (key[j - 1] == query[i - 1] ? 0 : 1));
      if (transposition && j > 1 && i > 1 && key[j - 1] == query[i - 2] &&
          key[j - 2] == query[i - 1]) {
        v = std::min(v, d[j - 2][i - 2] + 1);
      }
      d[j][i] = v;
    }
  }
  return d;
}

// What the automaton of `query` must report after reading `key`. In prefix
// mode a key is accepted, with every continuation, from the first of its
// prefixes that lies within n of the whole query and is no closer to a
// shorter part of the query.
inline Distance expected_distance(std::string_view query, std::string_view key, int n,
                                  bool transposition, bool prefix) {
  const Chars q = split(query);
  const Chars k = split(key);
  const auto d = distance_matrix(k.chars, q.chars, transposition);
  const std::size_t len = q.chars.size();
  if (prefix) {
    for (const std::vector<int>& row : d) {
      const int v = row[len];
      if (v <= n && v <= *std::min_element(row.begin(), row.end())) {
        return k.incomplete ? Distance::at_least(255) : Distance::exact(static_cast<std::uint8_t>(v));
      }
    }
  }
  if (k.incomplete) return Distance::at_least(255);
  const int v = d.back()[len];
  return v <= n ? Distance::exact(static_cast<std::uint8_t>(v))
                : Distance::at_least(static_cast<std::uint8_t>(n + 1));
}

}  // namespace model
}  // namespace quorlin
