// Term lookups, term-info lookups and full streams over a dictionary of
// ~100k generated terms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "quorlin/common/file_slice.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/fst/fst_sink.h"
#include "quorlin/termdict/term_dictionary.h"
#include "quorlin/termdict/term_dictionary_builder.h"
#include "quorlin/termdict/term_info_store.h"
#include "quorlin/termdict/term_info_store_writer.h"

namespace quorlin {
namespace {

// Terms of one to four syllables, so that prefixes and suffixes repeat as in
// a real vocabulary; some carry a number, as codes and dates in documents do.
std::vector<std::string> make_terms(size_t count) {
  static const char* const kSyllables[] = {
      "con", "tra", "ct",   "le",  "gal",  "de",  "fen",  "dant", "ap", "pe",    "al", "court", "ing", "tion", "ment",
      "pro", "ce",  "dure", "ver", "dict", "wit", "ness", "ev",   "i",  "dence", "re", "claim", "s",   "ed",   "er"};
  constexpr size_t kNumSyllables = std::size(kSyllables);
  std::mt19937_64 rng(2024);
  std::vector<std::string> terms;
  terms.reserve(count + count / 4);
  while (terms.size() < count + count / 4) {
    std::string term;
    for (size_t n = 1 + rng() % 4; n > 0; --n) term += kSyllables[rng() % kNumSyllables];
    if (rng() % 3 == 0) term += std::to_string(rng() % 10000);
    terms.push_back(std::move(term));
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  if (terms.size() > count) terms.resize(count);
  return terms;
}

std::vector<TermInfo> make_infos(size_t count) {
  std::mt19937_64 rng(7);
  std::vector<TermInfo> infos;
  uint64_t postings = 0;
  uint64_t positions = 0;
  for (size_t i = 0; i < count; ++i) {
    // Zipf-like: most terms are rare, a few have long postings.
    const uint32_t doc_freq = rng() % 16 == 0 ? 1 + rng() % 5000 : 1 + rng() % 4;
    const uint64_t postings_len = 2 + doc_freq * 2;
    const uint64_t positions_len = doc_freq * 3;
    infos.push_back({doc_freq, {postings, postings + postings_len}, {positions, positions + positions_len}});
    postings += postings_len;
    positions += positions_len;
  }
  return infos;
}

struct Fixture {
  std::vector<std::string> terms;
  std::vector<TermInfo> infos;
  std::vector<uint8_t> bytes;
  TermDictionary dictionary = TermDictionary::empty();
  std::vector<size_t> probe_order;  // random term indices
};

std::vector<uint8_t> build(const std::vector<std::string>& terms, const std::vector<TermInfo>& infos) {
  VecFstSink sink;
  auto builder = TermDictionaryBuilder::create(sink).value();
  for (size_t i = 0; i < terms.size(); ++i) {
    (void)builder.insert_key(terms[i]);
    builder.insert_value(infos[i]);
  }
  (void)std::move(builder).finish();
  return sink.take_bytes();
}

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    f.terms = make_terms(100'000);
    f.infos = make_infos(f.terms.size());
    f.bytes = build(f.terms, f.infos);
    f.dictionary = open_term_dictionary_file(FileSlice(SharedBytes::from_vec(f.bytes))).value();
    f.probe_order.resize(f.terms.size());
    for (size_t i = 0; i < f.probe_order.size(); ++i) f.probe_order[i] = i;
    std::shuffle(f.probe_order.begin(), f.probe_order.end(), std::mt19937_64(99));
    return f;
  }();
  return f;
}

// Calls `probe` with the term indices in a shuffled order, as queries arrive.
template <class Probe>
void probe_each(benchmark::State& state, Probe probe) {
  const std::vector<size_t>& order = fixture().probe_order;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(probe(order[i]));
    if (++i == order.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Exact lookup of a term's ordinal (the FST walk alone).
void BM_TermOrd(benchmark::State& state) {
  const Fixture& f = fixture();
  probe_each(state, [&](size_t i) { return f.dictionary.term_ord(f.terms[i]); });
}
BENCHMARK(BM_TermOrd);

// Exact lookup of a term's TermInfo: FST walk plus store read.
void BM_GetTermInfo(benchmark::State& state) {
  const Fixture& f = fixture();
  probe_each(state, [&](size_t i) { return f.dictionary.get(f.terms[i]); });
}
BENCHMARK(BM_GetTermInfo);

// Ordinal -> TermInfo alone.
void BM_TermInfoFromOrd(benchmark::State& state) {
  const Fixture& f = fixture();
  probe_each(state, [&](size_t i) { return f.dictionary.term_info_from_ord(i); });
}
BENCHMARK(BM_TermInfoFromOrd);

// Every term with its TermInfo, in order.
void BM_StreamAll(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto stream = f.dictionary.stream().value();
    uint64_t sum = 0;
    while (stream.advance().value()) sum += stream.value().doc_freq;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * f.terms.size());
}
BENCHMARK(BM_StreamAll);

// Writing the whole dictionary (FST and term info store).
void BM_Build(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(build(f.terms, f.infos));
  state.SetItemsProcessed(state.iterations() * f.terms.size());
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlin
