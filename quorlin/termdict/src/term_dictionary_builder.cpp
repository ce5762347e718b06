// Term dictionary writer. Byte layout in term_dictionary_builder.h.
#include "quorlin/termdict/term_dictionary_builder.h"

#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/fst/fst.h"

namespace quorlin {
namespace {

// Sink failures keep their own kind and text; key errors become kind Other.
IoError to_io_error(const FstPackageError& error) {
  // Sink failures keep their own kind and text; other FST errors, such as a key out of order, are
  // converted by convert_fst_error.
  if (const IoError* io = error.io_error()) return *io;
  return convert_fst_error(error);
}

}  // namespace

// FstBuilder::create already writes the FST header to the sink; the sink is then kept as a pointer
// for finish.
IoResult<TermDictionaryBuilder> TermDictionaryBuilder::create(FstSink& sink) {
  auto fst_builder = FstBuilder::create(sink);
  if (!fst_builder) return std::unexpected(to_io_error(fst_builder.error()));
  return TermDictionaryBuilder(sink, std::move(*fst_builder));
}

// The counts match only when every earlier key got its value. term_ord_ grows only after a
// successful insert, so a rejected key leaves the ordinal free for the next one.
IoResult<void> TermDictionaryBuilder::insert_key(std::span<const uint8_t> key) {
  QUORLIN_ASSERT_MSG(term_info_store_writer_.num_terms() == term_ord_,
                     "insert_key called before the previous key got its value");
  auto inserted = fst_builder_.insert(key, term_ord_);
  if (!inserted) return std::unexpected(to_io_error(inserted.error()));
  ++term_ord_;
  return {};
}

IoResult<void> TermDictionaryBuilder::insert_key(std::string_view key) { return insert_key(key_bytes(key)); }

// Exactly one key must be waiting, so the store is one record behind the ordinal count.
void TermDictionaryBuilder::insert_value(const TermInfo& term_info) {
  QUORLIN_ASSERT_MSG(term_info_store_writer_.num_terms() + 1 == term_ord_,
                     "insert_value called without a key waiting for its value");
  term_info_store_writer_.write_term_info(term_info);
}

// Order matters: the FST's remaining bytes go first, so the store starts right after the FST.
// Writing the store's length S last lets the reader find that start at len - 12 - S.
IoResult<void> TermDictionaryBuilder::finish_without_dictionary_type() && {
  QUORLIN_ASSERT_MSG(term_info_store_writer_.num_terms() == term_ord_,
                     "term dictionary finished before the last key got its value");
  if (auto finished = fst_builder_.finish(); !finished) return std::unexpected(to_io_error(finished.error()));
  const uint64_t store_len = QUORLIN_TRY(term_info_store_writer_.serialize(*sink_));
  std::vector<uint8_t> trailer;
  append_u64_le(trailer, store_len);
  append_u32_le(trailer, kFstVersion);
  return sink_->write(trailer);
}

// The type word comes after the 12-byte trailer; open_term_dictionary_file reads it from the end
// and strips it.
IoResult<void> TermDictionaryBuilder::finish() && {
  QUORLIN_TRY(std::move(*this).finish_without_dictionary_type());
  std::vector<uint8_t> type;
  append_u32_le(type, kFstDictionaryType);
  return sink_->write(type);
}

}  // namespace quorlin
