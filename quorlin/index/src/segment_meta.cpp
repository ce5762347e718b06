/*
 * Builds the per-segment records that an inventory tracks. Each change, such as setting max_doc or
 * recording deletes, creates a fresh record registered with the same inventory instead of editing
 * the existing one. The temp-store flag is held behind a shared pointer, so copies of one record
 * share it. Component file paths come from the id and the delete opstamp.
 */
#include "quorlin/index/segment_meta.h"

#include <fmt/format.h>

#include "quorlin/common/panic.h"

namespace quorlin {

InnerSegmentMeta InnerSegmentMeta::make(SegmentId segment_id, uint32_t max_doc, std::optional<DeleteMeta> deletes,
                                        bool include_temp_doc_store) {
  return InnerSegmentMeta{
      .segment_id = segment_id,
      .max_doc = max_doc,
      .deletes = deletes,
      .include_temp_doc_store = std::make_shared<std::atomic<bool>>(include_temp_doc_store),
  };
}

SegmentMeta SegmentMeta::track(const SegmentMetaInventory& inventory, InnerSegmentMeta inner) {
  return SegmentMeta(inventory.track(std::move(inner)));
}

SegmentMeta SegmentMeta::new_segment(const SegmentMetaInventory& inventory, SegmentId id) {
  // A new segment starts with zero documents, no deletes and the temp store counted among its
  // files.
  return track(inventory, InnerSegmentMeta::make(id, 0, std::nullopt, true));
}

std::optional<Opstamp> SegmentMeta::delete_opstamp() const {
  if (!has_deletes()) return std::nullopt;
  return tracked_->deletes->opstamp;
}

SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  // max_doc may be set once, from 0, and only before any deletes; either violation panics.
  if (this->max_doc() != 0) {
    panic(fmt::format("assertion `left == right` failed\n  left: {}\n right: 0", this->max_doc()));
  }
  QUORLIN_ASSERT_MSG(!has_deletes(), "assertion failed: self.tracked.deletes.is_none()");
  return track(tracked_.inventory(), InnerSegmentMeta::make(id(), max_doc, std::nullopt, true));
}

SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
  // num_deleted_docs may not exceed max_doc. The new record keeps the id and max_doc, and its
  // opstamp changes the Delete file name.
  QUORLIN_ASSERT_MSG(num_deleted_docs <= max_doc(), "There cannot be more deleted docs than there are docs.");
  return track(tracked_.inventory(),
               InnerSegmentMeta::make(id(), max_doc(), DeleteMeta{num_deleted_docs, opstamp}, true));
}

std::string SegmentMeta::relative_path(SegmentComponent component) const {
  return segment_component_path(id(), component, delete_opstamp());
}

std::vector<std::string> SegmentMeta::list_files() const {
  const bool with_temp = include_temp_doc_store();
  std::vector<std::string> files;
  files.reserve(kAllSegmentComponents.size());
  for (const SegmentComponent component : kAllSegmentComponents) {
    // TempStore is listed only while the shared flag is set; every other component is always
    // listed.
    if (component == SegmentComponent::TempStore && !with_temp) continue;
    files.push_back(relative_path(component));
  }
  return files;
}

}  // namespace quorlin
