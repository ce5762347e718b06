// Vector-backed scorers for the combinator tests, and the slow models the
// combinators are checked against.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "quorlin/query/scorer.h"

namespace quorlin::testing_support {

struct Posting {
  DocId doc;
  Score score;
};

// Walks a sorted list of (doc, score); counts the score calls and seeks so
// that tests can see which members were touched.
class VecScorer final : public Scorer {
 public:
  explicit VecScorer(std::vector<Posting> postings, bool reads_freqs = true)
      : postings_(std::move(postings)), reads_freqs_(reads_freqs) {}
  static VecScorer of_docs(std::vector<DocId> docs, Score score = 1.0f) {
    std::vector<Posting> postings;
    for (DocId d : docs) postings.push_back({d, score});
    return VecScorer(std::move(postings));
  }

  DocId advance() final {
    if (pos_ < postings_.size()) ++pos_;
    return doc();
  }
  DocId seek(DocId target) final {
    ++seeks_;
    while (doc() < target) ++pos_;
    return doc();
  }
  DocId doc() const final { return pos_ < postings_.size() ? postings_[pos_].doc : TERMINATED; }
  uint32_t size_hint() const final { return static_cast<uint32_t>(postings_.size()); }
  Score score() final {
    ++score_calls_;
    return postings_[pos_].score;
  }
  bool reads_term_freqs() const { return reads_freqs_; }

  int seeks() const { return seeks_; }
  int score_calls() const { return score_calls_; }

 private:
  std::vector<Posting> postings_;
  size_t pos_ = 0;
  bool reads_freqs_;
  int seeks_ = 0;
  int score_calls_ = 0;
};

inline std::unique_ptr<Scorer> boxed(std::vector<DocId> docs, Score score = 1.0f) {
  return std::make_unique<VecScorer>(VecScorer::of_docs(std::move(docs), score));
}
inline std::unique_ptr<Scorer> boxed(std::vector<Posting> postings) {
  return std::make_unique<VecScorer>(std::move(postings));
}

// Every doc then score of a scorer from its current doc on.
inline std::vector<Posting> drain(Scorer& scorer) {
  std::vector<Posting> out;
  for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) out.push_back({d, scorer.score()});
  return out;
}

inline std::vector<DocId> drain_docs(DocSet& docset) {
  std::vector<DocId> out;
  for (DocId d = docset.doc(); d != TERMINATED; d = docset.advance()) out.push_back(d);
  return out;
}

inline bool same_bits(Score a, Score b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Random sorted postings below `max_doc`, with scores that are multiples of
// 1/8 below 4, so any order of adding a few of them gives the same bits.
inline std::vector<Posting> random_postings(std::mt19937& rng, uint32_t max_doc, double density) {
  std::bernoulli_distribution take(density);
  std::uniform_int_distribution<int> eighths(1, 31);
  std::vector<Posting> out;
  for (DocId d = 0; d < max_doc; ++d) {
    if (take(rng)) out.push_back({d, static_cast<Score>(eighths(rng)) / 8.0f});
  }
  return out;
}

// Alive bytes with every document d alive where d % modulus != 0.
inline std::vector<uint8_t> alive_bytes_without_multiples(uint32_t max_doc, uint32_t modulus) {
  std::vector<uint8_t> bytes((max_doc + 7) / 8, 0);
  for (uint32_t d = 0; d < max_doc; ++d) {
    if (d % modulus != 0) bytes[d / 8] |= static_cast<uint8_t>(1u << (d % 8));
  }
  return bytes;
}

}  // namespace quorlin::testing_support
