// The shared ground of the side-by-side benchmarks: the corpus as documents,
// the queries drawn from its own word statistics, latency samples and the
// printed table. Everything here is deterministic for a given corpus folder,
// so every engine and every run sees the same documents and queries.
// Single-threaded use only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::bench {

// One indexed document: the file it came from and a piece of its text.
struct CorpusDoc {
  std::string path;
  std::string text;
};

// Every .txt file under `folder` (sorted by path), each cut at the last space
// before every `chunk_bytes`, with malformed UTF-8 bytes replaced by spaces.
std::vector<CorpusDoc> read_corpus(const std::string& folder, size_t chunk_bytes);
// `text` with every byte that is not part of a well-formed UTF-8 sequence
// replaced by a space.
std::string clean_utf8(std::string_view text);

enum class QueryKind { TermHigh, TermMid, TermLow, And2, And3, Or2, Or3, Phrase };
const char* kind_name(QueryKind kind);

// Terms are lowercase ASCII words; a phrase keeps its words in order.
struct QuerySpec {
  QueryKind kind;
  std::vector<std::string> terms;
};

// The queries, `per_kind` of each kind (fewer when a frequency band has too
// few words). Only words that every engine's tokenizer cuts the same way are
// drawn: 3 to 20 ASCII letters, never next to an apostrophe, underscore,
// '&', '+', '#', '@', a non-ASCII byte or a dot inside a word anywhere in the
// corpus. Bands of document frequency: high >= 10% of the documents, middle
// 0.5% to 2%, low 3 to 10 documents. Passages are 3 to 12 consecutive words
// of a document, every word of them such a word.
std::vector<QuerySpec> make_queries(const std::vector<CorpusDoc>& docs, size_t per_kind, uint32_t seed);

// Median and 95th percentile of samples in microseconds.
struct Latency {
  double median_us = 0;
  double p95_us = 0;
};
Latency summarize(std::vector<double> samples_us);

inline double elapsed_us(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The bytes of every regular file under `path` (or of `path` itself).
uint64_t disk_bytes(const std::string& path);
// The process's peak resident set in MiB so far.
double peak_rss_mib();

// A Markdown table printed at the end: a header then rows of cells.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : rows_{std::move(header)} {}
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  std::string markdown() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// "1.23x" of ours / peer's, "-" when either is missing or zero.
std::string ratio(double ours, double peer);
// `value` with `digits` decimals; "-" for a negative value (a missing figure).
std::string number(double value, int digits);

}  // namespace tarnwick::bench
