// Fuzzy term lookups of distance 1 and 2, with and without prefix matching,
// over a dictionary of up to 200k words: the automaton specialised to the
// query, then the dictionary walk (term lookups), then the same with the
// postings of every accepted term ORed into a segment's bit set.
//
// The words are those of every .txt file under $TARNWICK_BENCH_CORPUS
// (lower-cased, split at every byte that is not a letter or digit); without
// it, generated words, so that the bench runs anywhere.
//
// Each lookup is timed on its own; the counters give its median and 95th
// percentile in microseconds, and queries per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quorlin/core/inverted_index_reader.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/levenshtein/parametric_dfa.h"
#include "quorlin/postings/inverted_index_serializer.h"
#include "quorlin/query/automaton_weight.h"
#include "quorlin/query/fuzzy_term_query.h"
#include "quorlin/query/levenshtein_automaton.h"
#include "quorlin/schema/schema.h"
#include "quorlin/termdict/term_streamer.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

constexpr size_t kNumTerms = 200'000;
constexpr uint32_t kMaxDoc = 100'000;
constexpr size_t kNumQueries = 256;

// Words of 2 to 14 letters, mostly 5 to 9, alternating consonant clusters
// and vowels with English-like letter frequencies.
class WordGenerator {
 public:
  std::string next() {
    static const char* const kOnsets[] = {"t", "n", "s", "r", "l", "d", "c", "m", "p", "b", "f", "g", "h",
                                          "v", "w", "st", "tr", "pr", "ch", "th", "sh", "cl", "gr", "k"};
    static const char* const kVowels[] = {"e", "a", "o", "i", "u", "ea", "io", "ou", "y", "ai"};
    std::normal_distribution<double> length(7.0, 2.2);
    const int target = std::clamp(static_cast<int>(length(rng_)), 2, 14);
    std::string word;
    while (static_cast<int>(word.size()) < target) {
      word += kOnsets[pick(std::size(kOnsets))];
      word += kVowels[pick(std::size(kVowels))];
    }
    word.resize(target);
    return word;
  }

 private:
  // Skewed towards the first entries, the frequent letters.
  size_t pick(size_t n) { return std::min(n - 1, static_cast<size_t>(skew_(rng_) * n / 3)); }

  std::mt19937_64 rng_{20261214};
  std::exponential_distribution<double> skew_{1.0};
};

struct Corpus {
  std::vector<std::string> terms;    // sorted, distinct
  std::vector<std::string> queries;  // terms with one or two typos
};

std::vector<std::string> corpus_words(const char* folder) {
  std::vector<std::string> words;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string word;
    for (const char ch : text) {
      const auto b = static_cast<unsigned char>(ch);
      if (std::isalnum(b) || b >= 0x80) {
        word += static_cast<char>(std::tolower(b));
      } else if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    std::vector<std::string> terms;
    const char* folder = std::getenv("TARNWICK_BENCH_CORPUS");
    if (folder != nullptr && *folder != '\0') {
      terms = corpus_words(folder);
    } else {
      WordGenerator words;
      while (terms.size() < kNumTerms * 3 / 2) terms.push_back(words.next());
    }
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    std::mt19937_64 rng(5);
    std::shuffle(terms.begin(), terms.end(), rng);
    terms.resize(std::min(terms.size(), kNumTerms));
    std::sort(terms.begin(), terms.end());
    for (size_t i = 0; i < kNumQueries; ++i) {
      std::string q = terms[rng() % terms.size()];
      for (int typos = 1 + static_cast<int>(rng() % 2); typos > 0 && !q.empty(); --typos) {
        // Only ASCII letters are replaced, so that the query stays UTF-8.
        char& c = q[rng() % q.size()];
        if ((static_cast<unsigned char>(c) & 0x80) == 0) c = static_cast<char>('a' + rng() % 26);
      }
      out.queries.push_back(std::move(q));
    }
    out.terms = std::move(terms);
    return out;
  }();
  return c;
}

