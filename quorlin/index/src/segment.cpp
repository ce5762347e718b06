/*
 * Opens a segment's component files for reading or writing through its index's directory, at the
 * path the segment derives for that component.
 */
#include "quorlin/index/segment.h"

namespace quorlin {

OpenReadResult<FileSlice> Segment::open_read(SegmentComponent component) const {
  return index_.directory().open_read(relative_path(component));
}

OpenWriteResult<WriteHandle> Segment::open_write(SegmentComponent component) const {
  return index_.directory().open_write(relative_path(component));
}

}  // namespace quorlin
