/*
 * Opens one field at a time across the terms, postings and positions sub-files and returns a
 * FieldSerializer for it. That serializer writes each term's postings and positions, then records
 * the term's byte ranges as its value in the term dictionary. Per term the order is new_term, then
 * write_doc for each doc, then close_term. Closing the field closes any open term, flushes
 * positions, finishes the dictionary and drains the buffered terms sink. BufferedSubFileSink sits
 * in front of the terms sub-file and batches small writes.
 */
#include "quorlin/postings/inverted_index_serializer.h"

#include <array>
#include <utility>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {

IoResult<FieldSerializer> InvertedIndexSerializer::new_field(Field field, uint64_t total_num_tokens,
                                                             std::optional<FieldNormReader> fieldnorm_reader) {
  const FieldEntry& entry = schema_.get_field_entry(field);
  TerminatingWrite& terms_out = terms_.begin_field(field.field_id());
  TerminatingWrite& postings_out = postings_.begin_field(field.field_id());
  TerminatingWrite& positions_out = positions_.begin_field(field.field_id());

  // Each field's postings begin with its total token count as 8 little-endian bytes, ahead of any
  // term.
  std::array<uint8_t, 8> token_count;
  store_u64_le(token_count.data(), total_num_tokens);
  QUORLIN_TRY(postings_out.write_all(token_count));

  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  // A field type without text indexing options is written as Basic: docs only, with no frequencies
  // or positions.
  const IndexRecordOption mode = indexing ? indexing->record : IndexRecordOption::Basic;

  // The sink lives on the heap, so its address stays the same when the unique_ptr moves into the
  // FieldSerializer together with the builder created on it.
  auto terms_sink = std::make_unique<detail::BufferedSubFileSink>(terms_out);
  TermDictionaryBuilder builder = QUORLIN_TRY(TermDictionaryBuilder::create(*terms_sink));

  float average_fieldnorm = 0.0f;
  // This is the average tokens per doc: for example, 1000 tokens over 250 docs gives 4.0. It stays
  // 0 when no fieldnorm reader is given.
  if (fieldnorm_reader) {
    average_fieldnorm = static_cast<float>(total_num_tokens) / static_cast<float>(fieldnorm_reader->num_docs());
  }
  PostingsSerializer postings(postings_out, mode, std::move(fieldnorm_reader), average_fieldnorm);
  std::optional<PositionSerializer> positions;
  // Only fields recording positions get a positions serializer. For other fields the positions
  // sub-file is opened, but nothing is written to it here.
  if (mode == IndexRecordOption::WithFreqsAndPositions) positions.emplace(positions_out);
  return FieldSerializer(std::move(terms_sink), std::move(builder), std::move(postings), std::move(positions));
}

// Closes terms, then postings, then positions, in that order. The first failure returns at once
// and the later sub-files are not closed.
IoResult<void> InvertedIndexSerializer::close() && {
  QUORLIN_TRY(std::move(terms_).close());
  QUORLIN_TRY(std::move(postings_).close());
  return std::move(positions_).close();
}

namespace detail {

// Drains what is already buffered first, so bytes keep their order. A chunk at least kCapacity
// long goes straight to the output; a shorter one becomes the whole new buffer content.
IoResult<void> BufferedSubFileSink::write_through(std::span<const uint8_t> bytes) {
  QUORLIN_TRY(drain());
  if (bytes.size() >= kCapacity) return output_->write_all(bytes);
  std::ranges::copy(bytes, buffer_.get());
  len_ = bytes.size();
  return {};
}

IoResult<void> BufferedSubFileSink::drain() {
  // len_ is set to zero before the write is attempted, whatever the write returns.
  const size_t len = std::exchange(len_, 0);
  return output_->write_all(std::span<const uint8_t>(buffer_.get(), len));
}

IoResult<void> BufferedSubFileSink::flush() {
  QUORLIN_TRY(drain());
  return output_->flush();
}

}  // namespace detail

IoResult<uint64_t> FieldSerializer::new_term(std::string_view term, uint32_t term_doc_freq, bool record_term_freq) {
  return new_term(std::span(reinterpret_cast<const uint8_t*>(term.data()), term.size()), term_doc_freq,
                  record_term_freq);
}

IoResult<uint64_t> FieldSerializer::new_term(std::span<const uint8_t> term, uint32_t term_doc_freq,
                                             bool record_term_freq) {
  // Terms must be strictly nested: each new_term needs a close_term before the next one.
  QUORLIN_ASSERT_MSG(!term_open_, "Called new_term, while the previous term was not closed.");
  term_open_ = true;
  const uint64_t positions_start = positions_serializer_ ? positions_serializer_->written_bytes() : 0;
  // Both ranges start empty at the current write offsets. close_term fills in their ends, and
  // doc_freq counts up from 0 in write_doc.
  current_term_info_ = TermInfo{0, {postings_serializer_.written_bytes(), postings_serializer_.written_bytes()},
                                {positions_start, positions_start}};
  QUORLIN_TRY(term_dictionary_builder_.insert_key(term));
  // The returned ordinal is 0 for the field's first term and grows by one per new_term.
  const uint64_t term_ord = num_terms_++;
  postings_serializer_.new_term(term_doc_freq, record_term_freq);
  return term_ord;
}

void FieldSerializer::write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas) {
  ++current_term_info_.doc_freq;
  postings_serializer_.write_doc(doc, term_freq);
  if (positions_serializer_) {
    // Positions take one delta per occurrence, so a doc with term frequency 3 must pass exactly 3
    // deltas.
    QUORLIN_ASSERT(term_freq == position_deltas.size());
    positions_serializer_->write_position_deltas(position_deltas);
  }
}

IoResult<void> FieldSerializer::close_term() {
  // Closing with no open term does nothing, which lets close() call this unconditionally.
  if (!term_open_) return {};
  // The postings tail, skip data and packed blocks reach the output only in this call, so the
  // range end is read afterwards.
  QUORLIN_TRY(postings_serializer_.close_term());
  current_term_info_.postings_range.end = postings_serializer_.written_bytes();
  if (positions_serializer_) {
    QUORLIN_TRY(positions_serializer_->close_term());
    current_term_info_.positions_range.end = positions_serializer_->written_bytes();
  }
  // The dictionary key was inserted in new_term. Its value goes in only here, once both ranges are
  // complete.
  term_dictionary_builder_.insert_value(current_term_info_);
  term_open_ = false;
  return {};
}

IoResult<void> FieldSerializer::close() && {
  QUORLIN_TRY(close_term());
  if (positions_serializer_) QUORLIN_TRY(positions_serializer_->flush());
  QUORLIN_TRY(std::move(term_dictionary_builder_).finish());
  // Moves the buffered bytes into the terms sub-file without flushing that sub-file.
  return terms_sink_->drain();
}

}  // namespace quorlin
