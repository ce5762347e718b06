/*
 * Specialises the precomputed parametric tables to one query. A parametric state pairs a
 * multistate shape with a base offset into the decoded query. Starting from the sink and the
 * initial state, each discovered state gets its distance from the distance row. Its successors
 * come from the transition table, indexed by each distinct query character's characteristic vector
 * at that offset. The UTF-8 builder then turns these character transitions into byte transitions.
 */
#include "quorlin/levenshtein/parametric_dfa.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "parametric_tables.h"
#include "utf8.h"
#include "utf8_dfa_builder.h"

namespace quorlin {
namespace {

// The distinct characters of the query, in increasing code-point order, each
// with its characteristic bit vector over the whole query.
class Alphabet {
 public:
  explicit Alphabet(const std::vector<char32_t>& query) {
    chars_ = query;
    std::sort(chars_.begin(), chars_.end());
    chars_.erase(std::unique(chars_.begin(), chars_.end()), chars_.end());
    // One spare zero word so that reading the word after the last needs no check.
    words_per_char_ = (query.size() + 31) / 32 + 1;
    bits_.assign(chars_.size() * words_per_char_, 0);
    for (std::size_t i = 0; i < query.size(); ++i) {
      const std::size_t c = static_cast<std::size_t>(
          std::lower_bound(chars_.begin(), chars_.end(), query[i]) - chars_.begin());
      bits_[c * words_per_char_ + i / 32] |= 1U << (i % 32);
    }
  }

  std::size_t size() const { return chars_.size(); }
  char32_t character(std::size_t c) const { return chars_[c]; }

  // `diameter` bits of the vector of character number `c` from bit `base`
  // (base <= query length).
  std::uint32_t chi(std::size_t c, std::uint32_t base, std::uint32_t diameter) const {
    const std::uint32_t* words = bits_.data() + c * words_per_char_;
    const std::uint32_t shift = base % 32;
    std::uint32_t v = words[base / 32] >> shift;
    // A window that straddles a word boundary takes its high bits from the next word. The check on
    // `shift` avoids a shift by 32 when `base` is word aligned. Bits past the query are zero, so
    // positions past its end never match.
    if (shift != 0) v |= words[base / 32 + 1] << (32 - shift);
    return v & ((1U << diameter) - 1);
  }

 private:
  std::vector<char32_t> chars_;
  std::size_t words_per_char_ = 0;
  std::vector<std::uint32_t> bits_;
};

struct ParametricState {
  std::uint32_t shape = 0;
  std::uint32_t offset = 0;
};

// Dense indexes of (shape, base offset) pairs in order of first appearance.
class ParametricStateIndex {
 public:
  ParametricStateIndex(std::uint32_t num_multistates, std::uint32_t query_len)
      : slots_(std::size_t{num_multistates} * (query_len + 1), kNone), query_len_(query_len) {}

