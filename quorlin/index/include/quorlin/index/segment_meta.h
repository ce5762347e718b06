// SegmentMeta: one committed or in-progress segment's record (id, document
// count, deletions), as a shared handle tracked in the index's inventory of
// segment metas.
//
// While any handle on a record lives, the garbage collector keeps every file
// the record names (list_files). Records are immutable apart from the
// include_temp_doc_store flag; changing max_doc or deletes registers a new
// record in the same inventory (with_max_doc, with_delete_meta). Several
// records may stand for one segment at once (each load of "meta.json" makes
// new ones); the segment lives while any of them does.
//
// Thread-safety: handles may be copied, read and dropped on any thread; the
// flag is atomic (the garbage collector reads it while the indexing worker
// clears it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorlin/index/inventory.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment_component.h"
#include "quorlin/index/segment_id.h"

namespace quorlin {

// The deletions applied to a segment.
struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  Opstamp opstamp = 0;  // deletions applied up to here; part of the ".del" file name
  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
};

// The tracked value. Copies share the flag.
struct InnerSegmentMeta {
  SegmentId segment_id;
  // Documents written to the segment, deleted ones included; ids are 0 to
  // max_doc - 1.
  uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;  // none: no document is deleted
  // Not stored in "meta.json". While set, the segment's ".store.temp" counts
  // as a living file. Never null.
  std::shared_ptr<std::atomic<bool>> include_temp_doc_store;

  // A record with a flag of its own.
  static InnerSegmentMeta make(SegmentId segment_id, uint32_t max_doc, std::optional<DeleteMeta> deletes,
                               bool include_temp_doc_store);

  // Compares what "meta.json" stores; the flag is not part of it.
  friend bool operator==(const InnerSegmentMeta& a, const InnerSegmentMeta& b) {
    return a.segment_id == b.segment_id && a.max_doc == b.max_doc && a.deletes == b.deletes;
  }
};

using SegmentMetaInventory = Inventory<InnerSegmentMeta>;

class SegmentMeta {
 public:
  // Registers `inner` in `inventory`.
  static SegmentMeta track(const SegmentMetaInventory& inventory, InnerSegmentMeta inner);
  // A new segment being written: max_doc 0, no deletes, the flag set (so a
  // ".store.temp" of the segment is not collected while it is written).
  static SegmentMeta new_segment(const SegmentMetaInventory& inventory, SegmentId id);

  explicit SegmentMeta(TrackedObject<InnerSegmentMeta> tracked) : tracked_(std::move(tracked)) {}

  const SegmentId& id() const { return tracked_->segment_id; }
  uint32_t max_doc() const { return tracked_->max_doc; }
  const std::optional<DeleteMeta>& deletes() const { return tracked_->deletes; }
  bool has_deletes() const { return tracked_->deletes.has_value(); }
  // 0 without deletes.
  uint32_t num_deleted_docs() const { return has_deletes() ? tracked_->deletes->num_deleted_docs : 0; }
  uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  std::optional<Opstamp> delete_opstamp() const;

  bool include_temp_doc_store() const { return tracked_->include_temp_doc_store->load(std::memory_order_acquire); }
  // Clears the flag; called on a finished segment before it is handed to the
  // segment updater.
  void untrack_temp_docstore() const { tracked_->include_temp_doc_store->store(false, std::memory_order_release); }

  // A new record {same id, max_doc, no deletes, a new flag set} in the same
  // inventory, for a segment just written or merged. Preconditions (panic):
  // the current max_doc is 0 (an equality assertion of max_doc with 0) and
  // there are no deletes ("assertion failed: self.tracked.deletes.is_none()").
  SegmentMeta with_max_doc(uint32_t max_doc) const;
  // A new record {same id and max_doc, the given deletes, a new flag set} in
  // the same inventory. Precondition (panic): num_deleted_docs <= max_doc,
  // "There cannot be more deleted docs than there are docs.".
  SegmentMeta with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const;

  // The relative path of one component; Delete uses delete_opstamp() or 0.
  std::string relative_path(SegmentComponent component) const;
  // The names of all components, in component order; ".store.temp" only
  // while include_temp_doc_store is set. Does not look at which files exist.
  std::vector<std::string> list_files() const;

  const InnerSegmentMeta& inner() const { return *tracked_; }
  const TrackedObject<InnerSegmentMeta>& tracked() const { return tracked_; }

 private:
  TrackedObject<InnerSegmentMeta> tracked_;
};

inline std::string segment_component_path(const SegmentMeta& meta, SegmentComponent component) {
  return meta.relative_path(component);
}

}  // namespace quorlin
