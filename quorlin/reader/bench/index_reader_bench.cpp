// Cost of taking a searcher (once per query, from many threads) and of
// building a new one (once per reader and per commit) over a few segments.
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "quorlin/indexer/index_writer.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

// Field numbers in the schema from app_schema_for_test; the documents write text into these two
// fields.
constexpr Field kFilePath{1};
constexpr Field kBody{5};

// An index of `num_segments` committed segments of 100 small documents.
Index index_with_segments(int num_segments) {
  Index index = Index::create(std::make_unique<RamDirectory>(), app_schema_for_test()).value();
  IndexWriter writer = IndexWriter::create(index, 1, 50'000'000).value();
  for (int s = 0; s < num_segments; ++s) {
    for (int d = 0; d < 100; ++d) {
      Document document;
      document.add_text(kFilePath, "/docs/" + std::to_string(s) + "/" + std::to_string(d) + ".txt");
      document.add_text(kBody, "some words of document " + std::to_string(d) + " in segment " + std::to_string(s));
      (void)writer.add_document(std::move(document));
    }
    (void)writer.commit();
  }
  return index;
}

IndexReader manual_reader(const Index& index) {
  IndexReaderOptions options;
  // With manual reloading, reload() is left to the caller, and BM_Reload times that call directly.
  options.reload_policy = ReloadPolicy::Manual;
  return IndexReader::open_with_options(index, std::move(options)).value();
}

void BM_TakeSearcher(benchmark::State& state) {
  // These statics are shared by all threads of one run. Thread 0 builds them before the timed
  // loop, which every thread enters together, and frees them after all threads have left it.
  static std::optional<Index> index;
  static std::optional<IndexReader> reader;
  if (state.thread_index() == 0) {
    index.emplace(index_with_segments(1));
    reader.emplace(manual_reader(*index));
  }
  for (auto _ : state) {
    // Only taking and dropping the shared searcher is timed.
    std::shared_ptr<const Searcher> searcher = reader->searcher();
    benchmark::DoNotOptimize(searcher.get());
  }
  if (state.thread_index() == 0) {
    reader.reset();
    index.reset();
  }
}
// Wall time is used because per-thread CPU time would hide threads waiting on each other.
BENCHMARK(BM_TakeSearcher)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_Reload(benchmark::State& state) {
  // The index and reader are built outside the timed loop, so only reload() is measured.
  const Index index = index_with_segments(static_cast<int>(state.range(0)));
  const IndexReader reader = manual_reader(index);
  for (auto _ : state) {
    if (!reader.reload().has_value()) state.SkipWithError("reload failed");
  }
  state.SetItemsProcessed(state.iterations());
}
// Argument 0 measures a reload over an empty index.
BENCHMARK(BM_Reload)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorlin
