// A page of ten hits read back from the document store: each hit's whole
// stored document, or its path alone, with the blocks already in the
// searcher's block cache (a query repeated, the engine comparison's timed
// runs) or not yet (a new searcher, as the application opens per search).
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "quorlin/indexer/index_writer.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

constexpr Field kFileName{0};
constexpr Field kFilePath{1};
constexpr Field kBody{5};
constexpr uint32_t kNumDocs = 2000;

// One segment of kNumDocs chunk documents whose bodies are `body_len` bytes of prose.
Index chunk_index(size_t body_len) {
  Index index = Index::create(std::make_unique<RamDirectory>(), app_schema_for_test()).value();
  IndexWriter writer = IndexWriter::create(index, 1, 200'000'000).value();
  static const char* const kWords[] = {"the ", "contract ", "clause ", "of ", "agreement ", "party ", "shall "};
  std::mt19937 rng(3);
  for (uint32_t d = 0; d < kNumDocs; ++d) {
    std::string body;
    while (body.size() < body_len) body += kWords[rng() % std::size(kWords)];
    Document document;
    document.add_text(kFileName, fmt::format("{}.txt", d));
    document.add_text(kFilePath, fmt::format("C:\\Cases\\2024\\client {}\\{}.txt", d % 40, d));
    document.add_text(kBody, body);
    (void)writer.add_document(std::move(document));
  }
  (void)writer.commit();
  return index;
}

// range(0): body bytes; range(1): 1 reads the path alone; range(2): 1 keeps
// the same ten hits (cached blocks), 0 takes ten new ones each time from a
// store many times the cache.
void BM_SearcherFetchTopTen(benchmark::State& state) {
  const Index index = chunk_index(static_cast<size_t>(state.range(0)));
  const bool path_only = state.range(1) != 0;
  const bool warm = state.range(2) != 0;
  IndexReaderOptions options;
  options.reload_policy = ReloadPolicy::Manual;
  const IndexReader reader = IndexReader::open_with_options(index, std::move(options)).value();
  const std::shared_ptr<const Searcher> searcher = reader.searcher();
  const Field wanted[] = {kFilePath};
  std::mt19937 rng(7);
  std::vector<uint32_t> page(10);
  for (uint32_t& doc : page) doc = rng() % kNumDocs;
  for (auto _ : state) {
    if (!warm) {
      for (uint32_t& doc : page) doc = rng() % kNumDocs;
    }
    for (const uint32_t doc : page) {
      auto got = path_only ? searcher->doc_fields({0, doc}, wanted) : searcher->doc({0, doc});
      if (!got) state.SkipWithError("fetch failed");
      benchmark::DoNotOptimize(got);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SearcherFetchTopTen)
    ->ArgNames({"body", "path_only", "warm"})
    ->ArgsProduct({{2048, 65536}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorlin
