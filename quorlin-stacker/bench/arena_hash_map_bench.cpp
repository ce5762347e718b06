// Term insertion into the arena hash map, in terms per second.
//
// The stream is generated: a vocabulary of pronounceable words whose lengths
// follow English text (2 to 12 letters), drawn with Zipf frequencies (s = 1),
// so a few terms repeat constantly and a long tail is seen once or twice. Set
// QUORLIN_BENCH_TEXT to a UTF-8 text file to run the same benchmarks on its
// words (split at anything that is not a letter or digit, lowercased ASCII).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorlin/stacker/arena_hash_map.h"
#include "quorlin/stacker/block_list.h"

namespace quorlin {
namespace {

constexpr size_t kVocabulary = 100'000;
constexpr size_t kStreamLen = 1'000'000;

std::vector<std::string> make_vocabulary(std::mt19937& rng) {
  static const char* const kOnsets[] = {"", "b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t",
                                        "w", "br", "ch", "cl", "st", "th", "tr", "sh", "pr", "gr"};
  static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ie"};
  static const char* const kCodas[] = {"", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck"};
  std::vector<std::string> words;
  words.reserve(kVocabulary);
  std::unordered_set<std::string> seen;
  while (words.size() < kVocabulary) {
    // Frequent words come first and are short, as in English.
    const size_t syllables = 1 + std::min<size_t>(3, (words.size() < 200 ? 0 : rng() % 3) + (rng() % 8 == 0));
    std::string word;
    for (size_t s = 0; s < syllables; ++s) {
      word += kOnsets[rng() % std::size(kOnsets)];
      word += kVowels[rng() % std::size(kVowels)];
      word += kCodas[rng() % std::size(kCodas)];
    }
    if (word.size() >= 2 && seen.insert(word).second) words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> generated_stream() {
  std::mt19937 rng(20261214);
  const std::vector<std::string> vocabulary = make_vocabulary(rng);
  std::vector<double> cdf(vocabulary.size());
  double sum = 0;
  for (size_t i = 0; i < cdf.size(); ++i) cdf[i] = sum += 1.0 / static_cast<double>(i + 1);
  std::uniform_real_distribution<double> uniform(0, sum);
  std::vector<std::string> stream;
  stream.reserve(kStreamLen);
  for (size_t i = 0; i < kStreamLen; ++i) {
    const size_t rank = std::lower_bound(cdf.begin(), cdf.end(), uniform(rng)) - cdf.begin();
    stream.push_back(vocabulary[std::min(rank, vocabulary.size() - 1)]);
  }
  return stream;
}

std::vector<std::string> text_stream(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> stream;
  std::string word;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    const unsigned char c = static_cast<unsigned char>(*it);
    if (std::isalnum(c) || c >= 0x80) {
      word += static_cast<char>(std::tolower(c));
    } else if (!word.empty()) {
      stream.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) stream.push_back(std::move(word));
  return stream;
}

const std::vector<std::string>& word_stream() {
  static const std::vector<std::string> stream = [] {
    const char* path = std::getenv("QUORLIN_BENCH_TEXT");
    return path != nullptr ? text_stream(path) : generated_stream();
  }();
  return stream;
}

// Term keys as the segment writer builds them: a 4-byte field id and a type
// code before the word.
std::vector<std::string> term_stream() {
  std::vector<std::string> terms;
  for (const std::string& word : word_stream()) terms.push_back(std::string("\0\0\0\1s", 5) + word);
  return terms;
}

void BM_CountTerms(benchmark::State& state) {
  const std::vector<std::string> terms = term_stream();
  for (auto _ : state) {
    ArenaHashMap map(static_cast<size_t>(state.range(0)));
    for (const std::string& term : terms)
      map.mutate_or_create<uint32_t>(term, [](std::optional<uint32_t> n) { return n.value_or(0) + 1; });
    benchmark::DoNotOptimize(map.len());
    state.counters["distinct"] = static_cast<double>(map.len());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(terms.size()));
}
BENCHMARK(BM_CountTerms)->Arg(4)->Arg(1 << 10)->Arg(1 << 19)->Unit(benchmark::kMillisecond);

// A doc-ids-only recorder: every term's document deltas as VInt bytes in a
// block list of a second arena, one document per 300 words.
struct DocRecorder {
  BlockList list;
  uint32_t last_doc;
};

void append_vint(BlockList& list, MemoryArena& arena, uint32_t value) {
  while (value >= 128) {
    list.append_byte(arena, static_cast<uint8_t>(value & 127));
    value >>= 7;
  }
  list.append_byte(arena, static_cast<uint8_t>(value | 128));
}

void BM_RecordPostings(benchmark::State& state) {
  const std::vector<std::string> terms = term_stream();
  for (auto _ : state) {
    ArenaHashMap map(static_cast<size_t>(state.range(0)));
    MemoryArena postings;
    for (size_t i = 0; i < terms.size(); ++i) {
      const uint32_t doc = static_cast<uint32_t>(i / 300);
      map.mutate_or_create<DocRecorder>(terms[i], [&](std::optional<DocRecorder> value) {
        DocRecorder recorder = value.value_or(DocRecorder{BlockList{}, 0});
        if (!value || doc != recorder.last_doc) {
          append_vint(recorder.list, postings, doc - recorder.last_doc);
          recorder.last_doc = doc;
        }
        return recorder;
      });
    }
    state.counters["MiB"] = static_cast<double>(map.mem_usage() + postings.mem_usage()) / (1 << 20);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(terms.size()));
}
BENCHMARK(BM_RecordPostings)->Arg(1 << 10)->Arg(1 << 19)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlin
