// Term dictionary reader. Byte layout in term_dictionary_builder.h.
//
// Opening reads the 12-byte trailer, the FST's header and footer and the
// store's 16-byte header; the FST and the store stay in the shared (usually
// memory-mapped) bytes and are decoded on demand.
#include "quorlin/termdict/term_dictionary.h"

#include <fmt/format.h>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/fst/fst_sink.h"
#include "quorlin/termdict/term_dictionary_builder.h"
#include "result_conversion.h"

namespace quorlin {
namespace {

// Not counting the 4-byte dictionary type word: open_term_dictionary_file strips that word before
// calling open, so this trailer is the last 12 bytes of the slice that open sees.
constexpr size_t kTrailerLen = 12;  // u64 store length, u32 fst_version
constexpr size_t kDictionaryTypeLen = 4;

EngineError corrupt(std::string comment) { return DataCorruption::comment_only(std::move(comment)); }

// Slice read failures stay I/O errors wrapped in an EngineError, unlike the format checks in this
// file, which report DataCorrupted.
Result<SharedBytes> read_bytes(const FileSlice& slice, size_t from, size_t to) {
  return detail::from_io_result(slice.read_bytes(from, to));
}

// The 63 bytes of a dictionary without terms, built on first use.
const SharedBytes& empty_dictionary_bytes() {
  // Never destroyed: threads still running at exit may copy it.
  static const SharedBytes& bytes = *new SharedBytes([] {
    // Built with the real builder, so the empty dictionary always has the layout the builder
    // writes; finish_without_dictionary_type is used because TermDictionary::open expects the
    // bytes without the type word.
    VecFstSink sink;
    auto builder = TermDictionaryBuilder::create(sink);
    // empty() has no error path, so a failure while building panics instead of being returned.
    QUORLIN_ASSERT(builder.has_value());
    QUORLIN_ASSERT(std::move(*builder).finish_without_dictionary_type().has_value());
    return SharedBytes::from_vec(sink.take_bytes());
  }());
  return bytes;
}

}  // namespace

// Checks go from the end of the slice inward. Worked example with the 63-byte empty dictionary:
// body_len is 63 - 12 = 51, the empty store's length is 16, so the FST is bytes 0..35 and the
// store is bytes 35..51.
Result<TermDictionary> TermDictionary::open(const FileSlice& slice) {
  const size_t len = slice.len();
  if (len < kTrailerLen) {
    return std::unexpected(
        corrupt(fmt::format("term dictionary of {} bytes is shorter than its 12-byte trailer", len)));
  }
  const SharedBytes trailer = QUORLIN_TRY(read_bytes(slice, len - kTrailerLen, len));
  const uint64_t store_len = load_u64_le(trailer.data());
  const uint32_t version = load_u32_le(trailer.data() + 8);
  // A wrong version is reported as an I/O error of kind Other, not as DataCorrupted.
  if (version != kFstVersion) {
    return std::unexpected(EngineError(IoError(
        IoErrorKind::Other, fmt::format("Unsuported fst version, expected {}, found {}", kFstVersion, version))));
  }
  const size_t body_len = len - kTrailerLen;
  // The u64 length from the file is compared before it is narrowed to size_t, so the cast below
  // loses nothing and fst_len cannot underflow.
  if (store_len > body_len) {
    return std::unexpected(corrupt(fmt::format(
        "term info store length {} runs past the {} bytes before the term dictionary trailer", store_len, body_len)));
  }
  const size_t fst_len = body_len - static_cast<size_t>(store_len);
  SharedBytes fst_bytes = QUORLIN_TRY(read_bytes(slice, 0, fst_len));
  // A failure to open the FST becomes an InvalidData I/O error; FST errors met later, during
  // walks, go through from_fst_result and become DataCorrupted.
  auto fst = Fst::open(std::move(fst_bytes));
  if (!fst) {
    return std::unexpected(EngineError(
        IoError(IoErrorKind::InvalidData, "Fst data is corrupted: " + FstPackageError(fst.error()).debug())));
  }
  TermInfoStore store = QUORLIN_TRY(TermInfoStore::open(slice.slice(fst_len, body_len)));
  // The builder gives the keys the ordinals 0..key_count-1, so a count mismatch means the FST and
  // the store do not belong together.
  if (store.num_terms() != fst->key_count()) {
    return std::unexpected(corrupt(
        fmt::format("term info store holds {} terms but the FST {} keys", store.num_terms(), fst->key_count())));
  }
  return TermDictionary(std::move(*fst), std::move(store));
}

// The shared static bytes come from the builder itself, so a failed open here would mean the
// builder and the reader disagree; it panics.
TermDictionary TermDictionary::empty() {
  auto dictionary = open(FileSlice(empty_dictionary_bytes()));
  QUORLIN_ASSERT(dictionary.has_value());
  return std::move(*dictionary);
}

// Gives nullopt for an absent key; damaged FST bytes met during the walk become DataCorrupted.
Result<std::optional<uint64_t>> TermDictionary::term_ord(std::span<const uint8_t> key) const {
  return detail::from_fst_result(fst_.get(key));
}

Result<std::optional<uint64_t>> TermDictionary::term_ord(std::string_view key) const {
  return term_ord(key_bytes(key));
}

Result<TermInfo> TermDictionary::term_info_from_ord(uint64_t ordinal) const { return term_info_store_.get(ordinal); }

// An absent key returns nullopt without touching the store; a present key whose ordinal the store
// rejects gives that error.
Result<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> key) const {
  const std::optional<uint64_t> ordinal = QUORLIN_TRY(term_ord(key));
  if (!ordinal) return std::nullopt;
  return QUORLIN_TRY(term_info_from_ord(*ordinal));
}

Result<std::optional<TermInfo>> TermDictionary::get(std::string_view key) const { return get(key_bytes(key)); }

TermStreamerBuilder TermDictionary::range() const { return TermStreamerBuilder(*this); }

// The automaton is borrowed by the builder and must outlive every stream opened from it.
TermStreamerBuilder TermDictionary::search(const Automaton& automaton) const {
  TermStreamerBuilder builder(*this);
  builder.automaton(automaton);
  return builder;
}

Result<TermStreamer> TermDictionary::stream() const { return range().into_stream(); }

// Example: a 67-byte sub-file holds its type word in bytes 63..67, and open then reads the 63-byte
// prefix. A sub-file shorter than 4 bytes gets the same UnexpectedEof kind and text as a short
// read.
Result<TermDictionary> open_term_dictionary_file(const FileSlice& sub_file) {
  const size_t len = sub_file.len();
  if (len < kDictionaryTypeLen) {
    return std::unexpected(EngineError(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
  }
  const SharedBytes type_bytes = QUORLIN_TRY(read_bytes(sub_file, len - kDictionaryTypeLen, len));
  const uint32_t type = load_u32_le(type_bytes.data());
  if (type != kFstDictionaryType) {
    return std::unexpected(
        EngineError(IoError(IoErrorKind::Other, fmt::format("Unsuported dictionary type, expected {}, found {}",
                                                            kFstDictionaryType, type))));
  }
  return TermDictionary::open(sub_file.prefix(len - kDictionaryTypeLen));
}

}  // namespace quorlin
