/*
 * A byte range (data_, len_) that shares ownership of its storage through owner_. Slices, splits
 * and advances are therefore cheap views that keep the storage alive. from_static attaches no
 * owner, so those bytes must outlive every view. Bounds errors panic in slice and assert
 * elsewhere.
 */
#include "quorlin/common/shared_bytes.h"

#include <algorithm>

#include <fmt/format.h>

#include "quorlin/common/panic.h"

namespace quorlin {

SharedBytes SharedBytes::from_vec(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return SharedBytes();
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const uint8_t* data = owner->data();
  const size_t len = owner->size();
  return SharedBytes(data, len, std::move(owner));
}

SharedBytes SharedBytes::from_owner(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes) {
  // An empty span still keeps the given owner, pointing at kEmptyBytes instead of the span's data.
  if (bytes.empty()) return SharedBytes(kEmptyBytes, 0, std::move(owner));
  return SharedBytes(bytes.data(), bytes.size(), std::move(owner));
}

SharedBytes SharedBytes::from_static(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return SharedBytes();
  return SharedBytes(bytes.data(), bytes.size(), nullptr);
}

SharedBytes SharedBytes::slice(size_t start, size_t end) const {
  if (start > end) panic(fmt::format("slice index starts at {} but ends at {}", start, end));
  if (end > len_) panic(fmt::format("range end index {} out of range for slice of length {}", end, len_));
  // The result shares owner_; slice(2, 2) gives an empty view at offset 2.
  return SharedBytes(data_ + start, end - start, owner_);
}

std::pair<SharedBytes, SharedBytes> SharedBytes::split_at(size_t mid) const {
  QUORLIN_ASSERT_MSG(mid <= len_, "mid > len");
  return {SharedBytes(data_, mid, owner_), SharedBytes(data_ + mid, len_ - mid, owner_)};
}

void SharedBytes::advance(size_t n) {
  QUORLIN_ASSERT_MSG(n <= len_, "mid > len");
  data_ += n;
  len_ -= n;
}

IoResult<SharedBytes> SharedBytes::read_bytes(size_t start, size_t end) const { return slice(start, end); }

std::string SharedBytes::debug() const {
  // Only the first ten bytes are listed, while len shows the full size.
  const size_t shown = std::min<size_t>(len_, 10);
  return fmt::format("SharedBytes([{}], len={})", fmt::join(data_, data_ + shown, ", "), len_);
}

}  // namespace quorlin
