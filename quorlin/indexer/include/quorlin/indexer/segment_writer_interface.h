// The in-memory segment an indexing worker fills, seen from the worker:
// SegmentWriterInterface (one segment being written) and
// SegmentWriterFactory (makes one per segment).
//
// The worker creates a writer for each new Segment with its memory budget,
// adds documents with their add opstamps in doc-id order, compares
// mem_usage() with its limit after every batch, and finishes the writer
// into the segment's files. A writer that is destroyed unfinished abandons
// the segment: files it created are left to garbage collection.
//
// Thread-safety: a factory is shared by every worker and must be callable
// from any thread; a writer is used by the one worker that created it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment.h"
#include "quorlin/indexer/add_operation.h"

namespace quorlin {

class SegmentWriterInterface {
 public:
  virtual ~SegmentWriterInterface() = default;

  // Adds the operation's document as doc id max_doc(). Errors: a document
  // that does not fit the schema, I/O errors of the files written on the way.
  // After an error the worker destroys the writer unfinished.
  [[nodiscard]] virtual Result<void> add_document(AddOperation operation) = 0;
  // Bytes of memory taken (allocated room, not bytes used).
  virtual uint64_t mem_usage() const = 0;
  // Documents added so far.
  virtual uint32_t max_doc() const = 0;
  // Writes the segment's files and ends the writer (call once, with at least
  // one document). Result: the add opstamp of every document, in doc-id
  // order. Errors: I/O errors of the segment files.
  [[nodiscard]] virtual Result<std::vector<Opstamp>> finish() = 0;
};

class SegmentWriterFactory {
 public:
  virtual ~SegmentWriterFactory() = default;

  // A writer for `segment` (a new segment: max_doc 0, no deletes) that keeps
  // its memory near `memory_budget` bytes. Errors: a budget too small for
  // the writer's fixed buffers, I/O errors opening the segment's files.
  [[nodiscard]] virtual Result<std::unique_ptr<SegmentWriterInterface>> create(uint64_t memory_budget,
                                                                               const Segment& segment) const = 0;
};

}  // namespace quorlin
