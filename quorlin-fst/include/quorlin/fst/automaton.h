// Automaton: the filter that drives an FST stream. The stream keeps one state
// per node on its path and asks the automaton, byte by byte, whether the
// current key is produced and whether its extensions are worth visiting.
//
// The fuzzy term query implements it over its Levenshtein DFA (state 0 is
// that DFA's sink). Implementations are immutable during a stream and may be
// shared by streams on several threads; the operations must be thread-safe
// and cheap, as they run for every byte the stream visits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorlin {

// Wide enough for a DFA state id or a small packed state.
using AutomatonState = uint64_t;

class Automaton {
 public:
  virtual ~Automaton() = default;
  // The state before the first byte.
  virtual AutomatonState start() const = 0;
  // The state after reading `byte` in `state`.
  virtual AutomatonState accept(AutomatonState state, uint8_t byte) const = 0;
  // Whether a key whose walk ends in `state` is produced.
  virtual bool is_match(AutomatonState state) const = 0;
  // False when no key beginning with the bytes read so far can match; the
  // stream then skips every extension.
  virtual bool can_match(AutomatonState state) const = 0;
  // The bytes on which `state` leads to a state that matches or can match,
  // in increasing order, when the automaton knows them and they are few;
  // none otherwise (the default). A stream then looks these bytes up in a
  // node instead of trying each of its transitions, so a byte left out is
  // never read. The span lives as long as the automaton.
  virtual std::optional<std::span<const uint8_t>> live_bytes(AutomatonState /*state*/) const {
    return std::nullopt;
  }
};

// Produces every key. Streams recognise it and skip the calls altogether.
class AlwaysMatch final : public Automaton {
 public:
  AutomatonState start() const override { return 0; }
  AutomatonState accept(AutomatonState, uint8_t) const override { return 0; }
  bool is_match(AutomatonState) const override { return true; }
  bool can_match(AutomatonState) const override { return true; }
};

}  // namespace quorlin