// The corpus as one field of a segment: each term in a few random documents,
// one in twenty in many.
const InvertedIndexReader& index() {
  static RamDirectory dir;
  static const InvertedIndexReader reader = [] {
    const Corpus& c = corpus();
    SchemaBuilder builder;
    TextOptions text;
    text.indexing = TextFieldIndexing{};
    const Field field = builder.add_text_field("body", text);
    auto open = [](const char* path) { return CompositeWrite(std::move(*dir.open_write(path))); };
    InvertedIndexSerializer serializer(open("b.term"), open("b.idx"), open("b.pos"), std::move(builder).build());
    auto writer = serializer.new_field(field, 0, std::nullopt);
    std::mt19937_64 rng(11);
    std::vector<DocId> docs;
    for (const std::string& term : c.terms) {
      docs.clear();
      const size_t n = rng() % 20 == 0 ? 200 + rng() % 2000 : 1 + rng() % 8;
      for (size_t i = 0; i < n; ++i) docs.push_back(static_cast<DocId>(rng() % kMaxDoc));
      std::sort(docs.begin(), docs.end());
      docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
      (void)writer->new_term(term, static_cast<uint32_t>(docs.size()), false);
      for (DocId doc : docs) writer->write_doc(doc, 0, {});
      (void)writer->close_term();
    }
    (void)std::move(*writer).close();
    (void)std::move(serializer).close();
    auto composite = [](const char* path) { return *CompositeFile::open(*dir.open_read(path)); };
    return InvertedIndexReader(*open_term_dictionary_file(*composite("b.term").open_read(field.field_id())),
                               composite("b.idx").open_read(field.field_id())->skip(8), FileSlice(),
                               IndexRecordOption::Basic, 0);
  }();
  return reader;
}

void report_latencies(benchmark::State& state, std::vector<double>& micros, uint64_t matches) {
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[micros.size() * 95 / 100];
  state.counters["qps"] = benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
  state.counters["matches_per_query"] = static_cast<double>(matches) / static_cast<double>(micros.size());
}

template <class Lookup>
void run_lookups(benchmark::State& state, Lookup lookup) {
  const Corpus& c = corpus();
  std::vector<double> micros;
  uint64_t matches = 0;
  size_t next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    matches += lookup(c.queries[next++ % c.queries.size()]);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report_latencies(state, micros, matches);
}

// Args: distance, prefix. The automaton and the dictionary walk alone.
void BM_FuzzyTermLookup(benchmark::State& state) {
  const auto distance = static_cast<uint8_t>(state.range(0));
  const bool prefix = state.range(1) != 0;
  const TermDictionary& terms = index().terms();
  const LevenshteinDfaBuilder& builder = LevenshteinDfaBuilder::shared(distance, true);
  run_lookups(state, [&](const std::string& query) {
    const LevenshteinAutomaton automaton(std::make_shared<const LevenshteinDfa>(builder.build_query_dfa(query, prefix)));
    TermStreamer stream = *terms.search(automaton).into_stream();
    uint64_t found = 0;
    while (*stream.advance()) ++found;
    return found;
  });
}
BENCHMARK(BM_FuzzyTermLookup)->ArgsProduct({{1, 2}, {0, 1}})->ArgNames({"distance", "prefix"});

// Args: distance, prefix. The dictionary walk alone, the automata built
// beforehand: what pruning and the lookup of live bytes save.
void BM_FuzzyWalk(benchmark::State& state) {
  const auto distance = static_cast<uint8_t>(state.range(0));
  const bool prefix = state.range(1) != 0;
  const TermDictionary& terms = index().terms();
  const LevenshteinDfaBuilder& builder = LevenshteinDfaBuilder::shared(distance, true);
  std::map<std::string, LevenshteinAutomaton> automata;
  for (const std::string& query : corpus().queries) {
    automata.try_emplace(query, std::make_shared<const LevenshteinDfa>(builder.build_query_dfa(query, prefix)));
  }
  run_lookups(state, [&](const std::string& query) {
    TermStreamer stream = *terms.search(automata.at(query)).into_stream();
    uint64_t found = 0;
    while (*stream.advance()) ++found;
    return found;
  });
}
BENCHMARK(BM_FuzzyWalk)->ArgsProduct({{1, 2}, {0, 1}})->ArgNames({"distance", "prefix"});

// Args: distance, prefix. The whole weight: automaton, walk, postings union.
void BM_FuzzyMatchingDocs(benchmark::State& state) {
  const auto distance = static_cast<uint8_t>(state.range(0));
  const bool prefix = state.range(1) != 0;
  const InvertedIndexReader& reader = index();
  run_lookups(state, [&](const std::string& query) {
    const auto weight = FuzzyTermQuery(Term::from_field_text(Field(0), query), distance, true, prefix).automaton_weight();
    return (*weight)->matching_docs(reader, kMaxDoc)->len();
  });
}
BENCHMARK(BM_FuzzyMatchingDocs)->ArgsProduct({{1, 2}, {0, 1}})->ArgNames({"distance", "prefix"});

}  // namespace
}  // namespace quorlin
