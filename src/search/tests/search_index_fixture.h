// A small index with the application's schema, filled with the chunk
// documents the indexing job would write, for tests of whole searches.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/indexer/segment_writer.h"
#include "quorlin/indexer/term_delete_applier.h"
#include "quorlin/schema/term.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/ram_directory.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/indexing/chunk_documents.h"
#include "tarnwick/search/search_run.h"

namespace tarnwick::testing {

// The ids of app_schema_for_test.
inline const IndexFields kFields{.file_name = quorlin::Field(0),
                                 .file_path = quorlin::Field(1),
                                 .body = quorlin::Field(5),
                                 .root = quorlin::Field(2),
                                 .has_quote = quorlin::Field(3),
                                 .file_stamp = quorlin::Field(4)};

inline quorlin::Field schema_field(IndexField field) {
  switch (field) {
    case IndexField::FileName: return kFields.file_name;
    case IndexField::FilePath: return kFields.file_path;
    case IndexField::Body: return kFields.body;
    case IndexField::Root: return kFields.root;
    case IndexField::HasQuote: return kFields.has_quote;
    case IndexField::FileStamp: return kFields.file_stamp;
  }
  return kFields.body;
}

class SearchIndex {
 public:
  SearchIndex() : index_(make_index()) {}

  const quorlin::Index& index() const { return index_; }

  // Adds the file's chunk documents (`window` bytes, 16 bytes of overlap)
  // to the pending batch; commits the batch after the first `commit_after`
  // chunks, as a writer that reaches its budget inside a file does.
  void add_file(std::string_view path, const std::vector<std::string>& folders, std::string_view text,
                size_t window = kChunkWindow, size_t commit_after = SIZE_MAX) {
    size_t added = 0;
    const std::vector<ChunkRange> ranges = chunk_ranges(text, window, std::min<size_t>(16, window / 2));
    for (ChunkRange range : ranges) {
      if (added++ == commit_after) commit();
      quorlin::Document doc;
      for (FieldText& value : chunk_document_values(path, folders, text.substr(range.begin, range.end - range.begin),
                                                    "stamp", ranges.size())) {
        // An older writer stored the stamp alone, which holds a NUL.
        if (older_writer_ && value.field == IndexField::FileStamp && value.text.find('\0') == std::string::npos) {
          continue;
        }
        doc.add_text(schema_field(value.field), value.text);
      }
      ASSERT_TRUE(writer().add_document(std::move(doc)).has_value());
    }
  }
  // Whether add_file writes as a writer from before the file marks
  // (core/file_parts.h) did.
  void write_as_older_writer(bool older) { older_writer_ = older; }
  void delete_file(std::string_view path) {
    writer().delete_term(quorlin::Term::from_field_text(kFields.file_path, path));
  }
  // Commits the batch as one more segment.
  void commit() {
    auto committed = writer().commit();
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }

  std::expected<std::vector<SearchHit>, std::string> search(std::string query, std::vector<std::string> folders,
                                                            bool exact = false, uint64_t limit = 25) const {
    SearchRequest request{.query = std::move(query),
                          .folders = std::move(folders),
                          .limit = limit,
                          .exact = exact,
                          .generation = generation_,
                          .noted = generation_->load()};
    std::optional<SearchPlan> plan = plan_search(request);
    if (!plan) return std::vector<SearchHit>{};
    return search_index(index_, kFields, *plan, GenerationWatch{generation_, request.noted});
  }

  // The paths of the hits, in order; a failure shows as its text.
  std::vector<std::string> paths(std::string query, std::vector<std::string> folders, bool exact = false,
                                 uint64_t limit = 25) const {
    auto hits = search(std::move(query), std::move(folders), exact, limit);
    if (!hits) return {"error: " + hits.error()};
    std::vector<std::string> out;
    for (const SearchHit& hit : *hits) out.push_back(hit.file_path);
    return out;
  }

  std::shared_ptr<std::atomic<uint64_t>> generation() const { return generation_; }

 private:
  static quorlin::Index make_index() {
    auto index = quorlin::Index::create(std::make_unique<quorlin::RamDirectory>(), quorlin::app_schema_for_test());
    QUORLIN_ASSERT_MSG(index.has_value(), "a memory index can be created");
    return std::move(*index);
  }

  quorlin::IndexWriter& writer() {
    if (!writer_) {
      auto writer = quorlin::IndexWriter::create(
          index_, 1, 50'000'000,
          quorlin::IndexingComponents{std::make_shared<const quorlin::DefaultSegmentWriterFactory>(),
                                      quorlin::make_term_delete_applier()});
      QUORLIN_ASSERT_MSG(writer.has_value(), "the test writer can be created");
      writer->set_merge_policy(std::make_unique<quorlin::NoMergePolicy>());
      writer_ = std::make_unique<quorlin::IndexWriter>(std::move(*writer));
    }
    return *writer_;
  }

  quorlin::Index index_;
  std::unique_ptr<quorlin::IndexWriter> writer_;
  bool older_writer_ = false;
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(7);
};

}  // namespace tarnwick::testing
