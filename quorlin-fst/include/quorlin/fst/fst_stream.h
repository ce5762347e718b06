// FstStream: a forward cursor over the keys of an FST in increasing byte
// order, between optional bounds, optionally filtered by an `Automaton`.
// FstStreamBuilder sets the bounds and the automaton, then opens the stream.
//
// The term dictionary's term streamer, the fuzzy query (with its Levenshtein
// automaton) and the segment merger (through `OpUnion`) walk FSTs this way.
// A stream keeps its FST's bytes alive (it holds a copy of the `Fst`), but it
// borrows its automaton, which must outlive it. One thread per stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorlin/fst/automaton.h"
#include "quorlin/fst/fst.h"
#include "quorlin/fst/fst_error.h"
#include "quorlin/fst/fst_node.h"

namespace quorlin {

// One item of a stream. `key` is valid until the next step of the stream
// that produced it.
struct FstEntry {
  std::span<const uint8_t> key;
  uint64_t value;
};

// A source of (key, value) items in strictly increasing key order, each key
// at most once; the union merges such sources.
class KeyValueStream {
 public:
  virtual ~KeyValueStream() = default;
  // The next item, or none once the stream has ended (and on every call
  // after that). Errors end the stream as well.
  [[nodiscard]] virtual FstResult<std::optional<FstEntry>> next() = 0;
};

// A lower or an upper bound of a stream.
struct FstBound {
  enum class Kind : uint8_t { Unbounded, Included, Excluded };
  Kind kind = Kind::Unbounded;
  std::vector<uint8_t> key;

  bool is_empty_key() const { return kind != Kind::Unbounded && key.empty(); }
};

class FstStream;

class FstStreamBuilder {
 public:
  // Over `fst` (copied: cheap), unbounded, with `AlwaysMatch`.
  explicit FstStreamBuilder(Fst fst) : fst_(std::move(fst)) {}

  // Lower bound: keys >= key (ge) or > key (gt). Upper bound: keys <= key
  // (le) or < key (lt). A later call replaces the bound it sets.
  FstStreamBuilder& ge(std::span<const uint8_t> key);
  FstStreamBuilder& gt(std::span<const uint8_t> key);
  FstStreamBuilder& le(std::span<const uint8_t> key);
  FstStreamBuilder& lt(std::span<const uint8_t> key);
  FstStreamBuilder& ge(std::string_view key) { return ge(key_bytes(key)); }
  FstStreamBuilder& gt(std::string_view key) { return gt(key_bytes(key)); }
  FstStreamBuilder& le(std::string_view key) { return le(key_bytes(key)); }
  FstStreamBuilder& lt(std::string_view key) { return lt(key_bytes(key)); }

  // Keys whose walk through `automaton` ends in a matching state. Borrowed:
  // it must outlive the stream.
  FstStreamBuilder& automaton(const Automaton& automaton);

  // Opens the stream, positioned before the first key within the lower
  // bound. Errors: CorruptNode met while walking the lower bound.
  [[nodiscard]] FstResult<FstStream> into_stream() const;

 private:
  Fst fst_;
  FstBound lower_;
  FstBound upper_;
  const Automaton* automaton_ = nullptr;  // null: AlwaysMatch
};

class FstStream final : public KeyValueStream {
 public:
  FstStream(FstStream&&) noexcept = default;
  FstStream& operator=(FstStream&&) noexcept = default;

  // The next key in increasing order with its value; none at the end (and
  // ever after). Errors: CorruptNode, after which the stream has ended.
  [[nodiscard]] FstResult<std::optional<FstEntry>> next() override;

 private:
  friend class FstStreamBuilder;

  struct Frame {
    FstNode node;
    uint32_t next_transition;
    uint64_t output;  // sum of the outputs before this node
    AutomatonState state;
    // The automaton's live bytes of `state`, when fewer than the node's
    // transitions: only those are looked up. Null: every transition is tried.
    const uint8_t* live = nullptr;
    uint16_t live_count = 0;
    uint16_t live_next = 0;  // the first live byte not looked up yet
  };

  FstStream(Fst fst, FstBound upper, const Automaton* automaton);
  FstResult<void> seek_lower(const FstBound& lower);
  void push_frame(const FstNode& node, uint32_t next_transition, uint64_t output, AutomatonState state);
  static uint32_t next_live_transition(Frame& frame);
  template <bool kFiltered>
  FstResult<std::optional<FstEntry>> step();
  bool beyond_upper() const;
  void end() { stack_.clear(); }

  Fst fst_;
  const Automaton* automaton_;
  FstBound upper_;
  std::vector<uint8_t> key_;
  std::optional<uint64_t> empty_output_;  // the empty key, still to be produced
  std::vector<Frame> stack_;
};

}  // namespace quorlin
