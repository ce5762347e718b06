/*
 * Supplies the benchmarks' shared corpus tools. read_corpus loads .txt files, replaces invalid
 * UTF-8 bytes with spaces and cuts each file into chunks at spaces. make_queries scans those
 * chunks with words_of into per-word document frequencies and draws seeded queries from frequency
 * bands. summarize, disk_bytes and peak_rss_mib produce the figures, and Table, ratio and number
 * render them, printing negative values as "-".
 */
#include "compare_corpus.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unordered_map>

namespace tarnwick::bench {
namespace {

// c | 0x20 folds an ASCII capital to lowercase, so 'A' (0x41) tests as 'a' (0x61), while '@'
// becomes '`' and stays outside the letter range.
bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Characters next to which some tokenizer keeps a word joined to its
// neighbour (or, for bytes above 0x7F, sees a longer word than ASCII does).
bool joins(unsigned char c) {
  return c == '\'' || c == '_' || c == '&' || c == '+' || c == '#' || c == '@' || c >= 0x80;
}

// Length of the valid UTF-8 sequence starting at i, or 0 for a stray continuation byte, a lead
// byte from 0xF8, a truncated or broken sequence, an overlong form, a surrogate or a code point
// past 0x10FFFF.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t len = 0;
  uint32_t min = 0;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    len = 2, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  // Keeps the lead byte's payload bits: for C3 A9 this gives 3, then (3 << 6) | 0x29 = 0xE9; C0 80
  // gives 0, below the 0x80 minimum, so that overlong form is rejected.
  uint32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// One ASCII word of a document: its lowercase text and whether it touches a
// joining character.
struct Word {
  std::string text;
  bool joined;
};

// Splits text into maximal runs of ASCII letters and digits, lowercased; every other byte, UTF-8
// included, separates words, and the text's ends count as spaces, so in "don't" both "don" and "t"
// are marked joined.
std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> out;
  size_t i = 0;
  while (i < text.size()) {
    if (!is_alnum(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && is_alnum(static_cast<unsigned char>(text[i]))) ++i;
    Word word{std::string(text.substr(start, i - start)), false};
    for (char& c : word.text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const auto before = start > 0 ? static_cast<unsigned char>(text[start - 1]) : ' ';
    const auto after = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
    // A dot between alphanumerics also joins, as in "3.14": the word before checks the byte after
    // the dot, the word after checks the byte before it.
    const bool dot_inside = (after == '.' && i + 1 < text.size() && is_alnum(static_cast<unsigned char>(text[i + 1]))) ||
                            (before == '.' && start >= 2 && is_alnum(static_cast<unsigned char>(text[start - 2])));
    word.joined = joins(before) || joins(after) || dot_inside;
    out.push_back(std::move(word));
  }
  return out;
}

bool plain_letters(const std::string& word) {
  return word.size() >= 3 && word.size() <= 20 &&
         std::ranges::all_of(word, [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

std::string clean_utf8(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size();) {
    const size_t len = utf8_sequence_length(out, i);
    // Each invalid byte alone becomes a space, so the length never changes and a valid sequence
    // right after a bad byte is kept.
    if (len == 0) {
      out[i++] = ' ';
    } else {
      i += len;
    }
  }
  return out;
}

std::vector<CorpusDoc> read_corpus(const std::string& folder, size_t chunk_bytes) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  std::vector<CorpusDoc> docs;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string text = clean_utf8(raw);
    std::string_view rest(text);
    while (!rest.empty()) {
      // A chunk is cut back to the last space at or before chunk_bytes, and that space starts the
      // next chunk: with 10 bytes, "hello world again" gives "hello", " world", " again"; a space
      // only at 0 forces a hard cut, so each chunk advances.
      size_t end = std::min(rest.size(), chunk_bytes);
      if (end < rest.size()) {
        const size_t space = rest.rfind(' ', end);
        if (space != std::string_view::npos && space > 0) end = space;
      }
      docs.push_back({file.string(), std::string(rest.substr(0, end))});
      rest.remove_prefix(end);
    }
  }
  return docs;
}

const char* kind_name(QueryKind kind) {
  switch (kind) {
    case QueryKind::TermHigh: return "term, high df";
    case QueryKind::TermMid: return "term, middle df";
    case QueryKind::TermLow: return "term, low df";
    case QueryKind::And2: return "2-term AND";
    case QueryKind::And3: return "3-term AND";
    case QueryKind::Or2: return "2-term OR";
    case QueryKind::Or3: return "3-term OR";
    case QueryKind::Phrase: return "passage (3-12 words)";
  }
  return "?";
}

std::vector<QuerySpec> make_queries(const std::vector<CorpusDoc>& docs, size_t per_kind, uint32_t seed) {
  struct Stat {
    uint32_t df = 0;
    // last_doc makes df count documents, not occurrences; joined sticks once any occurrence of the
    // word touches a joining character.
    uint32_t last_doc = UINT32_MAX;
    bool joined = false;
  };
  std::unordered_map<std::string, Stat> stats;
  for (uint32_t d = 0; d < docs.size(); ++d) {
    for (const Word& word : words_of(docs[d].text)) {
      Stat& stat = stats[word.text];
      stat.joined |= word.joined;
      if (stat.last_doc != d) ++stat.df, stat.last_doc = d;
    }
  }
  const double n = static_cast<double>(docs.size());
  std::vector<std::string> high, mid, low;
  for (const auto& [text, stat] : stats) {
    if (stat.joined || !plain_letters(text)) continue;
    const double df = stat.df;
    // Bands are tested in order, so low keeps only counts 3 to 10 not already high or mid: with
    // 1000 documents high is df of at least 100, mid 5 to 20, and low only 3 or 4.
    if (df >= 0.10 * n) {
      high.push_back(text);
    } else if (df >= 0.005 * n && df <= 0.02 * n) {
      mid.push_back(text);
    } else if (stat.df >= 3 && stat.df <= 10) {
      low.push_back(text);
    }
  }
  // Sorted first: the hash map's order is not part of the contract.
  std::ranges::sort(high), std::ranges::sort(mid), std::ranges::sort(low);
  // mt19937's sequence is fixed by the standard; the distributions are not, so draw with `%`.
  std::mt19937 rng(seed);
  // The draw order is part of the output: reordering the loops or picks below changes every later
  // query for the same seed.
  auto pick = [&](const std::vector<std::string>& pool) { return pool[rng() % pool.size()]; };
  // Up to 100 tries per pool for a term not already chosen; a pool that keeps repeating leaves the
  // list one term short.
  auto distinct = [&](std::vector<const std::vector<std::string>*> pools) {
    std::vector<std::string> terms;
    for (const auto* pool : pools) {
      for (int attempt = 0; attempt < 100; ++attempt) {
        std::string term = pick(*pool);
        if (std::ranges::find(terms, term) == terms.end()) {
          terms.push_back(std::move(term));
          break;
        }
      }
    }
    return terms;
  };
  std::vector<QuerySpec> out;
  // Any empty band gives no queries at all, which also covers empty docs.
  if (high.empty() || mid.empty() || low.empty()) return out;
  for (size_t q = 0; q < per_kind; ++q) out.push_back({QueryKind::TermHigh, {pick(high)}});
  for (size_t q = 0; q < per_kind; ++q) out.push_back({QueryKind::TermMid, {pick(mid)}});
  for (size_t q = 0; q < per_kind; ++q) out.push_back({QueryKind::TermLow, {pick(low)}});
  // AND and OR take the same term lists, so the two kinds differ only in the operator.
  for (size_t q = 0; q < per_kind; ++q) {
    auto two = distinct({&high, &mid});
    auto three = distinct({&high, &mid, &mid});
    out.push_back({QueryKind::And2, two});
    out.push_back({QueryKind::And3, three});
    out.push_back({QueryKind::Or2, std::move(two)});
    out.push_back({QueryKind::Or3, std::move(three)});
  }
  // Passages: a run of 3 to 12 clean words taken from a random document.
  for (size_t q = 0, attempts = 0; q < per_kind && attempts < 100 * per_kind; ++attempts) {
    const CorpusDoc& doc = docs[rng() % docs.size()];
    const size_t len = 3 + rng() % 10;
    const std::vector<Word> words = words_of(doc.text);
    if (words.size() < len) continue;
    const size_t start = rng() % (words.size() - len + 1);
    std::vector<std::string> passage;
    for (size_t k = start; k < start + len; ++k) {
      const Stat& stat = stats.at(words[k].text);
      if (stat.joined || !plain_letters(words[k].text)) break;
      passage.push_back(words[k].text);
    }
    if (passage.size() == len) out.push_back({QueryKind::Phrase, std::move(passage)}), ++q;
  }
  return out;
}

Latency summarize(std::vector<double> samples_us) {
  if (samples_us.empty()) return {-1, -1};
  std::ranges::sort(samples_us);
  const size_t n = samples_us.size();
  const double median = n % 2 == 1 ? samples_us[n / 2] : (samples_us[n / 2 - 1] + samples_us[n / 2]) / 2;
  // The p95 index is ceil(0.95 n) - 1: n = 20 gives index 18, the 19th smallest; n = 1 gives index
  // 0.
  const size_t p95 = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1;
  return {median, samples_us[p95]};
}

uint64_t disk_bytes(const std::string& path) {
  // The error_code overloads make an absent or unreadable path count 0 bytes instead of throwing.
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) return std::filesystem::file_size(path, error);
  uint64_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
    if (entry.is_regular_file(error)) total += entry.file_size(error);
  }
  return total;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string Table::markdown() const {
  // Each column is as wide as its widest cell over all rows, and shorter rows are padded with
  // empty cells; row 0 is the header, followed by a dash line of width + 2 per column to match the
  // one-space padding on each side.
  std::vector<size_t> widths;
  for (const auto& row : rows_) {
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string out;
  for (size_t r = 0; r < rows_.size(); ++r) {
    out += '|';
    for (size_t c = 0; c < widths.size(); ++c) {
      const std::string cell = c < rows_[r].size() ? rows_[r][c] : "";
      out += fmt::format(" {:<{}} |", cell, widths[c]);
    }
    out += '\n';
    if (r == 0) {
      out += '|';
      for (size_t width : widths) out += std::string(width + 2, '-') + '|';
      out += '\n';
    }
  }
  return out;
}

std::string ratio(double ours, double peer) {
  // Non-positive values, such as the -1 of a tool that is not installed, give "-"; otherwise 50
  // and 25 give "2.00x".
  if (ours <= 0 || peer <= 0) return "-";
  return fmt::format("{:.2f}x", ours / peer);
}

std::string number(double value, int digits) {
  if (value < 0) return "-";
  return fmt::format("{:.{}f}", value, digits);
}

}  // namespace tarnwick::bench
