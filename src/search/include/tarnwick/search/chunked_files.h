// ChunkedFiles: the files that a set of segments holds as several live chunk
// documents (a text over 1 MiB is indexed in chunks that share its
// file_path), whether their chunks lie in one segment or in several.
// ChunkedFilesCache: what finding them learns of each segment, kept with the
// index (Index::kept) for every later search.
//
// A keyword search matches such a file as a whole: one candidate, which its
// chunks together must make. A segment whose documents all hold the file
// marks (core/file_parts.h) names such files itself. Any other segment holds
// documents of an older writer, which may have left a file's chunks in
// several such segments, so its file_path dictionary is walked and looked up
// in the others like it. A segment never changes but for its deletes, so
// each segment is read once, when a search first reads it: a commit costs
// the reading of its new segments. A ChunkedFiles is immutable once built
// and shared between threads; the cache takes a lock of its own for each
// answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/mutex.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/fst/fst.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment_id.h"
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

class ChunkedFilesCache {
 public:
  // The values of the segments met for the first time are walked in ranges
  // of about this many values (at most kMaxWalkRanges ranges), several at
  // once when there are several.
  static constexpr uint64_t kValuesPerRange = 4096;
  static constexpr uint64_t kMaxWalkRanges = 32;

  explicit ChunkedFilesCache(uint64_t values_per_range = kValuesPerRange) : values_per_range_(values_per_range) {}

  // The files whose live documents in `segment_readers` (in segment-ordinal
  // order) share one `file_path` value, two or more of them, numbered in
  // the values' byte order. The segments met for the first time have their
  // `file_stamp` marks read, and those not wholly marked their file_path
  // dictionary walked and their values looked up in the others like them;
  // the answer is handed out again while the segments and their deletes stay
  // the same. Errors: those of opening a segment's file_path or file_stamp
  // index, of walking a dictionary or of reading postings (DataCorrupted
  // for damaged ones); nothing of the segment that failed is kept.
  quorlin::Result<std::shared_ptr<const ChunkedFiles>> files(std::span<const quorlin::SegmentReader> segment_readers,
                                                             quorlin::Field file_path, quorlin::Field file_stamp);

 private:
  using SegmentState = std::pair<quorlin::SegmentId, std::optional<quorlin::Opstamp>>;
  using DocsByValue = std::map<std::string, std::vector<quorlin::DocId>, std::less<>>;

  // Whether a segment may hold a value, by the value's 64-bit hash: a Bloom
  // filter of 16 to 32 bits a value and 6 probes, built without sorting.
  // At most about one answer in 1,000 is a wrong yes, which the segment's
  // dictionary then denies.
  class ValueFilter {
   public:
    explicit ValueFilter(uint64_t values);
    void add(uint64_t hash);
    bool may_hold(uint64_t hash) const;

   private:
    std::vector<uint64_t> words_;
    uint64_t mask_;  // bits - 1, a power of two
  };

  struct SegmentValues {
    // Every file_path value of a segment not wholly marked: whether a value
    // of a newer such segment may be here too. None for a marked one.
    std::optional<ValueFilter> values;
    // The values held by several documents of the segment, or by another
    // segment too, or named by a parts mark, each with the documents of the
    // segment holding it (or the mark), deleted ones too.
    DocsByValue repeated;
  };

  // The file_stamp marks of one segment.
  struct SegmentMarks {
    bool whole = false;  // every document holds kMarkedDocument
    DocsByValue parts;   // by the file_path value each parts mark names
  };

  struct State {
    std::optional<std::pair<quorlin::Field, quorlin::Field>> fields;  // file_path, file_stamp
    std::unordered_map<quorlin::SegmentId, SegmentValues> segments;
    std::vector<SegmentState> answered;  // the segments `answer` describes
    std::shared_ptr<const ChunkedFiles> answer;
  };

  // A range of values, from `from` (included) to `to` (excluded); none: no
  // bound.
  struct ValueRange {
    std::optional<std::string> from;
    std::optional<std::string> to;
  };

  // What the walk of the new segments reads from each range's thread.
  struct Walk {
    std::span<const quorlin::SegmentReader> segment_readers;
    quorlin::Field file_path;
    std::vector<std::pair<uint32_t, SegmentValues*>> known;  // by the reader's ordinal; read only
    std::vector<uint32_t> unknown;                           // the readers' ordinals
    std::vector<std::shared_ptr<const quorlin::InvertedIndexReader>> indexes;  // of the unknown ones
    std::vector<bool> repeats;  // whether an unknown one's dictionary has fewer values than documents
    std::vector<SegmentValues> learned;  // filled once the ranges are walked
  };

  // What one range holds: the hashes of each new segment's values, and the
  // repeated values with the documents of each segment holding them, of
  // `Walk::learned` and of `Walk::known`, by index there.
  struct RangeRepeats {
    std::vector<std::vector<uint64_t>> hashes;
    std::vector<std::tuple<size_t, std::string, std::vector<quorlin::DocId>>> learned;
    std::vector<std::tuple<size_t, std::string, std::vector<quorlin::DocId>>> known;
  };

  // Adds to `state` the segments of `segment_readers` it does not know yet.
  static quorlin::Result<void> learn(State& state, std::span<const quorlin::SegmentReader> segment_readers,
                                     quorlin::Field file_path, quorlin::Field file_stamp, uint64_t values_per_range);
  // Walks the values of `walk.unknown`, filling `walk.learned`. Errors: as
  // for files(); the segments of `walk.known` are then left as they were.
  static quorlin::Result<void> walk_values(Walk& walk, uint64_t values_per_range);
  static quorlin::Result<SegmentMarks> read_marks(const quorlin::SegmentReader& reader, quorlin::Field file_stamp);
  // Adds `docs` (increasing) to those `repeated` holds for `value`.
  static void add_docs(DocsByValue& repeated, std::string value, std::vector<quorlin::DocId> docs);
  // About `count` ranges of `fst`'s `keys` keys, together every key.
  static std::vector<ValueRange> value_ranges(const quorlin::Fst& fst, uint64_t keys, uint64_t count);
  static quorlin::Result<RangeRepeats> walk_range(const Walk& walk, const ValueRange& range);
  static std::shared_ptr<const ChunkedFiles> assemble(const State& state,
                                                      std::span<const quorlin::SegmentReader> segment_readers);

  uint64_t values_per_range_;
  quorlin::Mutex<State> state_;
};

}  // namespace tarnwick
