/*
 * Serializes an IndexProgress snapshot into a JSON object, giving the indexed, skipped, unchanged
 * and total counts as unsigned 64-bit numbers and the current path as a string.
 */
#include "tarnwick/indexing/index_progress.h"

#include "quorlin/common/json_writer.h"

namespace tarnwick {

std::string index_progress_json(const IndexProgress& progress) {
  std::string out;
  quorlin::JsonWriter writer(out);
  writer.begin_object();
  writer.key("indexed").u64(progress.indexed);
  writer.key("skipped").u64(progress.skipped);
  writer.key("unchanged").u64(progress.unchanged);
  writer.key("total").u64(progress.total);
  writer.key("current_path").string(progress.current_path);
  writer.end_object();
  return out;
}

}  // namespace tarnwick
