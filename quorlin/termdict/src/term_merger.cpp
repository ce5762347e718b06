/*
 * Merges the FST streams of several term streamers: create moves each streamer's stream into one
 * union stream, and each advance takes the next key from it and lists every input stream holding
 * that key, with the stream's position and the value it maps the key to.
 */
#include "quorlin/termdict/term_merger.h"

#include <algorithm>
#include <memory>

#include "result_conversion.h"

namespace quorlin {

Result<FstTermMerger> FstTermMerger::create(std::vector<TermStreamer> streamers) {
  // Only the FST steps are merged; term infos are fetched by the caller for
  // the segments that hold each term.
  std::vector<std::unique_ptr<KeyValueStream>> streams;
  streams.reserve(streamers.size());
  for (TermStreamer& streamer : streamers) streams.push_back(std::make_unique<FstStream>(std::move(streamer.stream_)));
  auto union_stream = OpUnion::create(std::move(streams));
  if (!union_stream) return std::unexpected(detail::fst_read_error(union_stream.error()));
  return FstTermMerger(std::move(*union_stream));
}

Result<bool> FstTermMerger::advance() {
  const std::optional<UnionEntry> entry = QUORLIN_TRY(detail::from_fst_result(union_.next()));
  // At the end nothing is overwritten, so key_ and matching_segments_ keep the last term.
  if (!entry) return false;
  key_.assign(entry->key.begin(), entry->key.end());
  matching_segments_.clear();
  for (const IndexedValue& output : entry->outputs) matching_segments_.push_back({output.index, output.value});
  // Sorted so that segments come in streamer order.
  std::sort(matching_segments_.begin(), matching_segments_.end(),
            [](const MatchingSegment& a, const MatchingSegment& b) { return a.segment_ord < b.segment_ord; });
  return true;
}

}  // namespace quorlin
