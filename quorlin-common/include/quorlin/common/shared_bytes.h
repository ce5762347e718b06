// SharedBytes: an immutable byte buffer whose storage is shared by reference
// counting. Copying or cutting one adds a reference; no byte is ever copied
// or changed.
//
// Storage owners: a heap vector (from_vec), the static empty sequence
// (empty), data with static storage duration (from_static), or any shared
// owner that keeps a byte range alive (from_owner; the directory layer uses
// it for read-only memory maps). The storage is released with the last
// SharedBytes that refers to it.
// Thread-safety: immutable; the reference count is atomic, so copies may be
// made and dropped on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/common/file_handle.h"

namespace quorlin {

class SharedBytes final : public FileHandle {
 public:
  // Empty, like SharedBytes::empty().
  SharedBytes() = default;

  // Takes ownership of `bytes`; the visible range is the whole vector.
  static SharedBytes from_vec(std::vector<uint8_t> bytes);
  // Length 0; allocates nothing.
  static SharedBytes empty() { return SharedBytes(); }
  // Bytes kept alive by `owner`: `bytes` must lie in storage that `owner`
  // keeps valid and unchanged for as long as the owner lives. The visible
  // range is the whole of `bytes`.
  static SharedBytes from_owner(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes);
  // Bytes of static storage duration (constants); no owner.
  static SharedBytes from_static(std::span<const uint8_t> bytes);

  size_t len() const override { return len_; }
  bool is_empty() const override { return len_ == 0; }
  // The visible bytes; valid while this SharedBytes (or a copy) lives.
  std::span<const uint8_t> as_slice() const { return {data_, len_}; }
  const uint8_t* data() const { return data_; }
  std::vector<uint8_t> to_vec() const { return {data_, data_ + len_}; }

  // Bytes start..end of the visible range, sharing the owner. Constant time.
  // Panics when start > end ("slice index starts at S but ends at E") or end
  // > len ("range end index E out of range for slice of length L").
  SharedBytes slice(size_t start, size_t end) const;
  // (first `mid` bytes, the rest), both sharing the owner. Panics "mid > len".
  std::pair<SharedBytes, SharedBytes> split_at(size_t mid) const;
  // Drops the first `n` bytes in place. Panics "mid > len" when n > len.
  void advance(size_t n);

  // = slice(start, end); never an error.
  [[nodiscard]] IoResult<SharedBytes> read_bytes(size_t start, size_t end) const override;
  // "SharedBytes([b0, ..., b9], len=N)": at most the first 10 bytes.
  std::string debug() const override;

  // Same bytes, wherever they are stored.
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.data_, b.data_, a.len_) == 0);
  }

 private:
  SharedBytes(const uint8_t* data, size_t len, std::shared_ptr<const void> owner)
      : data_(data), len_(len), owner_(std::move(owner)) {}

  static constexpr uint8_t kEmptyBytes[1] = {0};

  const uint8_t* data_ = kEmptyBytes;
  size_t len_ = 0;
  // Null for static storage.
  std::shared_ptr<const void> owner_;
};

inline std::ostream& operator<<(std::ostream& os, const SharedBytes& bytes) { return os << bytes.debug(); }

}  // namespace quorlin
