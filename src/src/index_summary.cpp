/*
 * Serializes an indexing run's summary as one JSON object, with five counters, the cancelled flag
 * and the folder list, written in a fixed key order into a string.
 */
#include "tarnwick/core/index_summary.h"

#include "quorlin/common/json_writer.h"

namespace tarnwick {

std::string index_summary_json(const IndexSummary& summary) {
  std::string out;
  quorlin::JsonWriter writer(out);
  writer.begin_object();
  writer.key("indexed").u64(summary.indexed);
  writer.key("removed").u64(summary.removed);
  writer.key("skipped").u64(summary.skipped);
  writer.key("unchanged").u64(summary.unchanged);
  writer.key("cancelled").boolean(summary.cancelled);
  writer.key("total").u64(summary.total);
  // Folders are written in the summary's own order, one JSON string each.
  writer.key("folders").begin_array();
  for (const std::string& folder : summary.folders) writer.string(folder);
  writer.end_array();
  writer.end_object();
  return out;
}

}  // namespace tarnwick
