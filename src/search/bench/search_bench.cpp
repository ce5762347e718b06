// Whole searches as the page asks for them (25 hits, one selected folder)
// over an index of thousands of documents on disk: keyword queries of one,
// two and three words (a typing error now and then) and exact passages
// taken from the documents. Each search is timed on its own, from opening
// the reader to the last snippet; the counters give the median and the
// 95th percentile in milliseconds.
//
// The documents are generated prose over a skewed vocabulary of 20,000
// words, 5,000 files of 1 to 64 KiB (TARNWICK_SEARCH_FILES sets another
// count), one in 16,000 of them a text of 1.5 MiB or more, indexed in
// chunks, whose first and last chunks hold words of their own. Set
// TARNWICK_SEARCH_CORPUS to a folder of .txt files to index those instead
// (their first 20,000 files). Set TARNWICK_SEARCH_INDEX to a folder to keep
// the index there: built when the folder holds none, else opened as it is,
// so it must come from the same file count or corpus.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quorlin/common/panic.h"
#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/indexer/segment_writer.h"
#include "quorlin/indexer/term_delete_applier.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/temp_folder.h"
#include "quorlin/schema/term.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/indexing/chunk_documents.h"
#include "tarnwick/search/chunked_files.h"
#include "tarnwick/search/search_query.h"
#include "tarnwick/search/search_run.h"

