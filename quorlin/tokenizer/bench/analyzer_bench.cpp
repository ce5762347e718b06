// Throughput of the built-in analyzers over generated English-like text
// (mixed case, punctuation, numbers, sentence lengths of prose), and over
// text with accented letters, which takes the Unicode paths.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "quorlin/tokenizer/tokenizer_manager.h"

namespace quorlin {
namespace {

// Word pool for the English-like text: frequent short words plus inflected forms such as "running"
// and "connections". Every word is ASCII.
const std::vector<std::string> kEnglish = {
    "the", "of", "and", "to", "in", "is", "was", "that", "for", "it", "with", "as", "his", "on", "be", "at",
    "by", "had", "this", "which", "from", "or", "have", "not", "but", "they", "were", "been", "one", "their",
    "running", "searched", "documents", "indexing", "quickly", "relational", "generalization", "happiness",
    "connected", "connections", "nationally", "organizations", "hopefully", "engineering", "computers",
    "library", "studies", "studying", "cities", "meeting", "agreed", "conditional", "arguments", "formalities"};
// Mixes words with non-ASCII letters (Latin with accents, Greek, Cyrillic) with a few ASCII words,
// so both kinds of token appear in one text.
const std::vector<std::string> kAccented = {
    "été", "déjà", "über", "straße", "garçon", "naïve", "côté", "français", "Ærø", "mañana", "Øre", "İstanbul",
    "the", "and", "documents", "résumé", "crème", "brûlée", "Ελλάδα", "Москва"};

std::string make_text(const std::vector<std::string>& words, size_t bytes) {
  // The fixed seed makes every run build the same text, so results can be compared across runs.
  std::mt19937 rng(11);
  std::string text;
  bool sentence_start = true;
  // The text stops at the first word boundary past `bytes`, so it can run a word and a separator
  // over the limit.
  while (text.size() < bytes) {
    std::string word = words[rng() % words.size()];
    // About one word in 50 becomes a number from 0 to 9999.
    if (rng() % 50 == 0) word = std::to_string(rng() % 10000);
    // Subtracting 32 turns an ASCII a to z into A to Z. Words that start with any other byte, such
    // as "été", stay as written.
    if (sentence_start && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
    text += word;
    sentence_start = false;
    // Each of r = 0, 1 and 2 has a 1 in 20 chance: a sentence end, a comma or a line break. Any
    // other value gives a space.
    const unsigned r = rng() % 20;
    if (r == 0) {
      text += ". ";
      sentence_start = true;
    } else if (r == 1) {
      text += ", ";
    } else if (r == 2) {
      text += "\n";
    } else {
      text += ' ';
    }
  }
  return text;
}

void run(benchmark::State& state, const char* name, const std::vector<std::string>& words) {
  // 1 << 20 bytes of text, built once outside the timed loop.
  const std::string text = make_text(words, 1 << 20);
  // A copy of its own, since a stream borrows its analyzer exclusively.
  TextAnalyzer analyzer = *TokenizerManager().get(name);
  for (auto _ : state) {
    auto stream = analyzer.token_stream(text);
    uint64_t sum = 0;
    while (stream->advance()) sum += stream->token().text.size();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_DefaultEnglish(benchmark::State& state) { run(state, "default", kEnglish); }
void BM_EnStemEnglish(benchmark::State& state) { run(state, "en_stem", kEnglish); }
void BM_WhitespaceEnglish(benchmark::State& state) { run(state, "whitespace", kEnglish); }
void BM_DefaultAccented(benchmark::State& state) { run(state, "default", kAccented); }
void BM_EnStemAccented(benchmark::State& state) { run(state, "en_stem", kAccented); }
BENCHMARK(BM_DefaultEnglish);
BENCHMARK(BM_EnStemEnglish);
BENCHMARK(BM_WhitespaceEnglish);
BENCHMARK(BM_DefaultAccented);
BENCHMARK(BM_EnStemAccented);

// Many short values (titles, file names): the cost of starting a stream.
void BM_DefaultShortValues(benchmark::State& state) {
  const std::vector<std::string> values = {"Report 2024.pdf", "notes", "Meeting minutes (draft)", "a"};
  TextAnalyzer analyzer = *TokenizerManager().get("default");
  size_t bytes = 0;
  for (const auto& v : values) bytes += v.size();
  for (auto _ : state) {
    for (const std::string& value : values) {
      auto stream = analyzer.token_stream(value);
      while (stream->advance()) benchmark::DoNotOptimize(stream->token().position);
    }
  }
  // Throughput counts only the value bytes, so the per-stream start-up cost shows up as lower
  // bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DefaultShortValues);

}  // namespace
}  // namespace quorlin
