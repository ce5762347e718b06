// Segment: one segment of an index, the unit through which its component
// files are opened: a copy of the Index together with one SegmentMeta.
//
// Made by Index::new_segment when an indexing worker or a merge starts a
// segment, and by Index::segment for a committed one. While the Segment
// (or any other handle on its meta) lives, garbage collection keeps the
// files its meta names.
//
// A cheap handle; copies may be used from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "quorlin/common/file_slice.h"
#include "quorlin/directory/directory.h"
#include "quorlin/directory/write_handle.h"
#include "quorlin/index/index.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment_component.h"
#include "quorlin/index/segment_id.h"
#include "quorlin/index/segment_meta.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const Schema& schema() const { return index_.schema(); }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }
  uint32_t max_doc() const { return meta_.max_doc(); }
  uint32_t num_docs() const { return meta_.num_docs(); }

  // The same segment with the record of SegmentMeta::with_max_doc (same
  // preconditions), keeping the same index.
  Segment with_max_doc(uint32_t max_doc) const { return Segment(index_, meta_.with_max_doc(max_doc)); }
  // The same segment with the record of SegmentMeta::with_delete_meta
  // (same precondition), keeping the same index.
  Segment with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
    return Segment(index_, meta_.with_delete_meta(num_deleted_docs, opstamp));
  }

  // The file name of a component: the id's 32 hex digits and the
  // component's extension ("<id>.<delete opstamp or 0>.del" for Delete).
  std::string relative_path(SegmentComponent component) const { return meta_.relative_path(component); }

  // The body of a component file, its footer checked and stripped.
  // Errors: the managed directory's OpenReadError (missing file, damaged
  // footer, incompatible index format, I/O error).
  [[nodiscard]] OpenReadResult<FileSlice> open_read(SegmentComponent component) const;
  // Creates a component file, listed in ".managed.json" before it exists;
  // the writer appends the footer at terminate.
  // Errors: FileAlreadyExists (the file stays as it was); IoError with the
  // path (listing or creation failed).
  [[nodiscard]] OpenWriteResult<WriteHandle> open_write(SegmentComponent component) const;

 private:
  Index index_;
  SegmentMeta meta_;
};

}  // namespace quorlin
