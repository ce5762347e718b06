// A top-k collector for pruning callbacks and the brute-force top-k it must
// agree with.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "quorlin/query/scorer.h"

namespace quorlin::test {

struct Hit {
  DocId doc;
  Score score;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// The best `k` by score, the earlier doc first among equal scores.
inline std::vector<Hit> brute_top_k(const std::map<DocId, Score>& scores, size_t k) {
  std::vector<Hit> hits;
  for (const auto& [doc, score] : scores) hits.push_back({doc, score});
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  hits.resize(std::min(k, hits.size()));
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.doc < b.doc; });
  return hits;
}

// A top-k collector: once full, the threshold is its worst score, and a new
// hit evicts the worst (the latest doc among equal worst scores).
class TopK {
 public:
  explicit TopK(size_t k) : k_(k) {}
  Score collect(DocId doc, Score score) {
    hits_.push_back({doc, score});
    if (hits_.size() > k_) hits_.erase(worst());
    return hits_.size() == k_ ? worst()->score : -1.0f;
  }
  std::vector<Hit> sorted() const {
    std::vector<Hit> out = hits_;
    std::sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) { return a.doc < b.doc; });
    return out;
  }

 private:
  std::vector<Hit>::iterator worst() {
    return std::min_element(hits_.begin(), hits_.end(), [](const Hit& a, const Hit& b) {
      return a.score < b.score || (a.score == b.score && a.doc > b.doc);
    });
  }
  size_t k_;
  std::vector<Hit> hits_;
};

}  // namespace quorlin::test
