// ChunkedFiles: the files that a set of segments holds as several live chunk
// documents (a text over 1 MiB is indexed in chunks that share its
// file_path), whether their chunks lie in one segment or in several.
//
// A keyword search of several keywords matches such a file as a whole: its
// chunks together must hold every keyword. Finding them walks every
// segment's file_path dictionary, so chunked_files keeps the answer for the
// last set of segments and deletes it was asked about, which the application
// searches again and again between commits. Immutable once built; shared
// between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/schema/field.h"

namespace tarnwick {

class ChunkedFiles {
 public:
  struct Chunk {
    quorlin::DocId doc;
    uint32_t file;  // counted from 0 over every segment
    friend bool operator==(const Chunk&, const Chunk&) = default;
  };

  explicit ChunkedFiles(size_t segment_count) : by_segment_(segment_count) {}

  // The live chunks of such files in segment `segment_ord`, by increasing
  // doc id; none for an ordinal past the segments.
  std::span<const Chunk> chunks(uint32_t segment_ord) const {
    return segment_ord < by_segment_.size() ? std::span<const Chunk>(by_segment_[segment_ord])
                                            : std::span<const Chunk>();
  }
  uint32_t file_count() const { return file_count_; }
  bool empty() const { return file_count_ == 0; }

  // Adds a file of the chunks at (segment ordinal, doc id). Precondition:
  // at least two chunks, none of them added before, ordinals below the
  // segment count.
  void add_file(std::span<const std::pair<uint32_t, quorlin::DocId>> chunks);

 private:
  std::vector<std::vector<Chunk>> by_segment_;
  uint32_t file_count_ = 0;
};

// The files whose live documents in `segment_readers` (in segment-ordinal
// order) share one `file_path` value, two or more of them. Walks the
// field's dictionary of every segment, and reads the postings of the values
// held more than once. Errors: those of opening a segment's file_path
// index, of walking its dictionary or of reading postings (DataCorrupted
// for damaged ones).
quorlin::Result<ChunkedFiles> find_chunked_files(std::span<const quorlin::SegmentReader> segment_readers,
                                                 quorlin::Field file_path);

// find_chunked_files, kept for the last (segment id, delete opstamp) list
// and field asked about, and handed out again for the same. Errors: those of
// find_chunked_files, which are not kept.
quorlin::Result<std::shared_ptr<const ChunkedFiles>> chunked_files(
    std::span<const quorlin::SegmentReader> segment_readers, quorlin::Field file_path);

}  // namespace tarnwick
