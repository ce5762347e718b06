#include "tarnwick/search/chunked_files.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "quorlin/common/mutex.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment_id.h"
#include "quorlin/query/weight.h"
#include "quorlin/termdict/term_merger.h"

namespace tarnwick {

namespace {

using quorlin::Result;

using SegmentState = std::pair<quorlin::SegmentId, std::optional<quorlin::Opstamp>>;

struct KeptFiles {
  std::vector<SegmentState> segments;
  quorlin::Field field;
  std::shared_ptr<const ChunkedFiles> files;
};

quorlin::Mutex<std::optional<KeptFiles>> last_files;

std::vector<SegmentState> segment_states(std::span<const quorlin::SegmentReader> readers) {
  std::vector<SegmentState> states;
  states.reserve(readers.size());
  for (const quorlin::SegmentReader& reader : readers) {
    states.emplace_back(reader.segment_id(), reader.delete_opstamp());
  }
  return states;
}

quorlin::EngineError damaged_postings() {
  return quorlin::DataCorruption::comment_only("postings of the file_path field hold a doc id past max_doc");
}

}  // namespace

void ChunkedFiles::add_file(std::span<const std::pair<uint32_t, quorlin::DocId>> chunks) {
  for (const auto& [segment_ord, doc] : chunks) {
    // Files come in path order; a handful of chunks each, so kept in doc
    // order as they come.
    std::vector<Chunk>& segment = by_segment_[segment_ord];
    const auto at = std::upper_bound(segment.begin(), segment.end(), doc,
                                     [](quorlin::DocId value, const Chunk& chunk) { return value < chunk.doc; });
    segment.insert(at, Chunk{doc, file_count_});
  }
  ++file_count_;
}

Result<ChunkedFiles> find_chunked_files(std::span<const quorlin::SegmentReader> segment_readers,
                                        quorlin::Field file_path) {
  ChunkedFiles files(segment_readers.size());
  // Every document has one file_path value, so a segment with as many values
  // as documents repeats none of them: a value it holds alone is one file.
  std::vector<std::shared_ptr<const quorlin::InvertedIndexReader>> indexes;
  std::vector<bool> repeats;
  for (const quorlin::SegmentReader& reader : segment_readers) {
    indexes.push_back(QUORLIN_TRY(reader.inverted_index(file_path)));
    repeats.push_back(indexes.back()->terms().num_terms() < reader.max_doc());
  }
  if (segment_readers.size() == 1 && !repeats.front()) return files;

  std::vector<quorlin::TermStreamer> streams;
  for (const auto& index : indexes) streams.push_back(QUORLIN_TRY(index->terms().stream()));
  quorlin::FstTermMerger values = QUORLIN_TRY(quorlin::FstTermMerger::create(std::move(streams)));
  std::vector<std::pair<uint32_t, quorlin::DocId>> live;
  while (QUORLIN_TRY(values.advance())) {
    const std::span<const quorlin::MatchingSegment> holders = values.matching_segments();
    if (holders.size() == 1 && !repeats[holders.front().segment_ord]) continue;
    live.clear();
    for (const quorlin::MatchingSegment& holder : holders) {
      const auto segment_ord = static_cast<uint32_t>(holder.segment_ord);
      const quorlin::SegmentReader& reader = segment_readers[segment_ord];
      const quorlin::InvertedIndexReader& index = *indexes[segment_ord];
      const quorlin::TermInfo info = QUORLIN_TRY(index.terms().term_info_from_ord(holder.term_ord));
      if (holders.size() == 1 && info.doc_freq < 2) break;
      quorlin::SegmentPostings postings =
          QUORLIN_TRY(index.open_postings_for_term(info, quorlin::IndexRecordOption::Basic));
      const std::optional<quorlin::AliveBitSet>& alive = reader.alive_bitset();
      for (quorlin::DocId doc = postings.doc(); doc != quorlin::TERMINATED; doc = postings.advance()) {
        if (doc >= reader.max_doc()) return std::unexpected(damaged_postings());
        if (!alive || alive->is_alive(doc)) live.emplace_back(segment_ord, doc);
      }
      QUORLIN_TRY(quorlin::check_not_corrupted(postings));
    }
    if (live.size() >= 2) files.add_file(live);
  }
  return files;
}

Result<std::shared_ptr<const ChunkedFiles>> chunked_files(std::span<const quorlin::SegmentReader> segment_readers,
                                                          quorlin::Field file_path) {
  std::vector<SegmentState> segments = segment_states(segment_readers);
  {
    auto kept = last_files.lock_ignoring_poison();
    if (*kept && (*kept)->segments == segments && (*kept)->field == file_path) return (*kept)->files;
  }
  // Found outside the lock: a search of another index need not wait for it.
  auto files = std::make_shared<const ChunkedFiles>(QUORLIN_TRY(find_chunked_files(segment_readers, file_path)));
  *last_files.lock_ignoring_poison() = KeptFiles{std::move(segments), file_path, files};
  return files;
}

}  // namespace tarnwick
