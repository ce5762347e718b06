// Commit cost against the number of committed segments, as the indexing
// job meets it: it queues a delete of every file's path before indexing
// the file, new files included, and commits every 16 files. Each timed
// iteration queues one delete by a path term that no segment holds (a new
// file) and commits; "deletes 0" commits without one, so the difference is
// what applying the delete to every segment costs. The index (application
// schema, segments of 16 documents, no merging) lives in a folder on the
// disk and is built once per segment count. The wall time is mostly the
// commit's flushes to the disk; the CPU column counts every thread of the
// process (the updater's thread does the work), which shows the delete's
// cost without the disk's noise.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "quorlin/common/panic.h"
#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

constexpr uint32_t kDocsPerSegment = 16;
constexpr uint64_t kBudget = 32 * 1024 * 1024;
const Field kFileName(0), kFilePath(1), kRoot(2), kFileStamp(4), kBody(5);

struct CommitFixture {
  TempFolder folder;
  std::optional<IndexWriter> writer;
  uint64_t next_path = 0;
};

std::string body_text(std::mt19937& rng) {
  static const char* kWords[] = {"court", "claim", "party", "notice", "order",  "appeal", "witness", "lease",
                                 "fee",   "term",  "deed",  "brief",  "motion", "hearing", "damages", "clause"};
  std::string body;
  for (int i = 0; i < 200; ++i) {
    body += kWords[rng() % std::size(kWords)];
    body += ' ';
  }
  return body;
}

std::unique_ptr<CommitFixture> build_fixture(uint32_t num_segments) {
  auto fixture = std::make_unique<CommitFixture>();
  auto index = Index::create_in_dir(fixture->folder.path(), app_schema_for_test());
  QUORLIN_ASSERT(index.has_value());
  auto writer = IndexWriter::create(*index, 1, kBudget);
  QUORLIN_ASSERT(writer.has_value());
  writer->set_merge_policy(std::make_unique<NoMergePolicy>());
  std::mt19937 rng(7);
  for (uint32_t s = 0; s < num_segments; ++s) {
    for (uint32_t d = 0; d < kDocsPerSegment; ++d) {
      const std::string path = fmt::format("/cases/{}/file{}.txt", s, d);
      Document doc;
      doc.add_text(kFileName, fmt::format("file{}.txt", d));
      doc.add_text(kFilePath, path);
      doc.add_text(kRoot, "/cases");
      doc.add_text(kFileStamp, path + "|1700000000|4096");
      doc.add_text(kBody, body_text(rng));
      QUORLIN_ASSERT(writer->add_document(std::move(doc)).has_value());
    }
    QUORLIN_ASSERT(writer->commit().has_value());
  }
  fixture->writer.emplace(std::move(*writer));
  return fixture;
}

CommitFixture& fixture(uint32_t num_segments) {
  static std::map<uint32_t, std::unique_ptr<CommitFixture>> fixtures;
  auto& slot = fixtures[num_segments];
  if (!slot) slot = build_fixture(num_segments);
  return *slot;
}

void BM_CommitWithDelete(benchmark::State& state) {
  CommitFixture& f = fixture(static_cast<uint32_t>(state.range(0)));
  const bool with_delete = state.range(1) != 0;
  for (auto _ : state) {
    if (with_delete) f.writer->delete_term(Term::from_field_text(kFilePath, fmt::format("/new/{}.txt", f.next_path++)));
    QUORLIN_ASSERT(f.writer->commit().has_value());
  }
}
BENCHMARK(BM_CommitWithDelete)
    ->ArgNames({"segments", "deletes"})
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace quorlin
