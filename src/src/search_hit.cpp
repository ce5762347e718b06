/*
 * Serializes search hits, in the order given, into a JSON array with one object per hit holding
 * its file name, path, parent folder and snippet; an empty vector gives "[]".
 */
#include "tarnwick/core/search_hit.h"

#include "quorlin/common/json_writer.h"

namespace tarnwick {

std::string search_hits_json(const std::vector<SearchHit>& hits) {
  std::string out;
  quorlin::JsonWriter writer(out);
  writer.begin_array();
  for (const SearchHit& hit : hits) {
    writer.begin_object();
    writer.key("file_name").string(hit.file_name);
    writer.key("file_path").string(hit.file_path);
    writer.key("parent_folder").string(hit.parent_folder);
    writer.key("snippet").string(hit.snippet);
    writer.end_object();
  }
  writer.end_array();
  return out;
}

}  // namespace tarnwick
