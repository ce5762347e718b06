// A real index next to a plain model of what it should hold, for the tests
// of merging: a two-field schema, document bodies over a small vocabulary,
// and the checks those tests share: every term query and every stored
// document against the model, and the files that no commit names.
#pragma once

#include <array>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/directory/directory.h"
#include "quorlin/index/index.h"
#include "quorlin/index/segment_id.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"
#include "quorlin/schema/term.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin::test {

inline constexpr std::array<std::string_view, 8> kModelWords = {"alpha", "bravo",  "charlie", "delta",
                                                                "echo",  "foxtrot", "golf",   "hotel"};

struct ModelFields {
  Field id;    // raw, stored
  Field body;  // words with positions, stored
};

// The schema of ModelFields (ids 0 and 1).
Schema model_schema();
inline constexpr ModelFields kModelFields{Field(0), Field(1)};

// One to five words of kModelWords, separated by spaces.
std::string random_body(std::mt19937& rng);

// The alive documents, id -> body, as the writer's operations leave them.
class IndexModel {
 public:
  // Records document `id` and returns it for the writer.
  Document add(const std::string& id, const std::string& body);
  // Every document whose body holds `word` goes, as a delete of its term
  // does to the documents added before it. Returns the term.
  Term delete_word(std::string_view word);
  // Document `id` goes, as a delete of its id term does.
  Term delete_id(const std::string& id);
  // Every document that holds `word`.
  std::vector<std::string> ids_with(std::string_view word) const;
  const std::map<std::string, std::string>& alive() const { return alive_; }

 private:
  std::map<std::string, std::string> alive_;
};

// Expects a search of what `index` has committed to see exactly `model`:
// for each word, the ids of the documents whose body holds it (and their
// count); every stored document's id and body; no other document.
void expect_index_matches(const Index& index, const IndexModel& model);

// The ids of the segments that "meta.json" of `directory` names, sorted.
std::vector<SegmentId> committed_segment_ids(const Directory& directory);

// Of `file_names` (every file of the folder of `index`), those that no
// segment of its "meta.json" names, besides "meta.json" itself and the
// names beginning with "." (lock files, the managed list): partial files
// of a merge, files of segments no longer committed.
std::vector<std::string> unreferenced_files(const Index& index, const std::vector<std::string>& file_names);
std::vector<std::string> unreferenced_files(const RamDirectory& ram);

// The files that the segments of the "meta.json" of `ram` name and the
// folder lacks.
std::vector<std::string> missing_files(const RamDirectory& ram);

}  // namespace quorlin::test
