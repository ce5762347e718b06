// The writer with the merge policy it installs itself (LogMergePolicy with
// its defaults) driving merges while many small commits and deletions come
// in, as an indexing run makes them: every search and stored document must
// stay what a plain model says, also after reopening from disk, and the
// segments must really have merged.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "model_index.h"
#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/testing/ram_directory.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

using test::IndexModel;

constexpr uint64_t kBudget = 32 * 1024 * 1024;  // as the application's indexing job gives it
constexpr int kCommits = 80;

struct Folder {
  const char* name;
  // The index folder, created.
  Index (*create)(const TempFolder&, const RamDirectory&);
  // Every file of the folder.
  std::vector<std::string> (*file_names)(const TempFolder&, const RamDirectory&);
  Index (*open)(const TempFolder&, const RamDirectory&);
};

const Folder kFolders[] = {
    {"memory",
     [](const TempFolder&, const RamDirectory& ram) { return Index::create(ram.box_clone(), test::model_schema()).value(); },
     [](const TempFolder&, const RamDirectory& ram) { return ram.file_names(); },
     [](const TempFolder&, const RamDirectory& ram) { return Index::open(ram.box_clone()).value(); }},
    {"disk",
     [](const TempFolder& folder, const RamDirectory&) {
       return Index::create_in_dir(folder.path(), test::model_schema()).value();
     },
     [](const TempFolder& folder, const RamDirectory&) {
       std::vector<std::string> names;
       for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
         names.push_back(entry.path().filename().string());
       }
       return names;
     },
     [](const TempFolder& folder, const RamDirectory&) { return Index::open_in_dir(folder.path()).value(); }},
};

TEST(IndexWriterMerges, DefaultPolicyKeepsEveryDocumentAcrossManySmallCommits) {
  for (const Folder& folder : kFolders) {
    SCOPED_TRACE(folder.name);
    TempFolder temp;
    RamDirectory ram;
    const Index index = folder.create(temp, ram);
    auto writer = IndexWriter::create(index, 1, kBudget);
    ASSERT_TRUE(writer) << writer.error();
    std::mt19937 rng(11);
    IndexModel model;
    int next_id = 0;
    for (int commit = 0; commit < kCommits; ++commit) {
      for (uint32_t n = 1 + rng() % 4; n > 0; --n) {
        ASSERT_TRUE(writer->add_document(model.add(fmt::format("d{}", next_id++), test::random_body(rng))));
      }
      // Mostly one document by its id (sometimes one deleted already, or
      // one added in this very commit), now and then every holder of a word.
      writer->delete_term(model.delete_id(fmt::format("d{}", rng() % next_id)));
      if (commit % 10 == 9) writer->delete_term(model.delete_word(test::kModelWords[rng() % test::kModelWords.size()]));
      ASSERT_TRUE(writer->commit());
      // Merges are running meanwhile: what is committed must match at any time.
      if (commit == kCommits / 2) test::expect_index_matches(index, model);
    }
    ASSERT_TRUE(IndexWriter::wait_merging_threads(std::move(*writer)));

    test::expect_index_matches(index, model);
    const Index reopened = folder.open(temp, ram);
    test::expect_index_matches(reopened, model);
    const size_t segments = reopened.searchable_segment_metas().value().size();
    EXPECT_LT(segments, static_cast<size_t>(kCommits / 8)) << "segments did not merge";
    EXPECT_EQ(test::unreferenced_files(reopened, folder.file_names(temp, ram)), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quorlin
