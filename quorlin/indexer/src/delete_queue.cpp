/*
 * Deletion queue shared by many cursors: push() appends to a pending list, and publish() moves
 * that list into an immutable block, the newest in a chain. A block's next link holds the queue
 * state until a cursor reaches the block's end and publishes. The link then names the new block,
 * so later cursors follow that same block.
 */
#include "quorlin/indexer/delete_queue.h"

#include <utility>

namespace quorlin {

namespace {

constexpr const char* kQueueWriteLockText = "Failed to acquire write lock on delete queue writer";
constexpr const char* kLinkLockText = "Failed to acquire write lock in delete queue";
constexpr const char* kQueueLockText = "The delete queue lock is poisoned";

// A new block's link points back at the queue, so the first cursor to pass it publishes whatever
// is pending then.
std::shared_ptr<const detail::DeleteBlock> make_block(std::vector<DeleteOperation> operations,
                                                      std::shared_ptr<detail::DeleteQueueState> queue) {
  auto block = std::make_shared<detail::DeleteBlock>();
  block->operations = std::move(operations);
  *block->next.write_ignoring_poison() = std::move(queue);
  return block;
}

}  // namespace

DeleteQueue::DeleteQueue() : state_(std::make_shared<detail::DeleteQueueState>()) {}

void DeleteQueue::push(DeleteOperation operation) const {
  state_->inner.write_or_panic(kQueueWriteLockText)->pending.push_back(std::move(operation));
}

// A new cursor starts after the last published block's operations, so it sees only deletions not
// yet published or pushed later. The write path rechecks because another thread may have made a
// block between the two locks.
DeleteCursor DeleteQueue::cursor() const {
  {
    auto inner = state_->inner.read_or_panic(kQueueLockText);
    if (auto last = inner->last_block.lock()) return DeleteCursor(last, last->operations.size());
  }
  auto inner = state_->inner.write_or_panic(kQueueLockText);
  if (auto last = inner->last_block.lock()) return DeleteCursor(last, last->operations.size());
  auto block = make_block({}, state_);
  inner->last_block = block;
  return DeleteCursor(std::move(block), 0);
}

std::shared_ptr<const detail::DeleteBlock> DeleteQueue::publish() const {
  auto inner = state_->inner.write_or_panic(kQueueWriteLockText);
  if (inner->pending.empty()) return nullptr;
  auto block = make_block(std::exchange(inner->pending, {}), state_);
  inner->last_block = block;
  return block;
}

bool DeleteCursor::load_next_block() {
  // Keeps the current block (and so the lock of its link) alive while the
  // cursor moves off it.
  const std::shared_ptr<const detail::DeleteBlock> current = block_;
  std::shared_ptr<const detail::DeleteBlock> next;
  {
    auto link = current->next.read_or_panic(kLinkLockText);
    if (const auto* closed = std::get_if<1>(&*link)) next = *closed;
  }
  // Rechecked under the write lock so that two cursors at the same end publish once and share the
  // block.
  if (!next) {
    auto link = current->next.write_or_panic(kLinkLockText);
    if (const auto* closed = std::get_if<1>(&*link)) {
      next = *closed;
    } else {
      next = DeleteQueue(std::get<0>(*link)).publish();
      if (!next) return false;
      *link = next;
    }
  }
  block_ = std::move(next);
  position_ = 0;
  return true;
}

const DeleteOperation* DeleteCursor::get() {
  // A loop, since the cursor may start on the empty block made by cursor().
  while (position_ >= block_->operations.size()) {
    if (!load_next_block()) return nullptr;
  }
  return &block_->operations[position_];
}

void DeleteCursor::advance() {
  if (get() != nullptr) ++position_;
}

// Operations stamped 3, 5 and 8 with skip_to(5) leave the cursor on 5; past all of them it stops
// at the end.
void DeleteCursor::skip_to(Opstamp opstamp) {
  while (const DeleteOperation* operation = get()) {
    if (operation->opstamp >= opstamp) return;
    ++position_;
  }
}

}  // namespace quorlin
