// TermDictionaryBuilder: writes the term dictionary of one field, the field's
// sub-file of the segment's ".term" file. The field serializer inserts each
// term's bytes when the term opens and its `TermInfo` when it closes, then
// finishes the builder when the field ends.
//
// Byte layout of the sub-file (integers little-endian; read by
// term_dictionary.h; docs page: docs/formats/term.md):
//   0          the FST (fst_builder.h): term bytes -> term ordinal 0, 1, ...
//   F          S bytes: the term info store (term_info_store_writer.h)
//   F + S      u64 S
//   F + S + 8  u32 fst_version (1)
//   F + S + 12 u32 dictionary_type (1, the FST dictionary); this last word
//              belongs to the outer layer that chooses the dictionary kind
//
// The builder writes to a borrowed `FstSink`, which must outlive it; a
// segment's component writer is adapted to that interface with a forwarding
// write and flush. One thread; move-only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "quorlin/common/error.h"
#include "quorlin/fst/fst_builder.h"
#include "quorlin/fst/fst_sink.h"
#include "quorlin/termdict/term_info.h"
#include "quorlin/termdict/term_info_store_writer.h"

namespace quorlin {

inline constexpr uint32_t kFstVersion = 1;
inline constexpr uint32_t kFstDictionaryType = 1;

class TermDictionaryBuilder {
 public:
  // Writes the FST header (16 bytes) to `sink`. Errors: the sink's.
  [[nodiscard]] static IoResult<TermDictionaryBuilder> create(FstSink& sink);

  TermDictionaryBuilder(TermDictionaryBuilder&&) noexcept = default;
  TermDictionaryBuilder& operator=(TermDictionaryBuilder&&) noexcept = default;

  // Adds the next term with the next ordinal. Errors: a key equal to or
  // smaller than the previous one (kind Other, the FST's text, e.g. "Error
  // inserting duplicate key: b."), which changes nothing; the sink's.
  // Precondition: the previous key got its value (panics otherwise).
  [[nodiscard]] IoResult<void> insert_key(std::span<const uint8_t> key);
  [[nodiscard]] IoResult<void> insert_key(std::string_view key);

  // The `TermInfo` of the key inserted last. Precondition: a key is waiting
  // for its value (panics otherwise); the store writer's preconditions.
  void insert_value(const TermInfo& term_info);

  // Writes the rest of the FST, the term info store, its length, the
  // fst_version and the dictionary_type. Errors: the sink's. Precondition:
  // every key got its value (panics otherwise).
  [[nodiscard]] IoResult<void> finish() &&;
  // The same without the dictionary_type word: the bytes that
  // `TermDictionary::open` reads.
  [[nodiscard]] IoResult<void> finish_without_dictionary_type() &&;

  // Terms inserted so far (the ordinal of the next one).
  uint64_t num_terms() const { return term_ord_; }

 private:
  TermDictionaryBuilder(FstSink& sink, FstBuilder fst_builder) : sink_(&sink), fst_builder_(std::move(fst_builder)) {}

  FstSink* sink_;
  FstBuilder fst_builder_;
  TermInfoStoreWriter term_info_store_writer_;
  uint64_t term_ord_ = 0;
};

}  // namespace quorlin
