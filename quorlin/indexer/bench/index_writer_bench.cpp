// Indexing throughput as the application sees it: text documents of its
// six-field schema through IndexWriter, one worker, a 32 MiB budget, no
// merges, into an index folder on the disk, committed at the end.
//
// The corpus is every .txt file under $TARNWICK_BENCH_CORPUS, cut into
// chunks of about 64 KiB; without it, 32 MiB of deterministic text drawn
// from a generated vocabulary with word frequencies ~ 1/rank, so that the
// bench runs anywhere. Counters: bytes/s (MB/s of body text), docs/s, and
// the peak resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kGeneratedBytes = 32 * 1024 * 1024;
constexpr uint64_t kBudget = 32 * 1024 * 1024;

struct Chunk {
  std::string path;
  std::string text;
};

// Cuts `text` at the last space before every kChunkBytes.
void add_chunks(const std::string& path, std::string_view text, std::vector<Chunk>& out) {
  while (!text.empty()) {
    size_t end = std::min(text.size(), kChunkBytes);
    if (end < text.size()) {
      const size_t space = text.rfind(' ', end);
      if (space != std::string_view::npos && space > 0) end = space;
    }
    out.push_back({path, std::string(text.substr(0, end))});
    text.remove_prefix(end);
  }
}

std::vector<Chunk> read_corpus(const char* folder) {
  std::vector<Chunk> chunks;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    add_chunks(file.string(), text, chunks);
  }
  return chunks;
}

std::vector<Chunk> generate_corpus() {
  static const char* kSyllables[] = {"ca", "se", "lo", "ra", "ti", "mon", "ver", "al", "de", "pro",
                                     "ju", "ris", "na", "tor", "ex", "pe", "li", "gan", "um", "cor"};
  std::mt19937 rng(42);
  constexpr size_t kVocabulary = 30000;
  std::vector<std::string> words(kVocabulary);
  for (std::string& word : words) {
    for (size_t i = 0, n = 1 + rng() % 4; i < n; ++i) word += kSyllables[rng() % std::size(kSyllables)];
  }
  std::vector<double> weights(kVocabulary);
  for (size_t i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::string text;
  text.reserve(kGeneratedBytes + 64);
  for (size_t n = 0; text.size() < kGeneratedBytes; ++n) {
    text += words[pick(rng)];
    text += n % 17 == 16 ? ". " : " ";
  }
  std::vector<Chunk> chunks;
  std::string_view rest(text);
  for (size_t file = 0; !rest.empty(); ++file) {
    // Files of one to four chunks.
    const size_t len = std::min(rest.size(), kChunkBytes * (1 + file % 4));
    add_chunks("C:/cases/matter-" + std::to_string(file % 40) + "/doc-" + std::to_string(file) + ".txt",
               rest.substr(0, len), chunks);
    rest.remove_prefix(len);
  }
  return chunks;
}

const std::vector<Chunk>& corpus() {
  static const std::vector<Chunk> chunks = [] {
    const char* folder = std::getenv("TARNWICK_BENCH_CORPUS");
    return folder != nullptr && *folder != '\0' ? read_corpus(folder) : generate_corpus();
  }();
  return chunks;
}

Document make_document(const Chunk& chunk, size_t n) {
  const size_t slash = chunk.path.find_last_of('/');
  Document document;
  document.add_text(Field(0), chunk.path.substr(slash + 1));
  document.add_text(Field(1), chunk.path);
  document.add_text(Field(2), chunk.path.substr(0, slash));
  document.add_text(Field(3), n % 3 == 0 ? "1" : "0");
  document.add_text(Field(4), std::to_string(1'700'000'000 + n));
  document.add_text(Field(5), chunk.text);
  return document;
}

void BM_IndexWriterAppSchema(benchmark::State& state) {
  const std::vector<Chunk>& chunks = corpus();
  size_t bytes = 0;
  for (const Chunk& chunk : chunks) bytes += chunk.text.size();
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    auto index = Index::create_in_dir(folder.path(), app_schema_for_test());
    QUORLIN_ASSERT(index.has_value());
    state.ResumeTiming();

    auto writer = IndexWriter::create(*index, 1, kBudget);
    QUORLIN_ASSERT(writer.has_value());
    writer->set_merge_policy(std::make_unique<NoMergePolicy>());
    for (size_t n = 0; n < chunks.size(); ++n) QUORLIN_ASSERT(writer->add_document(make_document(chunks[n], n)));
    QUORLIN_ASSERT(writer->commit().has_value());
    QUORLIN_ASSERT(IndexWriter::wait_merging_threads(std::move(*writer)).has_value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["docs"] = benchmark::Counter(static_cast<double>(chunks.size() * state.iterations()),
                                              benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_IndexWriterAppSchema)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace
}  // namespace quorlin
