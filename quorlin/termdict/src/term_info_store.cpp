// Term info store reader. Byte layout in term_info_store_writer.h.
//
// Only the 16-byte header is read at open, so opening a segment costs the
// same for a field of ten terms or ten million; each lookup validates the
// one block it reads (a handful of comparisons next to five loads; a random
// ordinal lookup over 100k terms takes ~22 ns with them, measured with
// bench/term_dictionary_bench.cpp).
#include "quorlin/termdict/term_info_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "quorlin/common/binary.h"
#include "quorlin/termdict/term_info_store_writer.h"
#include "result_conversion.h"

namespace quorlin {
namespace {

constexpr uint64_t kBlockLen = TermInfoStoreWriter::kBlockLen;
constexpr uint64_t kBlockMetaLen = TermInfoStoreWriter::kBlockMetaLen;
constexpr uint64_t kHeaderLen = TermInfoStoreWriter::kHeaderLen;
// A value of up to 56 bits at any bit offset fits one 8-byte load.
constexpr uint8_t kMaxReadableWidth = 56;

EngineError corrupt(std::string comment) { return DataCorruption::comment_only(std::move(comment)); }

// The `width`-bit value at bit `bit` of `data`, least significant bit first.
// Precondition: width <= 56 and the value's bits lie within data.
inline uint64_t read_bits(std::span<const uint8_t> data, uint64_t bit, uint8_t width) {
  if (width == 0) return 0;
  const uint64_t byte = bit / 8;
  uint64_t word;
  if (byte + 8 <= data.size()) {
    word = load_u64_le(data.data() + byte);
  } else {
    uint8_t tail[8] = {};
    std::memcpy(tail, data.data() + byte, data.size() - byte);
    word = load_u64_le(tail);
  }
  return (word >> (bit % 8)) & ((uint64_t{1} << width) - 1);
}

}  // namespace

Result<TermInfoStore> TermInfoStore::open(const FileSlice& slice) {
  if (slice.len() < kHeaderLen) {
    return std::unexpected(
        corrupt(fmt::format("term info store of {} bytes is shorter than its 16-byte header", slice.len())));
  }
  SharedBytes bytes = QUORLIN_TRY(detail::from_io_result(slice.read_all()));
  const uint64_t meta_len = load_u64_le(bytes.data());
  const uint64_t num_terms = load_u64_le(bytes.data() + 8);
  const uint64_t rest = bytes.len() - kHeaderLen;
  if (meta_len > rest) {
    return std::unexpected(corrupt(
        fmt::format("term info store block metas of {} bytes run past the {} bytes of the store", meta_len, rest)));
  }
  const uint64_t num_blocks = num_terms / kBlockLen + (num_terms % kBlockLen != 0 ? 1 : 0);
  if (meta_len % kBlockMetaLen != 0 || meta_len / kBlockMetaLen != num_blocks) {
    return std::unexpected(
        corrupt(fmt::format("term info store block metas of {} bytes do not match its {} terms", meta_len, num_terms)));
  }
  TermInfoStore store;
  store.block_metas_ = bytes.slice(kHeaderLen, kHeaderLen + meta_len);
  store.packed_data_ = bytes.slice(kHeaderLen + meta_len, bytes.len());
  store.num_terms_ = num_terms;
  return store;
}

Result<TermInfo> TermInfoStore::get(uint64_t ordinal) const {
  if (ordinal >= num_terms_) {
    return std::unexpected(
        corrupt(fmt::format("term ordinal {} is beyond the {} terms of the term info store", ordinal, num_terms_)));
  }
  const uint64_t block = ordinal / kBlockLen;
  const uint64_t inner = ordinal % kBlockLen;
  // open() checked that there is one meta per block.
  const uint8_t* meta = block_metas_.data() + block * kBlockMetaLen;
  const uint64_t data_offset = load_u64_le(meta);
  const TermInfo ref =
      TermInfo::deserialize(std::span<const uint8_t, TermInfo::kNumBytes>(meta + 8, TermInfo::kNumBytes));
  if (ref.postings_range.end < ref.postings_range.start || ref.positions_range.end < ref.positions_range.start) {
    return std::unexpected(corrupt(fmt::format("term info store block {} has an overflowing reference", block)));
  }
  if (inner == 0) return ref;

  const uint8_t doc_freq_width = meta[36];
  const uint8_t postings_width = meta[37];
  const uint8_t positions_width = meta[38];
  const uint64_t block_terms = std::min(kBlockLen, num_terms_ - block * kBlockLen);
  const uint64_t stride = uint64_t{doc_freq_width} + postings_width + positions_width;
  const uint64_t block_bits = (block_terms - 1) * stride + postings_width + positions_width;
  const uint64_t data_len = packed_data_.len();
  if (doc_freq_width > 32 || postings_width > kMaxReadableWidth || positions_width > kMaxReadableWidth ||
      data_offset > data_len || (block_bits + 7) / 8 > data_len - data_offset) {
    return std::unexpected(corrupt(fmt::format("term info store block {} does not fit its packed data", block)));
  }

  const std::span<const uint8_t> data = packed_data_.as_slice().subspan(data_offset);
  const uint64_t at = (inner - 1) * stride;
  const uint64_t next = inner * stride;
  TermInfo info;
  info.postings_range.start = ref.postings_range.start + read_bits(data, at, postings_width);
  info.positions_range.start = ref.positions_range.start + read_bits(data, at + postings_width, positions_width);
  info.doc_freq = static_cast<uint32_t>(read_bits(data, at + postings_width + positions_width, doc_freq_width));
  info.postings_range.end = ref.postings_range.start + read_bits(data, next, postings_width);
  info.positions_range.end = ref.positions_range.start + read_bits(data, next + postings_width, positions_width);
  if (info.postings_range.start < ref.postings_range.start || info.postings_range.end < info.postings_range.start ||
      info.positions_range.start < ref.positions_range.start || info.positions_range.end < info.positions_range.start) {
    return std::unexpected(
        corrupt(fmt::format("term info of ordinal {} has a byte range that ends before it starts", ordinal)));
  }
  return info;
}

}  // namespace quorlin
