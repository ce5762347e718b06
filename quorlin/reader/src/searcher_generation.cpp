/*
 * Builds a generation's map of segment id to delete opstamp from segment readers, and renders such
 * a map as text for the mismatch panic in Searcher::create.
 */
#include "quorlin/reader/searcher_generation.h"

#include <string>
#include <utility>

namespace quorlin {

SearcherGeneration::Segments segments_of_readers(std::span<const SegmentReader> readers) {
  SearcherGeneration::Segments segments;
  // insert_or_assign: a repeated id keeps the later value.
  for (const SegmentReader& reader : readers) segments.insert_or_assign(reader.segment_id(), reader.delete_opstamp());
  return segments;
}

SearcherGeneration SearcherGeneration::from_segment_readers(std::span<const SegmentReader> readers,
                                                            uint64_t generation_id) {
  return SearcherGeneration(segments_of_readers(readers), generation_id);
}

// Entries follow the map's id order. Two segments, one with deletes at opstamp 7, print as "{<id>:
// Some(7), <id>: None}", with each id in its debug form; an empty map prints "{}".
std::string debug_segments(const SearcherGeneration::Segments& segments) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, opstamp] : segments) {
    if (!first) out += ", ";
    first = false;
    out += id.debug();
    out += ": ";
    out += opstamp ? "Some(" + std::to_string(*opstamp) + ")" : std::string("None");
  }
  out += "}";
  return out;
}

}  // namespace quorlin
