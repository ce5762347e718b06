// DeleteQueue and DeleteCursor: the pending deletions of an index writer,
// read by many consumers (each indexing worker, each segment the segment
// updater knows) at their own pace.
//
// The writer pushes DeleteOperations; nothing is deleted then. Pushed
// operations wait in the queue's pending list until some cursor reaches the
// end of the newest published block: that cursor freezes the whole pending
// list into a new immutable DeleteBlock linked after the old one. Cursors
// walk blocks without locks; a block is freed once no cursor and no earlier
// block refers to it (the queue keeps only a weak reference to the newest).
//
// A deletion removes only documents added with a smaller opstamp.
//
// Thread-safety: DeleteQueue is a cheap shared handle, usable from any
// thread (push takes the queue's write lock). A DeleteCursor is a value:
// copies are independent, and each copy is used by one thread at a time.
// Lock order where two are held: a block's link lock, then the queue's lock.
#pragma once

#include <cstddef>
#include <memory>
#include <variant>
#include <vector>

#include "quorlin/common/mutex.h"
#include "quorlin/index/opstamp.h"

namespace quorlin {

// What a deletion removes: the documents it matches in a segment. The
// search engine supplies the implementation (the weight of a term query,
// scoring off); the queue only carries it. Immutable, shared between threads.
class DeleteTarget {
 public:
  virtual ~DeleteTarget() = default;
};

struct DeleteOperation {
  Opstamp opstamp = 0;
  std::shared_ptr<const DeleteTarget> target;  // may be null in tests
};

class DeleteQueue;

namespace detail {

struct DeleteBlock;

// The link after a block: open (the queue to publish from) or closed (the
// next block).
using DeleteLink = std::variant<std::shared_ptr<struct DeleteQueueState>, std::shared_ptr<const DeleteBlock>>;

struct DeleteBlock {
  std::vector<DeleteOperation> operations;  // immutable once published
  mutable RwLock<DeleteLink> next;
};

struct DeleteQueueState {
  struct Inner {
    std::vector<DeleteOperation> pending;  // pushed since the last publication, in push order
    std::weak_ptr<const DeleteBlock> last_block;
  };
  RwLock<Inner> inner;
};

}  // namespace detail

class DeleteCursor {
 public:
  // The operation at the cursor, or null at the end of the queue. At the end
  // of its block the cursor first moves to the next block, publishing the
  // queue's pending operations if nobody has yet; with none pending it stays,
  // so a later call sees operations pushed meanwhile. The pointer lives as
  // long as this cursor stays on its block (until the next get/advance).
  const DeleteOperation* get();
  // Moves past the operation at the cursor, if any.
  void advance();
  // Advances while the operation at the cursor has an opstamp below `opstamp`.
  void skip_to(Opstamp opstamp);

 private:
  friend class DeleteQueue;
  DeleteCursor(std::shared_ptr<const detail::DeleteBlock> block, size_t position)
      : block_(std::move(block)), position_(position) {}
  // Moves to the next block; false when none can be had.
  bool load_next_block();

  std::shared_ptr<const detail::DeleteBlock> block_;  // never null
  size_t position_;
};

class DeleteQueue {
 public:
  // An empty queue: nothing pending, no block published.
  DeleteQueue();

  // Appends `operation` to the pending list. The caller takes its opstamp
  // just before, so pending opstamps increase. A poisoned lock stops the
  // thread with "Failed to acquire write lock on delete queue writer".
  void push(DeleteOperation operation) const;
  // A cursor after every operation published so far: it sees only later
  // publications (operations still pending are among them).
  DeleteCursor cursor() const;

 private:
  friend class DeleteCursor;
  explicit DeleteQueue(std::shared_ptr<detail::DeleteQueueState> state) : state_(std::move(state)) {}
  // Freezes the pending list into a new last block; null when nothing is pending.
  std::shared_ptr<const detail::DeleteBlock> publish() const;

  std::shared_ptr<detail::DeleteQueueState> state_;  // never null
};

}  // namespace quorlin
