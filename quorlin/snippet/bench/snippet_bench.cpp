// The cost of one hit's snippet: the search service asks for one per hit,
// over chunk bodies of up to 1 MiB, with the default analyzer.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>

#include "quorlin/snippet/snippet_generator.h"
#include "quorlin/tokenizer/tokenizer_manager.h"

namespace quorlin {
namespace {

constexpr Field kBody{0};

std::string body_text(size_t bytes) {
  static const char* const kWords[] = {"the", "Quick", "brown", "fox", "jumps", "over", "lazy", "dogs",
                                       "while", "rivers", "carry", "stones", "toward", "distant", "seas"};
  std::string text;
  size_t i = 0;
  while (text.size() < bytes) {
    text += kWords[(i * 7 + i / 15) % 15];
    text += (++i % 12 == 0) ? ". " : " ";
  }
  return text;
}

// Arg 0: the body's length in bytes.
void run_snippets(benchmark::State& state, const SnippetTermScores& terms) {
  SnippetGenerator generator(terms, default_analyzer(), kBody);
  generator.set_max_num_chars(240);
  Document doc;
  doc.add_text(kBody, body_text(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    Snippet snippet = generator.snippet_from_doc(doc);
    benchmark::DoNotOptimize(snippet);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SnippetFromDoc(benchmark::State& state) {
  run_snippets(state, {{"fox", 0.01f}, {"stones", 0.02f}, {"seas", 0.05f}});
}
BENCHMARK(BM_SnippetFromDoc)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// A keyword search of short words: its fuzzy clauses accept thousands of
// terms, and most tokens of the text pass the length and first-byte checks.
void BM_SnippetFromDocManyTerms(benchmark::State& state) {
  SnippetTermScores terms = {{"fox", 0.01f}, {"stones", 0.02f}, {"seas", 0.05f}};
  std::mt19937_64 rng(3);
  while (terms.size() < static_cast<size_t>(state.range(1))) {
    std::string word;
    for (size_t len = 3 + rng() % 7; word.size() < len;) word.push_back(static_cast<char>('a' + rng() % 26));
    terms.emplace(std::move(word), 0.001f);
  }
  run_snippets(state, terms);
}
BENCHMARK(BM_SnippetFromDocManyTerms)->Args({64 << 10, 100})->Args({64 << 10, 4000});

void BM_ToHtml(benchmark::State& state) {
  const Snippet snippet("Fish & <chips> are \"fresh\" today, and the fish is cheap & tasty; fish again",
                        {{0, 4}, {42, 46}, {65, 69}});
  for (auto _ : state) {
    std::string html = snippet.to_html();
    benchmark::DoNotOptimize(html);
  }
}
BENCHMARK(BM_ToHtml);

}  // namespace
}  // namespace quorlin
