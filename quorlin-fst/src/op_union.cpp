/*
 * Merges several key-value streams into one stream of distinct keys in increasing byte order, each
 * key carrying the stream index and value from every stream that held it. Each stream has a slot
 * holding a copy of its current entry, and heap_ orders slot numbers with before(). create fills
 * every slot first and fails on the first stream error.
 */
#include "quorlin/fst/op_union.h"

#include <algorithm>

#include "quorlin/common/panic.h"

namespace quorlin {

OpUnion::OpUnion(std::vector<std::unique_ptr<KeyValueStream>> streams) : streams_(std::move(streams)) {
  slots_.resize(streams_.size());
  for (size_t i = 0; i < slots_.size(); ++i) slots_[i].index = i;
  heap_.reserve(streams_.size());
}

FstResult<OpUnion> OpUnion::create(std::vector<std::unique_ptr<KeyValueStream>> streams) {
  for (const auto& stream : streams) QUORLIN_ASSERT(stream != nullptr);
  OpUnion u(std::move(streams));
  for (size_t i = 0; i < u.slots_.size(); ++i) QUORLIN_TRY(u.refill(i));
  return u;
}

// Strict order of the heap: key, then value, then stream index.
bool OpUnion::before(size_t a, size_t b) const {
  const Slot& x = slots_[a];
  const Slot& y = slots_[b];
  const auto order = std::lexicographical_compare_three_way(x.key.begin(), x.key.end(), y.key.begin(), y.key.end());
  if (order != 0) return order < 0;
  if (x.value != y.value) return x.value < y.value;
  return x.index < y.index;
}

void OpUnion::heap_push(size_t slot) {
  heap_.push_back(slot);
  // std heaps keep the largest element on top, so swapping the arguments of before() puts the
  // smallest key at heap_.front().
  std::push_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return before(b, a); });
}

size_t OpUnion::heap_pop() {
  std::pop_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return before(b, a); });
  const size_t slot = heap_.back();
  heap_.pop_back();
  return slot;
}

FstResult<void> OpUnion::refill(size_t slot) {
  const std::optional<FstEntry> item = QUORLIN_TRY(streams_[slot]->next());
  if (!item) return {};  // that stream has ended
  Slot& s = slots_[slot];
  s.key.assign(item->key.begin(), item->key.end());
  s.value = item->value;
  heap_push(slot);
  return {};
}

FstResult<std::optional<UnionEntry>> OpUnion::next() {
  // The slot returned last is refilled only now, so its key stays unchanged while the caller holds
  // that entry.
  if (current_) {
    const size_t slot = *current_;
    current_.reset();
    QUORLIN_TRY(refill(slot));
  }
  if (heap_.empty()) return std::nullopt;
  const size_t top = heap_pop();
  current_ = top;
  outputs_.clear();
  outputs_.push_back({slots_[top].index, slots_[top].value});
  // Equal keys come off the heap in value order, then stream-index order, so outputs_ lists them
  // that way; a stream that has ended is simply not pushed back.
  while (!heap_.empty() && slots_[heap_.front()].key == slots_[top].key) {
    const size_t same = heap_pop();
    outputs_.push_back({slots_[same].index, slots_[same].value});
    QUORLIN_TRY(refill(same));
  }
  return UnionEntry{slots_[top].key, outputs_};
}

}  // namespace quorlin
