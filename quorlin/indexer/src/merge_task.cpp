// The merge task: runs on a merge thread, holding no lock while it reads
// the old segments and writes the new one, and works on its own copies of
// the entries. Only the end of the merge touches the registers, on the
// task thread (SegmentUpdater::end_merge).
#include "quorlin/index/segment.h"
#include "quorlin/indexer/merger.h"
#include "quorlin/indexer/segment_serializer.h"
#include "quorlin/indexer/segment_updater.h"

namespace quorlin {

Result<std::optional<SegmentMeta>> SegmentUpdater::merge_task(const SegmentUpdater& updater,
                                                              std::vector<SegmentEntry> entries,
                                                              MergeOperation operation) {
  uint64_t total_alive = 0;
  for (const SegmentEntry& entry : entries) total_alive += entry.meta.num_docs();
  // Nothing alive: no segment and no file; the end of the merge still
  // removes the merged segments.
  if (total_alive == 0) return updater.end_merge(std::move(operation), std::nullopt);

  // A dropped writer would throw the merged segment away: stop before the
  // long steps rather than write it.
  const EngineError killed_error = EngineError::system_error(kSegmentUpdaterKilledText);
  if (updater.is_killed()) return std::unexpected(killed_error);
  const Index& index = updater.index();
  const Segment new_segment = index.new_segment();
  for (SegmentEntry& entry : entries) {
    QUORLIN_TRY(advance_segment_deletes(updater.deletes(), index.segment(entry.meta), entry, operation.target_opstamp()));
  }
  DeleteCursor delete_cursor = entries.front().delete_cursor;
  std::vector<Segment> segments;
  segments.reserve(entries.size());
  for (const SegmentEntry& entry : entries) segments.push_back(index.segment(entry.meta));

  uint32_t num_docs = 0;
  {
    Merger merger = QUORLIN_TRY(Merger::open(index.settings(), index.schema(), segments));
    if (updater.is_killed()) return std::unexpected(killed_error);
    SegmentSerializer serializer = QUORLIN_TRY(SegmentSerializer::open(new_segment, true));
    num_docs = QUORLIN_TRY(std::move(merger).write(std::move(serializer)));
  }

  const SegmentMeta meta = SegmentMeta::track(
      index.inventory(), InnerSegmentMeta::make(new_segment.id(), num_docs, std::nullopt, true));
  SegmentEntry merged{meta, std::move(delete_cursor), std::nullopt};
  // The merged segments' metas (and above, their readers) go before the end
  // of the merge collects files: held here, they would keep their files
  // until the next commit.
  segments.clear();
  entries.clear();
  return updater.end_merge(std::move(operation), std::move(merged));
}

}  // namespace quorlin