  std::uint32_t get_or_allocate(ParametricState st) {
    // Every failure collapses to one index, whatever its offset.
    if (st.shape == 0) st.offset = 0;
    QUORLIN_ASSERT(st.offset <= query_len_);
    // For example, with length 3, shape 2 at offset 1 lands at slot 2*4+1 = 9.
    const std::size_t at = std::size_t{st.shape} * (query_len_ + 1) + st.offset;
    QUORLIN_ASSERT(at < slots_.size());
    std::uint32_t& slot = slots_[at];
    if (slot == kNone) {
      slot = static_cast<std::uint32_t>(states_.size());
      states_.push_back(st);
    }
    return slot;
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(states_.size()); }
  ParametricState at(std::uint32_t p) const { return states_[p]; }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> slots_;
  std::vector<ParametricState> states_;
  std::uint32_t query_len_;
};

std::uint32_t diameter_of(std::uint8_t max_distance) {
  QUORLIN_ASSERT(max_distance <= 2);
  return 2U * max_distance + 1;
}

}  // namespace

LevenshteinDfaBuilder::LevenshteinDfaBuilder(std::uint8_t max_distance, bool transposition_cost_one)
    : transition_stride_(1U << diameter_of(max_distance)),
      diameter_(diameter_of(max_distance)),
      max_distance_(max_distance),
      transposition_cost_one_(transposition_cost_one) {
  detail::ParametricTables tables =
      detail::compute_parametric_tables(max_distance, transposition_cost_one);
  distance_table_ = std::move(tables.distances);
  transition_table_ = std::move(tables.transitions);
}

const LevenshteinDfaBuilder& LevenshteinDfaBuilder::shared(std::uint8_t max_distance,
                                                           bool transposition_cost_one) {
  QUORLIN_ASSERT(max_distance <= 2);
  // One cell per pair, each initialised on its own so that building one
  // builder never delays users of another.
  struct Cell {
    std::once_flag once;
    std::optional<LevenshteinDfaBuilder> builder;
  };
  // Six cells cover distances 0 to 2, with and without transposition; n = 2 with transposition
  // lands at 5. The static array outlives every caller, so the returned reference stays valid.
  static std::array<Cell, 6> cells;
  Cell& cell = cells[std::size_t{max_distance} * 2 + (transposition_cost_one ? 1 : 0)];
  std::call_once(cell.once, [&] { cell.builder.emplace(max_distance, transposition_cost_one); });
  return *cell.builder;
}

LevenshteinDfa LevenshteinDfaBuilder::build_dfa(std::string_view text) const {
  return build_query_dfa(text, false);
}

LevenshteinDfa LevenshteinDfaBuilder::build_prefix_dfa(std::string_view text) const {
  return build_query_dfa(text, true);
}

LevenshteinDfa LevenshteinDfaBuilder::build_query_dfa(std::string_view text, bool prefix) const {
  const std::vector<char32_t> query = detail::decode_utf8_lossy(text);
  const auto len = static_cast<std::uint32_t>(query.size());
  const std::uint32_t n = max_distance_;
  const Alphabet alphabet(query);

  ParametricStateIndex index(num_multistates(), len);
  index.get_or_allocate({0, 0});  // the sink: index 0, hence DFA state 0
  index.get_or_allocate({1, 0});  // the initial state: index 1
  detail::Utf8DfaBuilder dfa(num_multistates() * (len + 1));

  // `index.size()` is reread on each pass, so states that `successor` allocates are handled later
  // in this same loop, and each index is set exactly once.
  for (std::uint32_t p = 0; p < index.size(); ++p) {
    const ParametricState st = index.at(p);
    const std::uint32_t remaining = len - st.offset;
    // The distance row covers only the last `diameter` offsets; outside it, and for the sink, a
    // state reports n + 1. For example, query "ab" with n = 1: the initial state has 2 remaining,
    // inside the window of 3, and its row entry is 2, so at_least(2).
    const bool in_window = st.shape != 0 && remaining < diameter_;
    const std::uint8_t v = in_window ? distance(st.shape, remaining) : std::uint8_t(n + 1);
    const Distance d = v <= n ? Distance::exact(v) : Distance::at_least(v);

    if (prefix) {
      bool accepts_all = st.shape == 0;
      // A prefix match is final only if no entry for fewer remaining characters is below v. The
      // state then loops to itself on every byte, so any continuation keeps that distance.
      if (in_window && v <= n) {
        accepts_all = true;
        for (std::uint32_t k = 0; k < remaining; ++k) {
          if (distance(st.shape, k) < v) accepts_all = false;
        }
      }
      // The sink takes this path too and absorbs every byte.
      if (accepts_all) {
        dfa.set_state(p, d, p);
        continue;
      }
    }

    const auto successor = [&](std::uint32_t chi) {
      QUORLIN_ASSERT(chi < transition_stride_);
      const ParametricTransition t = transition(st.shape, chi);
      return index.get_or_allocate({t.destination, st.offset + t.shift});
    };
    // chi 0 is the vector of every character absent from the query, so it gives the default
    // successor.
    dfa.set_state(p, d, successor(0));
    for (std::size_t c = 0; c < alphabet.size(); ++c) {
      const std::uint32_t y = successor(alphabet.chi(c, st.offset, diameter_));
      dfa.add_transition(alphabet.character(c), y);
    }
  }
  // Parametric index 1 is the initial state allocated above.
  return std::move(dfa).into_dfa(1);
}

}  // namespace quorlin
