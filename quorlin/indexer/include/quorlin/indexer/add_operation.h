// AddOperation and AddBatch: what the index writer sends its indexing
// workers over the operation channel, one batch per message.
//
// Plain values, moved from the writer's thread to a worker.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorlin/index/opstamp.h"
#include "quorlin/schema/document/document.h"

namespace quorlin {

struct AddOperation {
  Opstamp opstamp = 0;
  Document document;
};

// The documents of one batch land in one segment, in order. The writer
// sends batches of one operation; workers skip empty batches.
//
// Up to kInlineCapacity operations live inside the batch itself, so queuing
// a document allocates nothing beyond the document; more spill to the heap.
// Move-only; a moved-from batch is empty.
class AddBatch {
 public:
  static constexpr size_t kInlineCapacity = 4;

  AddBatch() = default;
  AddBatch(AddBatch&& other) noexcept { take(other); }
  AddBatch& operator=(AddBatch&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  AddBatch(const AddBatch&) = delete;
  AddBatch& operator=(const AddBatch&) = delete;
  ~AddBatch() { clear(); }

  void push_back(AddOperation operation) {
    if (spilled_.empty()) {
      if (inline_len_ < kInlineCapacity) {
        std::construct_at(inline_slot(inline_len_), std::move(operation));
        ++inline_len_;
        return;
      }
      spilled_.reserve(2 * kInlineCapacity);
      for (AddOperation& held : *this) spilled_.push_back(std::move(held));
      destroy_inline();
    }
    spilled_.push_back(std::move(operation));
  }

  size_t size() const { return spilled_.empty() ? inline_len_ : spilled_.size(); }
  bool empty() const { return size() == 0; }
  // Whether the operations moved to the heap.
  bool spilled() const { return !spilled_.empty(); }

  AddOperation* begin() { return spilled_.empty() ? inline_slot(0) : spilled_.data(); }
  AddOperation* end() { return begin() + size(); }
  const AddOperation* begin() const { return spilled_.empty() ? inline_slot(0) : spilled_.data(); }
  const AddOperation* end() const { return begin() + size(); }
  // Precondition: not empty.
  AddOperation& front() { return *begin(); }
  const AddOperation& front() const { return *begin(); }

 private:
  static_assert(std::is_nothrow_move_constructible_v<AddOperation>);

  AddOperation* inline_slot(size_t i) { return reinterpret_cast<AddOperation*>(storage_) + i; }
  const AddOperation* inline_slot(size_t i) const { return reinterpret_cast<const AddOperation*>(storage_) + i; }
  void destroy_inline() {
    std::destroy_n(inline_slot(0), inline_len_);
    inline_len_ = 0;
  }
  void clear() {
    destroy_inline();
    spilled_.clear();
  }
  // Takes every operation of `other`, which is left empty. Precondition:
  // this batch is empty.
  void take(AddBatch& other) {
    spilled_ = std::exchange(other.spilled_, {});
    for (size_t i = 0; i < other.inline_len_; ++i)
      std::construct_at(inline_slot(i), std::move(*other.inline_slot(i)));
    inline_len_ = std::exchange(other.inline_len_, 0);
    std::destroy_n(other.inline_slot(0), inline_len_);
  }

  alignas(AddOperation) std::byte storage_[kInlineCapacity * sizeof(AddOperation)];
  size_t inline_len_ = 0;
  std::vector<AddOperation> spilled_;
};

// Batches the operation channel holds before add_document blocks.
inline constexpr size_t OPERATION_CHANNEL_CAPACITY = 10'000;

}  // namespace quorlin
