// InvertedIndexSerializer: writes a segment's inverted index, per field one
// sub-file in each of ".term" (the term dictionary), ".idx" (postings) and
// ".pos" (positions). FieldSerializer writes one field: its terms in
// increasing byte order, each with its documents in increasing doc order.
//
// ".idx" sub-file of a field: u64 little-endian total token count, then the
// postings records of its terms (postings_serializer.h); `TermInfo` postings
// ranges count from the byte after the u64. ".pos" sub-file: the position
// records of its terms (position_serializer.h), empty unless the field
// records positions.
//
// Calling order per field: new_field, then per term new_term, write_doc per
// document, close_term; then close. The segment writer (or the merger) owns
// one InvertedIndexSerializer on its thread; a FieldSerializer borrows it
// and must be closed or dropped before the next new_field, and before the
// InvertedIndexSerializer is moved, closed or dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "quorlin/common/error.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/fst/fst_sink.h"
#include "quorlin/positions/position_serializer.h"
#include "quorlin/postings/postings_serializer.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"
#include "quorlin/termdict/term_dictionary_builder.h"
#include "quorlin/termdict/term_info.h"

namespace quorlin {

namespace detail {

// The term dictionary builder writes through an FstSink; this one forwards to
// a sub-file writer.
class SubFileSink final : public FstSink {
 public:
  explicit SubFileSink(TerminatingWrite& output) : output_(&output) {}
  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes) override { return output_->write_all(bytes); }
  [[nodiscard]] IoResult<void> flush() override { return output_->flush(); }

 private:
  TerminatingWrite* output_;
};

// The term dictionary's sink: the FST builder writes each node on its own,
// a few bytes at a time, and passing each of those writes down the sub-file
// writer's layers cost more than building the node. Collects them and
// passes them on in large writes; `drain` passes on the rest.
class BufferedSubFileSink final : public FstSink {
 public:
  explicit BufferedSubFileSink(TerminatingWrite& output) : output_(&output) {}
  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes) override {
    if (bytes.empty()) return {};  // its data may be null, which memmove must not see
    if (bytes.size() > kCapacity - len_) return write_through(bytes);
    std::ranges::copy(bytes, buffer_.get() + len_);
    len_ += bytes.size();
    return {};
  }
  [[nodiscard]] IoResult<void> flush() override;
  [[nodiscard]] IoResult<void> drain();

 private:
  static constexpr size_t kCapacity = 64 * 1024;

  [[nodiscard]] IoResult<void> write_through(std::span<const uint8_t> bytes);

  TerminatingWrite* output_;
  std::unique_ptr<uint8_t[]> buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kCapacity);
  size_t len_ = 0;
};

}  // namespace detail

class FieldSerializer {
 public:
  FieldSerializer(FieldSerializer&&) noexcept = default;

  // Opens the term `term` (its value bytes, after field id and type code)
  // with `term_doc_freq` documents; `record_term_freq` false writes no
  // frequencies even in a field that has them. Result: the term's ordinal.
  // Errors: the dictionary's error for a term not above the previous one
  // (kind Other), the writer's. Preconditions: the previous term is closed
  // (panics "Called new_term, while the previous term was not closed."); see
  // PostingsSerializer::new_term.
  [[nodiscard]] IoResult<uint64_t> new_term(std::span<const uint8_t> term, uint32_t term_doc_freq,
                                            bool record_term_freq);
  [[nodiscard]] IoResult<uint64_t> new_term(std::string_view term, uint32_t term_doc_freq, bool record_term_freq);

  // Appends a document of the open term: term_freq 0 and no deltas when the
  // term records no frequencies. Precondition: in a field with positions,
  // position_deltas.size() == term_freq (panics).
  void write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas);

  // Writes the open term's postings and positions and records its TermInfo;
  // nothing without an open term. Errors: the writers'.
  [[nodiscard]] IoResult<void> close_term();

  // Closes the open term, flushes the positions and finishes the term
  // dictionary. Errors: the writers'.
  [[nodiscard]] IoResult<void> close() &&;

 private:
  friend class InvertedIndexSerializer;
  FieldSerializer(std::unique_ptr<detail::BufferedSubFileSink> terms_sink, TermDictionaryBuilder builder,
                  PostingsSerializer postings, std::optional<PositionSerializer> positions)
      : terms_sink_(std::move(terms_sink)),
        term_dictionary_builder_(std::move(builder)),
        postings_serializer_(std::move(postings)),
        positions_serializer_(std::move(positions)) {}

  std::unique_ptr<detail::BufferedSubFileSink> terms_sink_;  // the builder keeps its address
  TermDictionaryBuilder term_dictionary_builder_;
  PostingsSerializer postings_serializer_;
  std::optional<PositionSerializer> positions_serializer_;
  bool term_open_ = false;
  TermInfo current_term_info_;
  uint64_t num_terms_ = 0;
};

class InvertedIndexSerializer {
 public:
  // The writers of ".term", ".idx" and ".pos" of one segment, just opened.
  InvertedIndexSerializer(CompositeWrite terms, CompositeWrite postings, CompositeWrite positions, Schema schema)
      : terms_(std::move(terms)),
        postings_(std::move(postings)),
        positions_(std::move(positions)),
        schema_(std::move(schema)) {}
  InvertedIndexSerializer(InvertedIndexSerializer&&) noexcept = default;

  // Begins `field` in the three files and writes its token count. With a
  // fieldnorm reader of the segment, full blocks record BM25 block maxima.
  // Errors: the writers'. Preconditions: the field is in the schema and was
  // not begun before (panic).
  [[nodiscard]] IoResult<FieldSerializer> new_field(Field field, uint64_t total_num_tokens,
                                                    std::optional<FieldNormReader> fieldnorm_reader);

  // Closes ".term", ".idx" and ".pos" in this order. Errors: the first I/O
  // error; the later files are then left unclosed.
  [[nodiscard]] IoResult<void> close() &&;

 private:
  CompositeWrite terms_;
  CompositeWrite postings_;
  CompositeWrite positions_;
  Schema schema_;
};

}  // namespace quorlin
