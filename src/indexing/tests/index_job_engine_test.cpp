// The indexing job over the engine's own index: what a run leaves in the
// index, read back without searching.
#include <map>

#include <gtest/gtest.h>

#include "index_job_fixture.h"
#include "quorlin/common/thread.h"
#include "quorlin/reader/index_reader.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/indexing/chunk_documents.h"

namespace tarnwick {
namespace {

using jobtest::JobFixture;

// The stored values of one live document, by field id.
using StoredDocument = std::map<uint32_t, std::vector<std::string>>;

class EngineJob : public JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    std::filesystem::create_directories(root_ / "index");
    auto index = IndexBackend().create_in_dir((root_ / "index").string(), build_app_schema());
    ASSERT_TRUE(index.has_value()) << index.error();
    index_ = *index;
  }

  // Every live document's stored values, by file_path.
  std::multimap<std::string, StoredDocument> stored_documents() {
    quorlin::Index& index = *engine_index(index_.get());
    auto reader = quorlin::IndexReader::open(index);
    EXPECT_TRUE(reader.has_value());
    std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
    std::multimap<std::string, StoredDocument> out;
    const auto& segments = searcher->segment_readers();
    for (uint32_t ord = 0; ord < segments.size(); ++ord) {
      const auto& alive = segments[ord].alive_bitset();
      for (quorlin::DocId doc = 0; doc < segments[ord].max_doc(); ++doc) {
        if (alive && !alive->is_alive(doc)) continue;
        auto document = searcher->doc(quorlin::DocAddress{ord, doc});
        EXPECT_TRUE(document.has_value());
        StoredDocument values;
        for (const quorlin::FieldValue& value : *document) values[value.field.field_id()].push_back(*value.value.as_str());
        out.emplace(values[fields_.file_path.field_id()].at(0), std::move(values));
      }
    }
    return out;
  }

  // The file_stamp terms held by live documents.
  std::vector<std::string> live_stamps() {
    auto access = open_engine_index_access(*index_);
    std::vector<std::string> out;
    auto visited = (*access)->visit_terms(fields_.file_stamp, [&](const SegmentTerm& term) -> std::expected<bool, std::string> {
      auto live = term.has_live_holder();
      if (*live) out.emplace_back(term.value());
      return true;
    });
    EXPECT_TRUE(visited.has_value());
    return out;
  }

  std::shared_ptr<OpenedIndex> index_;
};

TEST_F(EngineJob, WritesChunkAndStampDocumentsAndFollowsChanges) {
  write("a.txt", "alpha");
  write("b.md", "# beta");
  write("c.html", "<p>gamma</p>");
  write("d.docx", jobtest::simple_docx("delta"));
  write("e.xlsx", jobtest::simple_xlsx("epsilon"));
  write("big.txt", std::string(kChunkWindow + 100, 'w'));
  write("empty.txt", "\n");
  write("broken.xlsx", "PK broken");
  register_state({docs_.string()}, index_);
  const std::string docs = canonical_docs();
  std::string thread_name;
  app_->on_emit = [&](std::string_view name) {
    if (name == "work-started") thread_name = quorlin::current_thread_name();
  };

  ::testing::internal::CaptureStderr();
  auto first = run_index_job(app_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tarnwick] skipped unreadable file " + docs + "/broken.xlsx\n");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(index_summary_json(*first), R"({"indexed":6,"removed":0,"skipped":2,"unchanged":0,"cancelled":false,"total":8,"folders":[")" + docs + R"("]})");
  EXPECT_EQ(thread_name, "tarnwick-index");

  auto stored = stored_documents();
  EXPECT_EQ(stored.size(), 9u) << "two chunks for big.txt, one stamp-only document for each skipped file";
  EXPECT_EQ(stored.count(docs + "/big.txt"), 2u);
  auto a = stored.find(docs + "/a.txt");
  ASSERT_NE(a, stored.end());
  EXPECT_EQ(a->second, (StoredDocument{{fields_.file_name.field_id(), {"a.txt"}},
                                       {fields_.file_path.field_id(), {docs + "/a.txt"}},
                                       {fields_.body.field_id(), {"alpha"}},
                                       {fields_.root.field_id(), {docs}}}));
  EXPECT_EQ(stored.find(docs + "/d.docx")->second.at(fields_.body.field_id()), std::vector<std::string>{"delta"});
  EXPECT_EQ(stored.find(docs + "/empty.txt")->second.size(), 1u) << "file_path only: the stamp is not stored";
  EXPECT_EQ(live_stamps().size(), 8u);

  auto second = run_index_job(app_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->unchanged, 8u);
  EXPECT_EQ(second->indexed + second->skipped + second->removed, 0u);

  std::filesystem::remove(docs_ / "a.txt");
  jobtest::set_mtime(write("b.md", "# beta, edited"), 2'000'000'000);
  auto third = run_index_job(app_);
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_EQ((std::array{third->indexed, third->removed, third->unchanged}), (std::array<uint64_t, 3>{1, 1, 6}));
  stored = stored_documents();
  EXPECT_EQ(stored.count(docs + "/a.txt"), 0u);
  ASSERT_EQ(stored.count(docs + "/b.md"), 1u);
  EXPECT_EQ(stored.find(docs + "/b.md")->second.at(fields_.body.field_id()), std::vector<std::string>{"# beta, edited"});
  EXPECT_EQ(live_stamps().size(), 7u);

  auto fourth = run_index_job(app_);
  ASSERT_TRUE(fourth.has_value()) << fourth.error();
  EXPECT_EQ(fourth->removed, 0u);
  EXPECT_EQ(fourth->unchanged, 7u);
}

TEST_F(EngineJob, ACancelledRunStillCommitsAndSavesTheRegistry) {
  for (int i = 0; i < 3; ++i) write("f" + std::to_string(i) + ".txt", "text");
  register_state({docs_.string() + "/"}, index_);
  app_->on_emit = [&](std::string_view name) {
    if (name == "work-started") state_->work_generation->fetch_add(1);
  };
  auto summary = run_index_job(app_);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_TRUE(summary->cancelled);
  EXPECT_EQ(summary->total, 3u);
  EXPECT_EQ(summary->indexed, 0u);
  EXPECT_EQ(*read_folders(*state_), std::vector<std::string>{canonical_docs()});
  EXPECT_EQ(app_->event_names().back(), "index-complete");

  app_->on_emit = nullptr;
  auto resumed = run_index_job(app_);
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_EQ(resumed->indexed, 3u);
  EXPECT_EQ(stored_documents().size(), 3u);
}

}  // namespace
}  // namespace tarnwick