namespace {

// Heap bytes in use and their high-water mark, for the memory benchmark.
std::atomic<int64_t> heap_live{0};
std::atomic<int64_t> heap_peak{0};

void* count_allocation(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const auto size = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t live = heap_live.fetch_add(size) + size;
  int64_t peak = heap_peak.load();
  while (live > peak && !heap_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void count_release(void* p) {
  if (p != nullptr) heap_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

// The array and nothrow forms forward to these.
void* operator new(size_t size) { return count_allocation(std::malloc(size == 0 ? 1 : size)); }
void* operator new(size_t size, std::align_val_t align) {
  const auto alignment = static_cast<size_t>(align);
  const size_t rounded = (std::max<size_t>(size, 1) + alignment - 1) / alignment * alignment;
  return count_allocation(std::aligned_alloc(alignment, rounded));
}
void operator delete(void* p) noexcept { count_release(p); }
void operator delete(void* p, std::align_val_t) noexcept { count_release(p); }
void operator delete(void* p, size_t) noexcept { count_release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { count_release(p); }

namespace tarnwick {
namespace {

constexpr const char* kFolder = "/corpus";
constexpr size_t kVocabulary = 20'000;
constexpr size_t kGeneratedFiles = 5'000;
// File i is a text over 1 MiB when i % kLargeFileEvery is 7.
constexpr size_t kLargeFileEvery = 16'000;
constexpr size_t kMaxCorpusFiles = 20'000;
constexpr size_t kQueriesPerSet = 64;

const IndexFields kFields{.file_name = quorlin::Field(0),
                          .file_path = quorlin::Field(1),
                          .body = quorlin::Field(5),
                          .root = quorlin::Field(2),
                          .has_quote = quorlin::Field(3),
                          .file_stamp = quorlin::Field(4)};

quorlin::Field schema_field(IndexField field) {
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

std::vector<std::string> make_vocabulary(std::mt19937_64& rng) {
  static const char* const kOnsets[] = {"t", "n", "s", "r", "l", "d", "c", "m", "p", "b", "f", "g",
                                        "h", "v", "w", "st", "tr", "pr", "ch", "th", "sh", "cl", "gr", "k"};
  static const char* const kVowels[] = {"e", "a", "o", "i", "u", "ea", "io", "ou", "y", "ai"};
  std::vector<std::string> words;
  std::normal_distribution<double> length(7.0, 2.2);
  while (words.size() < kVocabulary) {
    const int target = std::clamp(static_cast<int>(length(rng)), 2, 14);
    std::string word;
    while (static_cast<int>(word.size()) < target) {
      word += kOnsets[rng() % std::size(kOnsets)];
      word += kVowels[rng() % std::size(kVowels)];
    }
    word.resize(target);
    words.push_back(std::move(word));
  }
  return words;
}

struct Corpus {
  size_t file_count = 0;
  // The path and text of file i, made again at each call.
  std::function<std::pair<std::string, std::string>(size_t)> file;
  std::vector<std::string> words;  // frequent first
  // Pairs of words that only the first and the last chunk of a file hold.
  std::vector<std::pair<std::string, std::string>> far_apart;
};

std::string opening_word(size_t file) { return fmt::format("openingword{}", file); }
std::string closing_word(size_t file) { return fmt::format("closingword{}", file); }

// Zipf-like prose: word i is drawn with weight 1 / (i + 1). Each file's text
// comes from a generator of its own, so that none is held.
Corpus generated_corpus(size_t file_count) {
  std::mt19937_64 rng(20261214);
  Corpus corpus;
  corpus.file_count = file_count;
  corpus.words = make_vocabulary(rng);
  std::vector<double> weights;
  for (size_t i = 0; i < corpus.words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  // The distribution draws from its table and the generator alone.
  auto pick = std::make_shared<std::discrete_distribution<size_t>>(weights.begin(), weights.end());
  corpus.file = [words = corpus.words, pick](size_t i) {
    std::mt19937_64 rng(20261214 + i);
    const bool large = i % kLargeFileEvery == 7;
    const size_t bytes = large ? (3 + 4 * (i / kLargeFileEvery)) * 512 * 1024 : 1024U << (rng() % 7);
    std::string text = large ? opening_word(i) + " " : "";
    while (text.size() < bytes) {
      text += words[(*pick)(rng)];
      text += rng() % 13 == 0 ? ".\n" : (rng() % 97 == 0 ? " \"" : " ");
    }
    if (large) text += " " + closing_word(i);
    return std::pair(fmt::format("{}/d{:03}/file{:05}.txt", kFolder, i / 100, i), std::move(text));
  };
  for (size_t i = 7; i < file_count; i += kLargeFileEvery) {
    corpus.far_apart.emplace_back(opening_word(i), closing_word(i));
  }
  return corpus;
}

// The .txt files of `folder`; the words are those of the first files, by
// frequency.
Corpus folder_corpus(const std::string& folder) {
  Corpus corpus;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".txt") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  if (paths.size() > kMaxCorpusFiles) paths.resize(kMaxCorpusFiles);
  std::map<std::string, size_t> counts;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    if (files.size() < 200) {
      std::string word;
      for (char c : body) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
          word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
          if (word.size() > 3) ++counts[word];
          word.clear();
        }
      }
    }
    files.emplace_back(std::string(kFolder) + "/" + path.filename().string(), std::move(body));
  }
  corpus.file_count = files.size();
  corpus.file = [files = std::move(files)](size_t i) { return files[i]; };
  std::vector<std::pair<size_t, std::string>> ranked;
  for (auto& [word, count] : counts) ranked.emplace_back(count, word);
  std::sort(ranked.rbegin(), ranked.rend());
  for (auto& [count, word] : ranked) corpus.words.push_back(word);
  return corpus;
}

struct BenchIndex {
  std::optional<quorlin::TempFolder> folder;
  std::optional<quorlin::Index> index;
  Corpus corpus;
};

// A writer as the indexing job makes one, without merges.
quorlin::IndexWriter bench_writer(const quorlin::Index& index) {
  auto writer = quorlin::IndexWriter::create(
      index, 1, 32 * 1024 * 1024,
      quorlin::IndexingComponents{std::make_shared<const quorlin::DefaultSegmentWriterFactory>(),
                                  quorlin::make_term_delete_applier()});
  QUORLIN_ASSERT_MSG(writer.has_value(), "the benchmark writer can be created");
  writer->set_merge_policy(std::make_unique<quorlin::NoMergePolicy>());
  return std::move(*writer);
}

void add_file(quorlin::IndexWriter& writer, const std::string& path, std::string_view text) {
  const std::vector<std::string> folders = {kFolder};
  const std::vector<ChunkRange> ranges = chunk_ranges(text);
  for (ChunkRange range : ranges) {
    quorlin::Document doc;
    for (FieldText& value : chunk_document_values(path, folders, text.substr(range.begin, range.end - range.begin),
                                                  "stamp", ranges.size()))
      doc.add_text(schema_field(value.field), value.text);
    QUORLIN_ASSERT_MSG(writer.add_document(std::move(doc)).has_value(), "documents can be added");
  }
}

BenchIndex build_bench_index() {
  BenchIndex b;
  const char* corpus_dir = std::getenv("TARNWICK_SEARCH_CORPUS");
  const char* file_count = std::getenv("TARNWICK_SEARCH_FILES");
  b.corpus = corpus_dir != nullptr ? folder_corpus(corpus_dir)
                                   : generated_corpus(file_count != nullptr ? std::stoul(file_count) : kGeneratedFiles);
  const char* kept_in = std::getenv("TARNWICK_SEARCH_INDEX");
  if (kept_in != nullptr && std::filesystem::exists(std::filesystem::path(kept_in) / "meta.json")) {
    auto kept = quorlin::Index::open_in_dir(kept_in);
    QUORLIN_ASSERT_MSG(kept.has_value(), "the kept benchmark index can be opened");
    b.index = std::move(*kept);
    return b;
  }
  if (kept_in == nullptr) b.folder.emplace();
  auto index = quorlin::Index::create_in_dir(kept_in != nullptr ? kept_in : b.folder->path(),
                                             quorlin::app_schema_for_test());
  QUORLIN_ASSERT_MSG(index.has_value(), "the benchmark index can be created");
  b.index = std::move(*index);
  quorlin::IndexWriter writer = bench_writer(*b.index);
  for (size_t i = 0; i < b.corpus.file_count; ++i) {
    const auto [path, text] = b.corpus.file(i);
    add_file(writer, path, text);
    // The job commits in batches, which makes several segments.
    if ((i + 1) % 1000 == 0) QUORLIN_ASSERT_MSG(writer.commit().has_value(), "the batch commits");
  }
  QUORLIN_ASSERT_MSG(writer.commit().has_value(), "the last batch commits");
  return b;
}

// Built once, on first use; a temporary folder goes at exit.
BenchIndex& bench_index() {
  static BenchIndex built = build_bench_index();
  return built;
}

std::vector<std::string> keyword_queries(const Corpus& corpus, size_t words_per_query) {
  std::mt19937_64 rng(words_per_query);
  // Mostly words of middling frequency, which is what people look for; a
  // typing error (two letters swapped) in every fifth query.
  const size_t top = std::min<size_t>(corpus.words.size(), 2000);
  std::vector<std::string> queries;
  for (size_t q = 0; q < kQueriesPerSet; ++q) {
    std::string query;
    for (size_t w = 0; w < words_per_query; ++w) {
      std::string word = corpus.words[rng() % top];
      if (q % 5 == 4 && word.size() > 4) std::swap(word[1], word[2]);
      query += (w > 0 ? " " : "") + word;
    }
    queries.push_back(std::move(query));
  }
  return queries;
}

// Passages of 3 to 8 words cut out of the documents, line breaks included.
std::vector<std::string> exact_passages(const Corpus& corpus) {
  std::mt19937_64 rng(8);
  std::vector<std::string> passages;
  while (passages.size() < kQueriesPerSet) {
    const std::string text = corpus.file(rng() % corpus.file_count).second;
    if (text.size() < 200) continue;
    size_t start = rng() % (text.size() - 100);
    start = text.find(' ', start);
    if (start == std::string::npos) continue;
    size_t end = start + 1;
    for (size_t words = 3 + rng() % 6; words > 0 && end < text.size(); --words) {
      end = text.find(' ', end + 1);
      if (end == std::string::npos) end = text.size();
    }
    std::string passage = text.substr(start + 1, end - start - 1);
    if (!passage.empty()) passages.push_back(std::move(passage));
  }
  return passages;
}

void run_searches(benchmark::State& state, const std::vector<std::string>& queries, bool exact) {
  BenchIndex& b = bench_index();
  auto generation = std::make_shared<std::atomic<uint64_t>>(1);
  std::vector<double> millis;
  size_t next = 0;
  size_t hits = 0;
  for (auto _ : state) {
    SearchRequest request{.query = queries[next++ % queries.size()], .folders = {kFolder}, .exact = exact};
    std::optional<SearchPlan> plan = plan_search(request);
    const auto start = std::chrono::steady_clock::now();
    auto result = search_index(*b.index, kFields, *plan, GenerationWatch{generation, 1});
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    hits += result->size();
    benchmark::DoNotOptimize(result);
  }
  std::sort(millis.begin(), millis.end());
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
  state.counters["hits_per_search"] = static_cast<double>(hits) / static_cast<double>(millis.size());
  state.counters["docs"] = static_cast<double>(b.corpus.file_count);
}

void BM_KeywordSearch(benchmark::State& state) {
  static std::vector<std::vector<std::string>> sets = {keyword_queries(bench_index().corpus, 1),
                                                       keyword_queries(bench_index().corpus, 2),
                                                       keyword_queries(bench_index().corpus, 3)};
  run_searches(state, sets[static_cast<size_t>(state.range(0)) - 1], false);
}
BENCHMARK(BM_KeywordSearch)->ArgName("words")->DenseRange(1, 3)->Iterations(kQueriesPerSet * 2)->Unit(benchmark::kMillisecond);

// Two words that only the first and the last chunk of a file over 1 MiB
// hold, as typed and with a typing error.
void BM_KeywordAcrossChunks(benchmark::State& state) {
  const Corpus& corpus = bench_index().corpus;
  if (corpus.far_apart.empty()) {
    state.SkipWithError("no generated file over 1 MiB");
    return;
  }
  static std::vector<std::string> queries = [&] {
    std::vector<std::string> out;
    for (const auto& [first, last] : corpus.far_apart) {
      out.push_back(first + " " + last);
      out.push_back(last + "\"" + first.substr(0, 4) + first.substr(5));
    }
    return out;
  }();
  run_searches(state, queries, false);
}
BENCHMARK(BM_KeywordAcrossChunks)->Iterations(kQueriesPerSet * 2)->Unit(benchmark::kMillisecond);

// What the first search over an index pays to find the files stored in
// several chunks, with no segment learned yet (later searches pay for the
// segments that commits add).
void BM_FindChunkedFiles(benchmark::State& state) {
  BenchIndex& b = bench_index();
  auto reader = quorlin::IndexReader::open(*b.index);
  QUORLIN_ASSERT_MSG(reader.has_value(), "the benchmark index can be read");
  const std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
  uint32_t files = 0;
  for (auto _ : state) {
    ChunkedFilesCache cache;
    auto found = cache.files(searcher->segment_readers(), kFields.file_path, kFields.file_stamp);
    if (!found) {
      state.SkipWithError(found.error().to_string().c_str());
      return;
    }
    files = (*found)->file_count();
  }
  state.counters["files"] = files;
  state.counters["segments"] = static_cast<double>(searcher->segment_readers().size());
}
BENCHMARK(BM_FindChunkedFiles)->Unit(benchmark::kMillisecond);

// The first search of two keywords after a commit, as the application makes
// it through its kept searcher, which then sees one more segment; then a
// second search over the same segments. Each round commits one small file
// before the searches and deletes it after, which drops its segment again.
void BM_FirstSearchAfterCommit(benchmark::State& state) {
  BenchIndex& b = bench_index();
  static const std::vector<std::string> queries = keyword_queries(b.corpus, 2);
  auto generation = std::make_shared<std::atomic<uint64_t>>(1);
  EngineIndex engine(*b.index);
  auto search = [&](const std::string& query) {
    const std::optional<SearchPlan> plan = plan_search(SearchRequest{.query = query, .folders = {kFolder}});
    const auto start = std::chrono::steady_clock::now();
    auto searcher = engine.searcher();
    QUORLIN_ASSERT_MSG(searcher.has_value(), "the benchmark index can be read");
    auto result = search_index(**searcher, kFields, *plan, GenerationWatch{generation, 1});
    QUORLIN_ASSERT_MSG(result.has_value(), "the benchmark searches succeed");
    benchmark::DoNotOptimize(result);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  (void)search(queries.front());  // what the application did before the commit
  quorlin::IndexWriter writer = bench_writer(*b.index);
  std::vector<double> first, second;
  size_t round = 0;
  for (auto _ : state) {
    const std::string path = fmt::format("{}/committed/file{}.txt", kFolder, round);
    add_file(writer, path, queries[round % queries.size()]);
    QUORLIN_ASSERT_MSG(writer.commit().has_value(), "the file commits");
    first.push_back(search(queries[round % queries.size()]));
    second.push_back(search(queries[(round + 1) % queries.size()]));
    writer.delete_term(quorlin::Term::from_field_text(kFields.file_path, path));
    QUORLIN_ASSERT_MSG(writer.commit().has_value(), "the deletion commits");
    ++round;
  }
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  state.counters["first_median_ms"] = first[first.size() / 2];
  state.counters["second_median_ms"] = second[second.size() / 2];
  state.counters["docs"] = static_cast<double>(b.corpus.file_count);
}
BENCHMARK(BM_FirstSearchAfterCommit)->Iterations(32)->Unit(benchmark::kMillisecond);

void BM_ExactSearch(benchmark::State& state) {
  static std::vector<std::string> passages = exact_passages(bench_index().corpus);
  run_searches(state, passages, true);
}
BENCHMARK(BM_ExactSearch)->Iterations(kQueriesPerSet * 2)->Unit(benchmark::kMillisecond);

enum class QueryShape { LongWords, WordStarts, FrequentWords };

// Long words give the largest automata, three-letter word starts the most
// accepted terms (a dictionary walk each), frequent words the longest
// postings.
std::string long_query(const Corpus& corpus, size_t words, QueryShape shape) {
  std::vector<std::string> pool = corpus.words;
  if (shape == QueryShape::LongWords)
    std::stable_sort(pool.begin(), pool.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  if (shape == QueryShape::WordStarts)
    for (std::string& word : pool) word.resize(std::min<size_t>(word.size(), 3));
  pool.resize(std::min<size_t>(pool.size(), 500));
  std::string query;
  for (size_t i = 0; i < words; ++i) query += (i > 0 ? " " : "") + pool[i % pool.size()];
  return query;
}

void BM_LongQueryMemory(benchmark::State& state) {
  BenchIndex& b = bench_index();
  const bool exact = state.range(0) != 0;
  const auto words = static_cast<size_t>(state.range(1));
  const auto shape = static_cast<QueryShape>(state.range(2));
  const std::string query = long_query(b.corpus, words, shape);
  auto generation = std::make_shared<std::atomic<uint64_t>>(1);
  int64_t peak = 0;
  bool refused = false;
  for (auto _ : state) {
    SearchRequest request{.query = query, .folders = {kFolder}, .exact = exact};
    heap_peak.store(heap_live.load());
    const int64_t before = heap_live.load();
    std::optional<SearchPlan> plan = plan_search(request);
    auto result = search_index(*b.index, kFields, *plan, GenerationWatch{generation, 1});
    peak = std::max(peak, heap_peak.load() - before);
    refused = !result;
    if (!result && result.error() != kQueryTooLongText && result.error() != kPassageTooLongText) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["query_KiB"] = static_cast<double>(query.size()) / 1024.0;
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_LongQueryMemory)
    ->ArgNames({"exact", "words", "shape"})
    ->Args({0, 64, 0})
    ->Args({0, 64, 1})
    ->Args({0, 65, 0})
    ->Args({0, 10'000, 0})
    ->Args({1, 1'000, 2})
    ->Args({1, 1'001, 2})
    ->Args({1, 100'000, 2})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick
