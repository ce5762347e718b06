// Helpers shared by the term dictionary tests: sorted-vector models of a
// field's terms, builders of dictionary bytes, and failing sinks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/common/file_slice.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/fst/fst_sink.h"
#include "quorlin/termdict/term_dictionary.h"
#include "quorlin/termdict/term_dictionary_builder.h"
#include "quorlin/termdict/term_info.h"
#include "quorlin/termdict/term_info_store_writer.h"

namespace quorlin::testing {

// A field's terms in increasing byte order (std::string compares bytes as
// unsigned values, as the FST does), each with its TermInfo.
using Model = std::vector<std::pair<std::string, TermInfo>>;

inline TermInfo make_info(uint32_t doc_freq, uint64_t postings_start, uint64_t postings_end,
                          uint64_t positions_start = 0, uint64_t positions_end = 0) {
  return TermInfo{doc_freq, {postings_start, postings_end}, {positions_start, positions_end}};
}

// `count` TermInfos as a postings serializer writes them: ranges that follow
// one another, with occasional long ones so that widths vary between blocks.
inline std::vector<TermInfo> make_infos(size_t count, bool with_positions, uint64_t seed = 7) {
  std::mt19937_64 rng(seed);
  std::vector<TermInfo> infos;
  uint64_t postings = 0;
  uint64_t positions = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool long_one = rng() % 97 == 0;
    const uint64_t postings_len = long_one ? rng() % 5'000'000 : rng() % 300;
    const uint64_t positions_len = with_positions ? (long_one ? rng() % 9'000'000 : rng() % 500) : 0;
    const auto doc_freq = static_cast<uint32_t>(long_one ? rng() % 4'000'000'000u : 1 + rng() % 200);
    infos.push_back(make_info(doc_freq, postings, postings + postings_len, positions, positions + positions_len));
    postings += postings_len;
    positions += positions_len;
  }
  return infos;
}

// `count` distinct terms of 1 to 12 letters from a skewed alphabet.
inline std::vector<std::string> make_terms(size_t count, uint64_t seed = 11) {
  std::mt19937_64 rng(seed);
  const std::string letters = "eeeettaaoinshrdlcumwfgypbvkjxqz";
  std::vector<std::string> terms;
  while (terms.size() < count) {
    std::string term;
    for (size_t n = 1 + rng() % 12; n > 0; --n) term.push_back(letters[rng() % letters.size()]);
    terms.push_back(std::move(term));
    if (terms.size() == count) {
      std::sort(terms.begin(), terms.end());
      terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    }
  }
  return terms;
}

inline Model make_model(std::vector<std::string> terms, bool with_positions = true, uint64_t seed = 7) {
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  const std::vector<TermInfo> infos = make_infos(terms.size(), with_positions, seed);
  Model model;
  for (size_t i = 0; i < terms.size(); ++i) model.emplace_back(std::move(terms[i]), infos[i]);
  return model;
}

// The dictionary bytes of `model`: the whole ".term" sub-file, or with
// `with_type` false the dictionary proper that TermDictionary::open reads.
inline std::vector<uint8_t> build_dictionary_bytes(const Model& model, bool with_type = true) {
  VecFstSink sink;
  auto builder = TermDictionaryBuilder::create(sink);
  EXPECT_TRUE(builder.has_value());
  for (const auto& [term, info] : model) {
    auto inserted = builder->insert_key(term);
    EXPECT_TRUE(inserted.has_value()) << inserted.error().to_string();
    builder->insert_value(info);
  }
  auto finished = with_type ? std::move(*builder).finish() : std::move(*builder).finish_without_dictionary_type();
  EXPECT_TRUE(finished.has_value());
  return sink.take_bytes();
}

inline FileSlice slice_of(std::vector<uint8_t> bytes) { return FileSlice(SharedBytes::from_vec(std::move(bytes))); }

inline TermDictionary open_dictionary(const Model& model) {
  auto dictionary = open_term_dictionary_file(slice_of(build_dictionary_bytes(model)));
  EXPECT_TRUE(dictionary.has_value()) << dictionary.error().to_string();
  return std::move(dictionary).value();
}

inline std::vector<uint8_t> serialize_store(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter writer;
  for (const TermInfo& info : infos) writer.write_term_info(info);
  VecFstSink sink;
  auto written = writer.serialize(sink);
  EXPECT_TRUE(written.has_value());
  EXPECT_EQ(*written, sink.bytes().size());
  return sink.take_bytes();
}

inline std::string text(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A sink that accepts `budget` bytes, then fails every write with `error`.
class FailingSink final : public FstSink {
 public:
  FailingSink(size_t budget, IoError error) : budget_(budget), error_(std::move(error)) {}
  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes) override {
    if (bytes.size() > budget_) return std::unexpected(error_);
    budget_ -= bytes.size();
    written_ += bytes.size();
    return {};
  }
  [[nodiscard]] IoResult<void> flush() override { return {}; }
  size_t written() const { return written_; }

 private:
  size_t budget_;
  IoError error_;
  size_t written_ = 0;
};

}  // namespace quorlin::testing
