// TermStreamer: a forward cursor over the terms of a `TermDictionary` in
// increasing byte order, each with its ordinal and `TermInfo`.
// TermStreamerBuilder chooses the bounds and the automaton, then opens it.
//
// The fuzzy query walks a field's terms with its Levenshtein automaton; the
// segment merger merges unbounded streams (term_merger.h). A streamer keeps
// its dictionary's bytes alive; the automaton is borrowed. One thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/fst/automaton.h"
#include "quorlin/fst/fst_stream.h"
#include "quorlin/termdict/term_dictionary.h"
#include "quorlin/termdict/term_info.h"

namespace quorlin {

class TermStreamerBuilder {
 public:
  // Every term of `dictionary` (copied: cheap), unfiltered.
  explicit TermStreamerBuilder(TermDictionary dictionary);

  // Lower bound: terms >= key (ge) or > key (gt). Upper bound: terms <= key
  // (le) or < key (lt). A later call replaces the bound it sets.
  // clang-format off
  TermStreamerBuilder& ge(std::span<const uint8_t> key) { fst_stream_builder_.ge(key); return *this; }
  TermStreamerBuilder& gt(std::span<const uint8_t> key) { fst_stream_builder_.gt(key); return *this; }
  TermStreamerBuilder& le(std::span<const uint8_t> key) { fst_stream_builder_.le(key); return *this; }
  TermStreamerBuilder& lt(std::span<const uint8_t> key) { fst_stream_builder_.lt(key); return *this; }
  TermStreamerBuilder& ge(std::string_view key) { return ge(key_bytes(key)); }
  TermStreamerBuilder& gt(std::string_view key) { return gt(key_bytes(key)); }
  TermStreamerBuilder& le(std::string_view key) { return le(key_bytes(key)); }
  TermStreamerBuilder& lt(std::string_view key) { return lt(key_bytes(key)); }
  // clang-format on

  // Only the terms whose walk through `automaton` ends in a matching state.
  // Borrowed: it must outlive the streams opened from this builder.
  TermStreamerBuilder& automaton(const Automaton& automaton);

  // Opens the stream before its first term. Errors: DataCorrupted (a damaged
  // FST node met while seeking the lower bound).
  [[nodiscard]] Result<TermStreamer> into_stream() const;

 private:
  TermDictionary dictionary_;
  FstStreamBuilder fst_stream_builder_;
};

class TermStreamer {
 public:
  TermStreamer(TermStreamer&&) noexcept = default;
  TermStreamer& operator=(TermStreamer&&) noexcept = default;

  // Moves to the next term: true, or false at the end (and on every call
  // after that). Errors: DataCorrupted (a damaged FST node, an ordinal or a
  // store block the dictionary does not hold); the accessors then keep the
  // previous term, and the streamer is not to be advanced again.
  [[nodiscard]] Result<bool> advance();

  // The current term. Before the first advance: the empty key, ordinal 0 and
  // a zero `TermInfo`; after the end: the last term. The key is valid until
  // the next advance.
  std::span<const uint8_t> key() const { return key_; }
  const TermInfo& value() const { return term_info_; }
  uint64_t term_ord() const { return term_ord_; }

 private:
  friend class TermStreamerBuilder;
  friend class FstTermMerger;

  TermStreamer(TermDictionary dictionary, FstStream stream);

  TermDictionary dictionary_;
  FstStream stream_;
  uint64_t term_ord_ = 0;
  std::vector<uint8_t> key_;
  TermInfo term_info_;
};

}  // namespace quorlin
