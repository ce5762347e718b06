// Stored-document fetches per second: random access by doc id through the
// block cache of the size the application's searchers use, over stores whose
// blocks fit in the cache and stores many times larger.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quorlin/common/file_slice.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/store/store_reader.h"
#include "quorlin/store/store_writer.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

// Text-like documents of 200 to 4000 bytes (about 2 KB on average, a short
// text file's stored fields).
std::vector<std::string> make_documents(size_t count) {
  static const char* const kWords[] = {"the ",      "index ", "search ",  "of ",      "document ", "folder ",
                                       "tarnwick ", "and ",   "result\n", "quorlin ", "2026 ",     "stored "};
  std::mt19937_64 rng(5);
  std::vector<std::string> docs;
  for (size_t i = 0; i < count; ++i) {
    const size_t len = 200 + rng() % 3800;
    std::string doc;
    while (doc.size() < len) doc += kWords[rng() % std::size(kWords)];
    docs.push_back(std::move(doc));
  }
  return docs;
}

FileSlice write_store(const std::vector<std::string>& docs, Compressor compressor) {
  RamDirectory dir;
  auto writer = StoreWriter::create(std::move(*dir.open_write("s.store")), compressor,
                                    IndexSettings::kDefaultDocstoreBlocksize, false);
  for (const std::string& doc : docs) {
    (void)writer->store_bytes({reinterpret_cast<const uint8_t*>(doc.data()), doc.size()});
  }
  (void)writer->close();
  return FileSlice(SharedBytes::from_vec(std::move(*dir.atomic_read("s.store"))));
}

// range(0): documents in the store; range(1): compressor id.
void BM_StoreRandomFetch(benchmark::State& state) {
  const auto num_docs = static_cast<uint32_t>(state.range(0));
  const auto compressor = static_cast<Compressor>(state.range(1));
  const FileSlice body = write_store(make_documents(num_docs), compressor);
  const StoreReader reader = std::move(*StoreReader::open(body, StoreReader::kDefaultCacheNumBlocks));
  std::mt19937 rng(9);
  std::vector<uint32_t> docs(4096);
  for (uint32_t& doc : docs) doc = rng() % num_docs;
  size_t i = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto got = reader.get_document_bytes(docs[i++ % docs.size()]);
    bytes += got->len();
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["hit_rate"] =
      static_cast<double>(reader.cache_hits()) / static_cast<double>(reader.cache_hits() + reader.cache_misses());
}
BENCHMARK(BM_StoreRandomFetch)
    ->ArgNames({"docs", "lz4"})
    ->Args({500, 1})
    ->Args({50000, 1})
    ->Args({500, 0})
    ->Args({50000, 0});

// A searcher's page of hits: ten documents in doc order, each block read
// once at most.
void BM_StoreFetchTopTen(benchmark::State& state) {
  const uint32_t num_docs = 50000;
  const FileSlice body = write_store(make_documents(num_docs), Compressor::Lz4);
  const StoreReader reader = std::move(*StoreReader::open(body, StoreReader::kDefaultCacheNumBlocks));
  std::mt19937 rng(11);
  for (auto _ : state) {
    const uint32_t first = rng() % (num_docs - 10);
    for (uint32_t doc = first; doc < first + 10; ++doc) benchmark::DoNotOptimize(reader.get_document_bytes(doc));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10));
}
BENCHMARK(BM_StoreFetchTopTen);

// Opening a segment's store, which decodes the whole skip index once;
// range(0): documents in the store (50000 are about 100 MB of blocks).
void BM_StoreOpen(benchmark::State& state) {
  const FileSlice body = write_store(make_documents(static_cast<size_t>(state.range(0))), Compressor::Lz4);
  for (auto _ : state) benchmark::DoNotOptimize(StoreReader::open(body, StoreReader::kDefaultCacheNumBlocks));
}
BENCHMARK(BM_StoreOpen)->ArgName("docs")->Arg(500)->Arg(50000);

// Writing: documents stored per second, inline and on the compressor thread.
void BM_StoreWrite(benchmark::State& state) {
  const bool thread = state.range(0) != 0;
  const std::vector<std::string> docs = make_documents(5000);
  uint64_t bytes = 0;
  for (auto _ : state) {
    RamDirectory dir;
    auto writer = StoreWriter::create(std::move(*dir.open_write("s.store")), Compressor::Lz4,
                                      IndexSettings::kDefaultDocstoreBlocksize, thread);
    for (const std::string& doc : docs) {
      (void)writer->store_bytes({reinterpret_cast<const uint8_t*>(doc.data()), doc.size()});
      bytes += doc.size();
    }
    (void)writer->close();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StoreWrite)->ArgName("thread")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlin
