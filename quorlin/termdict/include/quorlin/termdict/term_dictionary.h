// TermDictionary: the reader of one field's term dictionary: the sorted set
// of the field's term bytes, each with its ordinal (its rank in byte order)
// and, through the ordinal, its `TermInfo`. Byte layout in
// term_dictionary_builder.h; docs page: docs/formats/term.md.
//
// Inverted index readers open one per field and segment and share it; the
// fuzzy query streams it through its automaton; the segment merger merges
// the streams of several segments (term_merger.h).
//
// The bytes are untrusted. Opening checks the trailer, the FST's header and
// footer and the term info store's header; damage found later (a node
// outside the FST, an ordinal or a block the store does not hold) is
// reported by the lookup or stream that meets it, as `DataCorrupted`.
// Immutable after open; cheap to copy (shared bytes); any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/fst/automaton.h"
#include "quorlin/fst/fst.h"
#include "quorlin/termdict/term_info.h"
#include "quorlin/termdict/term_info_store.h"

namespace quorlin {

class TermStreamer;
class TermStreamerBuilder;

class TermDictionary {
 public:
  // Opens the dictionary proper (the sub-file without its last 4 bytes, the
  // dictionary_type). Errors:
  //   - fewer than 12 bytes, a store length past the bytes before the
  //     trailer, a store shorter than its header or whose terms differ from
  //     the FST's key count: DataCorrupted;
  //   - fst_version other than 1: Io, kind Other, "Unsuported fst version,
  //     expected 1, found <v>";
  //   - an FST that fails its open checks: Io, kind InvalidData, "Fst data is
  //     corrupted: Fst(<the FST error's text>)";
  //   - read errors of the slice: Io, unchanged.
  [[nodiscard]] static Result<TermDictionary> open(const FileSlice& slice);

  // The dictionary with no term, over bytes built once per process.
  static TermDictionary empty();

  uint64_t num_terms() const { return term_info_store_.num_terms(); }

  // The ordinal of `key`, or none when it is not a term. Errors:
  // DataCorrupted (a damaged FST node).
  [[nodiscard]] Result<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const;
  [[nodiscard]] Result<std::optional<uint64_t>> term_ord(std::string_view key) const;

  // The `TermInfo` of term `ordinal`. Errors: DataCorrupted (an ordinal not
  // below num_terms(), a damaged store block).
  [[nodiscard]] Result<TermInfo> term_info_from_ord(uint64_t ordinal) const;

  // term_ord then term_info_from_ord; none when `key` is not a term.
  [[nodiscard]] Result<std::optional<TermInfo>> get(std::span<const uint8_t> key) const;
  [[nodiscard]] Result<std::optional<TermInfo>> get(std::string_view key) const;

  // A stream builder over every term; set bounds with ge, gt, le, lt.
  TermStreamerBuilder range() const;
  // A stream builder over the terms that `automaton` matches. The automaton
  // is borrowed and must outlive every stream opened from the builder.
  TermStreamerBuilder search(const Automaton& automaton) const;
  // range().into_stream(): every term in order.
  [[nodiscard]] Result<TermStreamer> stream() const;

  const Fst& fst() const { return fst_; }
  const TermInfoStore& term_info_store() const { return term_info_store_; }

 private:
  TermDictionary(Fst fst, TermInfoStore store) : fst_(std::move(fst)), term_info_store_(std::move(store)) {}

  Fst fst_;
  TermInfoStore term_info_store_;
};

// Opens a field's whole ".term" sub-file: checks its last 4 bytes, the
// dictionary_type, then opens the bytes before them with
// `TermDictionary::open`. Errors: fewer than 4 bytes: Io, kind
// UnexpectedEof, "failed to fill whole buffer"; a type other than 1: Io, kind
// Other, "Unsuported dictionary type, expected 1, found <t>"; then those of
// `TermDictionary::open`.
[[nodiscard]] Result<TermDictionary> open_term_dictionary_file(const FileSlice& sub_file);

}  // namespace quorlin

#include "quorlin/termdict/term_streamer.h"
