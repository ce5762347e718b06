// Union: every document that at least one member contains, once, in
// increasing order, scored by a combiner updated with each member that
// stands on it. Serves Should and MustNot clauses.
//
// No heap: each refill drains every member up to 4096 documents past the
// smallest current one into a 64-word bitmap, with one combiner per window
// position; the documents are then read back from the bitmap. The cost per
// document is a bit set, the combiner update and the member's own advance,
// whatever the number of members. The bitmap is allocated once per union;
// the combiners grow to the furthest position used, so that a union over a
// small segment does not fill 4096 of them (a search over many small
// segments builds a thousand unions). Members are dropped as soon as they
// run out.
//
// Union<T, C>: members of type T by value (ScorerBox for boxed ones, a final
// scorer type to call it directly), combiner C (NoScoreCombiner never asks
// members for scores and stores nothing per position). One thread.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "quorlin/query/score_combiner.h"
#include "quorlin/query/scorer.h"

namespace quorlin {

inline constexpr uint32_t kUnionWindowWords = 64;
inline constexpr uint32_t kUnionWindowLen = kUnionWindowWords * 64;

template <class T, class C>
class Union final : public Scorer {
 public:
  // Drops the members already at TERMINATED (the others keep their order)
  // and stands on the first document; `prototype` is copied into every
  // window position.
  explicit Union(std::vector<T> docsets, C prototype = C{})
      : docsets_(std::move(docsets)), window_(kUnionWindowWords, 0), prototype_(std::move(prototype)) {
    std::erase_if(docsets_, [this](const T& docset) {
      if (docset.doc() != TERMINATED) return false;
      dropped_corrupted_ = dropped_corrupted_ || docset.is_corrupted();
      return true;
    });
    if (refill()) {
      advance();
    } else {
      doc_ = TERMINATED;
    }
  }
  Union(Union&&) noexcept = default;
  Union& operator=(Union&&) noexcept = default;

  DocId advance() final {
    for (;;) {
      while (cursor_ < kUnionWindowWords) {
        uint64_t& word = window_[cursor_];
        if (word != 0) {
          const uint32_t position = cursor_ * 64 + static_cast<uint32_t>(std::countr_zero(word));
          word &= word - 1;
          doc_ = offset_ + position;
          if constexpr (kStoresCombiners) {
            score_ = combiners_[position].score();
            combiners_[position].clear();
          } else {
            score_ = C{}.score();
          }
          return doc_;
        }
        ++cursor_;
      }
      if (!refill()) {
        doc_ = TERMINATED;
        return doc_;
      }
    }
  }

  DocId seek(DocId target) final {
    if (doc_ >= target) return doc_;
    const uint32_t gap = target - offset_;
    if (gap < kUnionWindowLen) {
      const uint32_t word = gap / 64;
      for (uint32_t w = cursor_; w < word; ++w) window_[w] = 0;
      if constexpr (kStoresCombiners) {
        const uint32_t stop = std::min<uint32_t>(word * 64, static_cast<uint32_t>(combiners_.size()));
        for (uint32_t p = cursor_ * 64; p < stop; ++p) combiners_[p].clear();
      }
      cursor_ = word;
      DocId current;
      do current = advance();
      while (current < target);
      return current;
    }
    std::fill(window_.begin(), window_.end(), 0);
    if constexpr (kStoresCombiners) {
      for (C& combiner : combiners_) combiner.clear();
    }
    for (size_t i = 0; i < docsets_.size();) {
      T& docset = docsets_[i];
      if (docset.doc() < target && docset.seek(target) == TERMINATED) {
        remove_docset(i);
      } else {
        ++i;
      }
    }
    if (!refill()) {
      doc_ = TERMINATED;
      return doc_;
    }
    return advance();
  }

  DocId doc() const final { return doc_; }

  // The largest size hint of the members still live; 0 when none is.
  uint32_t size_hint() const final {
    uint32_t hint = 0;
    for (const T& docset : docsets_) hint = std::max(hint, docset.size_hint());
    return hint;
  }

  // Adds up the window's population counts, one refill at a time; the union
  // ends on TERMINATED.
  uint32_t count_including_deleted() final {
    if (doc_ == TERMINATED) return 0;
    uint32_t count = 1;
    for (uint32_t w = cursor_; w < kUnionWindowWords; ++w) count += static_cast<uint32_t>(std::popcount(window_[w]));
    for (;;) {
      std::fill(window_.begin(), window_.end(), 0);
      if (!refill()) break;
      for (uint64_t word : window_) count += static_cast<uint32_t>(std::popcount(word));
    }
    if constexpr (kStoresCombiners) {
      for (C& combiner : combiners_) combiner.clear();
    }
    cursor_ = kUnionWindowWords;
    doc_ = TERMINATED;
    return count;
  }

  Score score() final { return score_; }

  bool is_corrupted() const final {
    bool corrupted = dropped_corrupted_;
    for (const T& docset : docsets_) corrupted = corrupted || docset.is_corrupted();
    return corrupted;
  }

  // The live members, for tests and diagnostics.
  size_t num_docsets() const { return docsets_.size(); }

 private:
  static constexpr bool kStoresCombiners = !std::is_empty_v<C>;

  // Moves the window to the smallest current document and drains every
  // member into it; false when no member is left.
  bool refill() {
    if (docsets_.empty()) return false;
    DocId min_doc = TERMINATED;
    for (const T& docset : docsets_) min_doc = std::min(min_doc, docset.doc());
    offset_ = min_doc;
    cursor_ = 0;
    // Capped so that TERMINATED never falls inside a window near the top of
    // the doc id range.
    const DocId end = static_cast<DocId>(std::min<uint64_t>(uint64_t{min_doc} + kUnionWindowLen, TERMINATED));
    for (size_t i = 0; i < docsets_.size();) {
      T& docset = docsets_[i];
      DocId d = docset.doc();
      while (d < end) {
        const uint32_t position = d - min_doc;
        window_[position / 64] |= uint64_t{1} << (position % 64);
        if constexpr (kStoresCombiners) {
          if (position >= combiners_.size()) grow_combiners(position);
          combiners_[position].update(docset);
        }
        d = docset.advance();
      }
      if (d == TERMINATED) {
        remove_docset(i);
      } else {
        ++i;
      }
    }
    return true;
  }

  // Room for `position` and the rest of its word at least, doubling so
  // that a union over a large segment grows a handful of times.
  void grow_combiners(uint32_t position) {
    const size_t wanted = std::max<size_t>({size_t{position / 64 + 1} * 64, combiners_.size() * 2});
    combiners_.resize(std::min<size_t>(wanted, kUnionWindowLen), prototype_);
  }

  // Drops member i; the last member takes its place.
  void remove_docset(size_t i) {
    dropped_corrupted_ = dropped_corrupted_ || docsets_[i].is_corrupted();
    if (i + 1 != docsets_.size()) docsets_[i] = std::move(docsets_.back());
    docsets_.pop_back();
  }

  std::vector<T> docsets_;
  std::vector<uint64_t> window_;
  // Cleared positions, grown on demand up to kUnionWindowLen.
  std::vector<C> combiners_;
  // What a new position starts from.
  [[no_unique_address]] C prototype_;
  uint32_t cursor_ = kUnionWindowWords;
  DocId offset_ = 0;
  DocId doc_ = 0;
  Score score_ = 0.0f;
  // A member dropped at its end had met damaged data.
  bool dropped_corrupted_ = false;
};

}  // namespace quorlin
