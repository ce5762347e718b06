/*
 * Builds the byte table state by state. `set_state` fixes a parametric state's distance and routes
 * every lead byte through shared intermediates to its default successor. Each following
 * `add_transition` carves a private byte path for one alphabet character. A state is created the
 * first time its slot is referenced, so a successor can exist before its own `set_state` call.
 */
#include "utf8_dfa_builder.h"

#include <utility>

#include "quorlin/common/panic.h"
#include "utf8.h"

namespace quorlin::detail {

Utf8DfaBuilder::Utf8DfaBuilder(std::uint32_t max_num_states)
    : index_(std::size_t{max_num_states} * 4 + 3, kNone), max_num_states_(max_num_states) {
  transitions_.reserve(100);
  distances_.reserve(100);
}

std::uint32_t Utf8DfaBuilder::allocate() {
  const std::uint32_t id = num_states_++;
  LevenshteinDfa::Row row;
  // New rows lead to DFA state 0, which is the sink because `build_query_dfa` sets the sink first.
  // The at_least(255) distance stays for a key that ends inside a character.
  row.fill(0);
  transitions_.push_back(row);
  distances_.push_back(Distance::at_least(255));
  return id;
}

std::uint32_t Utf8DfaBuilder::get_or_allocate(std::uint32_t slot) {
  QUORLIN_ASSERT(slot < index_.size());
  if (index_[slot] == kNone) index_[slot] = allocate();
  return index_[slot];
}

void Utf8DfaBuilder::set_state(std::uint32_t p, Distance distance, std::uint32_t default_successor) {
  QUORLIN_ASSERT_MSG(p < max_num_states_, "State id is larger than max_num_states");
  QUORLIN_ASSERT_MSG(default_successor < max_num_states_, "State id is larger than max_num_states");
  const std::uint32_t s = get_or_allocate(4 * p);
  distances_[s] = distance;
  const std::uint32_t x = default_successor;
  const std::uint32_t g = get_or_allocate(4 * x);
  const std::uint32_t g1 = get_or_allocate(4 * x + 1);
  transitions_[g1].fill(g);
  const std::uint32_t g2 = get_or_allocate(4 * x + 2);
  transitions_[g2].fill(g1);
  const std::uint32_t g3 = get_or_allocate(4 * x + 3);
  // Intermediate rows ignore byte values: any byte moves one step closer to g.
  transitions_[g3].fill(g2);

  // A lead byte announces the length of the character; ASCII and stray
  // continuation bytes count as one-byte characters.
  LevenshteinDfa::Row& row = transitions_[s];
  for (std::uint32_t b = 0x00; b <= 0xBF; ++b) row[b] = g;
  for (std::uint32_t b = 0xC0; b <= 0xDF; ++b) row[b] = g1;
  for (std::uint32_t b = 0xE0; b <= 0xEF; ++b) row[b] = g2;
  for (std::uint32_t b = 0xF0; b <= 0xFF; ++b) row[b] = g3;

  current_ = s;
  current_defaults_ = {g, g1, g2, g3};
}

void Utf8DfaBuilder::add_transition(char32_t c, std::uint32_t y) {
  QUORLIN_ASSERT(current_ != kNone);
  const Utf8Encoded e = encode_utf8(c);
  std::uint32_t state = current_;
  for (std::uint32_t i = 0; i + 1 < e.len; ++i) {
    const std::uint8_t byte = e.bytes[i];
    const std::uint32_t to_come = e.len - 1 - i;
    const std::uint32_t found = transitions_[state][byte];
    // The edge still leads to a shared intermediate, so a fresh node is forked whose other bytes
    // keep the default route with one byte fewer to come. For example, for é (C3 A9) the C3 edge
    // leaves g1 for a node defaulting to g, and its A9 edge then goes to y.
    if (found == current_defaults_[to_come]) {
      const std::uint32_t fresh = allocate();
      transitions_[fresh].fill(current_defaults_[to_come - 1]);
      transitions_[state][byte] = fresh;
      state = fresh;
    } else {
      // An earlier character with the same leading bytes already made this node.
      state = found;
    }
  }
  const std::uint32_t target = get_or_allocate(4 * y);
  transitions_[state][e.bytes[e.len - 1]] = target;
}

LevenshteinDfa Utf8DfaBuilder::into_dfa(std::uint32_t initial) && {
  QUORLIN_ASSERT(4 * initial < index_.size() && index_[4 * initial] != kNone);
  return LevenshteinDfa(std::move(transitions_), std::move(distances_), index_[4 * initial]);
}

}  // namespace quorlin::detail
