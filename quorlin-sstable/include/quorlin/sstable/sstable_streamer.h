// SSTableStreamer: walks the keys of an opened sorted-string table in order
// over a key range, with each key's value and ordinal (its position in the
// whole table). Built by SSTableStreamerBuilder from an SSTableDictionary.
//
// A stream reads the byte range of the blocks between its first and last
// block once, when it is created, and owns those bytes; the dictionary may be
// dropped while a stream lives. One thread per stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/sstable/delta_reader.h"
#include "quorlin/sstable/sstable_index.h"

namespace quorlin {

struct KeyBound {
  enum class Kind : uint8_t { Unbounded, Included, Excluded };
  Kind kind = Kind::Unbounded;
  std::vector<uint8_t> key;

  static KeyBound unbounded() { return {}; }
  static KeyBound included(std::span<const uint8_t> key) { return {Kind::Included, {key.begin(), key.end()}}; }
  static KeyBound excluded(std::span<const uint8_t> key) { return {Kind::Excluded, {key.begin(), key.end()}}; }
  bool is_bounded() const { return kind != Kind::Unbounded; }
};

namespace detail {

// An opened table: the data section (blocks and end marker), the index and
// the key count. Shared by the dictionary and its builders.
struct SSTableParts {
  FileSlice data;
  SSTableIndex index;
  uint64_t num_terms = 0;
};

// Opens a table: see SSTableDictionary::open.
[[nodiscard]] IoResult<std::shared_ptr<const SSTableParts>> open_sstable(const FileSlice& table);

// The bytes a stream reads and the ordinal of the key before its first key
// (none: the first key has ordinal 0).
struct StreamSource {
  SharedBytes bytes;
  std::optional<uint64_t> ordinal_before;
};
// Where a stream over [lower, upper] (and at most `limit` blocks' worth of
// keys) starts and ends. Errors: reads of the data, block addresses outside
// it.
[[nodiscard]] IoResult<StreamSource> plan_stream(const SSTableParts& parts, const KeyBound& lower,
                                                 const KeyBound& upper, std::optional<uint64_t> limit);
// The bytes of the block holding ordinal `ord` with the ordinal before its
// first key. Errors: as plan_stream, and a damaged index.
[[nodiscard]] IoResult<StreamSource> block_of_ordinal(const SSTableParts& parts, uint64_t ord);

bool key_less(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace detail

template <class ValueReader>
class SSTableStreamer {
 public:
  using Value = typename ValueReader::Value;

  SSTableStreamer(detail::StreamSource source, KeyBound lower, KeyBound upper)
      : ordinal_before_(source.ordinal_before),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        delta_(std::move(source.bytes)) {}

  // Moves to the next key of the range. False once the range is exhausted,
  // and from then on. Errors: a block that does not read or decode; the
  // stream then stays ended.
  [[nodiscard]] IoResult<bool> advance() {
    while (!done_) {
      auto more = delta_.advance();
      if (!more || !*more) {
        done_ = true;
        if (!more) return std::unexpected(std::move(more).error());
        return false;
      }
      if (delta_.common_prefix_len() > key_.size()) {
        done_ = true;
        return std::unexpected(detail::sstable_corruption_error());
      }
      key_.resize(delta_.common_prefix_len());
      const std::span<const uint8_t> suffix = delta_.suffix();
      key_.insert(key_.end(), suffix.begin(), suffix.end());
      ordinal_before_ = ordinal_before_ ? *ordinal_before_ + 1 : 0;
      if (lower_.is_bounded()) {
        const bool below = lower_.kind == KeyBound::Kind::Included ? detail::key_less(key_, lower_.key)
                                                                    : !detail::key_less(lower_.key, key_);
        if (below) continue;
        lower_ = KeyBound::unbounded();
      }
      if (upper_.is_bounded()) {
        const bool above = upper_.kind == KeyBound::Kind::Included ? detail::key_less(upper_.key, key_)
                                                                    : !detail::key_less(key_, upper_.key);
        if (above) {
          done_ = true;
          return false;
        }
      }
      return true;
    }
    return false;
  }

  // The current key; valid until the next advance.
  std::span<const uint8_t> key() const { return key_; }
  Value value() const { return delta_.value(); }
  // The current key's ordinal in the whole table.
  uint64_t term_ord() const { return ordinal_before_.value_or(0); }

 private:
  std::optional<uint64_t> ordinal_before_;
  KeyBound lower_;
  KeyBound upper_;
  DeltaReader<ValueReader> delta_;
  std::vector<uint8_t> key_;
  bool done_ = false;
};

template <class ValueReader>
class SSTableStreamerBuilder {
 public:
  explicit SSTableStreamerBuilder(std::shared_ptr<const detail::SSTableParts> parts) : parts_(std::move(parts)) {}

  // Keys >= key, > key, <= key, < key.
  SSTableStreamerBuilder& ge(std::span<const uint8_t> key) { return set(lower_, KeyBound::included(key)); }
  SSTableStreamerBuilder& gt(std::span<const uint8_t> key) { return set(lower_, KeyBound::excluded(key)); }
  SSTableStreamerBuilder& le(std::span<const uint8_t> key) { return set(upper_, KeyBound::included(key)); }
  SSTableStreamerBuilder& lt(std::span<const uint8_t> key) { return set(upper_, KeyBound::excluded(key)); }
  // Reads no further than the block holding the n-th key after the lower
  // block; a hint that bounds the bytes read, not the keys yielded.
  SSTableStreamerBuilder& limit(uint64_t n) {
    limit_ = n;
    return *this;
  }

  // Reads the range's blocks. Errors: the read's, block addresses outside
  // the data, a damaged index.
  [[nodiscard]] IoResult<SSTableStreamer<ValueReader>> into_stream() const {
    detail::StreamSource source = QUORLIN_TRY(detail::plan_stream(*parts_, lower_, upper_, limit_));
    return SSTableStreamer<ValueReader>(std::move(source), lower_, upper_);
  }

 private:
  SSTableStreamerBuilder& set(KeyBound& bound, KeyBound value) {
    bound = std::move(value);
    return *this;
  }

  std::shared_ptr<const detail::SSTableParts> parts_;
  KeyBound lower_;
  KeyBound upper_;
  std::optional<uint64_t> limit_;
};

}  // namespace quorlin
