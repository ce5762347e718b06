// Top-k pruning over term scorers: block_wand walks a disjunction of term
// scorers, block_wand_single_scorer a single one, and both report only the
// documents whose score beats a threshold that the caller raises as it
// collects results. Documents, and whole postings blocks, whose best possible
// score cannot beat the threshold are skipped: per term, the scorer's maximum
// over all its documents picks the pivot without touching postings, and the
// maximum of its current block rejects candidates from skip data alone.
//
// The boolean weight's pruning path calls these with term scorers; tests call
// them with fakes. S is any scorer type with the members of BlockMaxScorer
// (TermScorer has them). Results are exact only if scores are not negative
// (the walks add bounds term by term; pruning runs at boost 1.0),
// block_max_score() is never below a real score of the current block and
// max_score() never below any score of the term.
//
// The callback is called with (doc, score) only when the score is strictly
// greater than the threshold in force, in increasing doc order; its return
// value is the threshold from the next comparison on. Scores are 32-bit
// floats summed in a fixed order (see block_wand), so results are repeatable
// to the bit.
//
// No allocation per document: block_wand allocates its working list once.
// Runs on the calling thread; the scorers are consumed.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "quorlin/postings/doc_set.h"
#include "quorlin/query/scorer.h"

namespace quorlin {

// The operations the pruning walks need from a term scorer. shallow_seek
// moves the block cursor, without decoding, to the first block whose last
// doc is at or after the target (the doc cursor may stay behind it, and a
// later seek must then land at or after that target); last_doc_in_block is
// TERMINATED past the last block.
template <class S>
concept BlockMaxScorer = requires(S& s, const S& cs, DocId target) {
  { cs.doc() } -> std::convertible_to<DocId>;
  { s.advance() } -> std::convertible_to<DocId>;
  { s.seek(target) } -> std::convertible_to<DocId>;
  { s.score() } -> std::convertible_to<Score>;
  { s.block_max_score() } -> std::convertible_to<Score>;
  { cs.last_doc_in_block() } -> std::convertible_to<DocId>;
  { s.shallow_seek(target) };
  { cs.max_score() } -> std::convertible_to<Score>;
};

// A top-k callback: takes a reported (doc, score), returns the new threshold.
template <class F>
concept PruningCallback = std::invocable<F&, DocId, Score> &&
                          std::convertible_to<std::invoke_result_t<F&, DocId, Score>, Score>;

namespace detail {

template <class S>
struct WandEntry {
  S* scorer;
  Score max_score;

  DocId doc() const { return scorer->doc(); }
};

// Moves the entry at `pos` towards the end, one swap at a time, while the
// next entry stands on a strictly smaller doc. Everything else is sorted.
template <class S>
void restore_order(std::vector<WandEntry<S>>& entries, size_t pos) {
  const DocId doc = entries[pos].doc();
  while (pos + 1 < entries.size() && entries[pos + 1].doc() < doc) {
    std::swap(entries[pos], entries[pos + 1]);
    ++pos;
  }
}

// Stable sort by current doc. Insertion sort: the list holds one entry per
// term and is nearly sorted, and std::stable_sort may allocate.
template <class S>
void sort_by_doc(std::vector<WandEntry<S>>& entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    const WandEntry<S> moved = entries[i];
    const DocId doc = moved.doc();
    size_t j = i;
    while (j > 0 && entries[j - 1].doc() > doc) {
      entries[j] = entries[j - 1];
      --j;
    }
    entries[j] = moved;
  }
}

// Replaces each entry at TERMINATED by the last entry, looking at the same
// position again.
template <class S>
void remove_terminated(std::vector<WandEntry<S>>& entries) {
  size_t i = 0;
  while (i < entries.size()) {
    if (entries[i].doc() == TERMINATED) {
      entries[i] = entries.back();
      entries.pop_back();
    } else {
      ++i;
    }
  }
}


// Whether a scorer ended early on damaged postings (fakes never do).
template <class S>
bool scorer_is_corrupted(const S& scorer) {
  if constexpr (requires { scorer.is_corrupted(); }) {
    return scorer.is_corrupted();
  } else {
    return false;
  }
}

template <BlockMaxScorer S, PruningCallback F>
void block_wand_walk(std::vector<S>& scorers, Score threshold, F& callback) {
  using Entry = detail::WandEntry<S>;
  std::vector<Entry> entries;
  entries.reserve(scorers.size());
  for (S& scorer : scorers) entries.push_back(Entry{&scorer, static_cast<Score>(scorer.max_score())});
  detail::sort_by_doc(entries);

  while (true) {
    // Pivot: the first entry at which the running sum of max scores beats
    // the threshold. No document before its doc can qualify.
    Score max_sum = 0.0f;
    size_t before = 0;
    while (before < entries.size()) {
      max_sum += entries[before].max_score;
      if (max_sum > threshold) break;
      ++before;
    }
    if (before == entries.size()) return;
    const DocId pivot_doc = entries[before].doc();
    if (pivot_doc == TERMINATED) return;
    size_t pivot_len = before + 1;
    while (pivot_len < entries.size() && entries[pivot_len].doc() == pivot_doc) ++pivot_len;

    // Tighter bound from the blocks that hold the pivot doc.
    Score block_sum = 0.0f;
    for (size_t i = 0; i < pivot_len; ++i) {
      entries[i].scorer->shallow_seek(pivot_doc);
      block_sum += static_cast<Score>(entries[i].scorer->block_max_score());
    }

    if (block_sum <= threshold) {
      // Nothing up to the end of the earliest of these blocks (nor up to the
      // next entry's doc) can qualify: move the strongest term past it.
      size_t chosen = pivot_len - 1;
      for (size_t i = pivot_len - 1; i-- > 0;) {
        if (entries[i].max_score > entries[chosen].max_score) chosen = i;
      }
      DocId min_last = TERMINATED;
      for (size_t i = 0; i < pivot_len; ++i) {
        const DocId last = entries[i].scorer->last_doc_in_block();
        if (last < min_last) min_last = last;
      }
      DocId target = min_last == TERMINATED ? TERMINATED : min_last + 1;
      // The list is sorted, so the first entry after the pivot group has the
      // smallest doc of the rest.
      if (pivot_len < entries.size() && entries[pivot_len].doc() < target) target = entries[pivot_len].doc();
      entries[chosen].scorer->seek(target);
      detail::restore_order(entries, chosen);
      continue;
    }

    // Align the entries before the pivot on the pivot doc, nearest first.
    bool aligned = true;
    for (size_t i = before; i-- > 0;) {
      if (entries[i].scorer->seek(pivot_doc) == pivot_doc) continue;
      if (entries[i].doc() == TERMINATED) {
        entries[i] = entries.back();
        entries.pop_back();
      }
      detail::restore_order(entries, i);
      aligned = false;
      break;
    }
    if (!aligned) continue;

    Score score = 0.0f;
    for (size_t i = 0; i < pivot_len; ++i) score += static_cast<Score>(entries[i].scorer->score());
    if (score > threshold) threshold = static_cast<Score>(callback(pivot_doc, score));

    for (size_t i = 0; i < pivot_len; ++i) entries[i].scorer->advance();
    detail::remove_terminated(entries);
    detail::sort_by_doc(entries);
  }
}

template <BlockMaxScorer S, PruningCallback F>
void block_wand_single_walk(S& scorer, Score threshold, F& callback) {
  DocId doc = scorer.doc();
  while (true) {
    while (threshold > static_cast<Score>(scorer.block_max_score())) {
      const DocId last = scorer.last_doc_in_block();
      if (last == TERMINATED) return;
      doc = last + 1;
      scorer.shallow_seek(doc);
    }
    doc = scorer.seek(doc);
    if (doc == TERMINATED) return;
    while (true) {
      const Score score = scorer.score();
      if (score > threshold) threshold = static_cast<Score>(callback(doc, score));
      if (doc == scorer.last_doc_in_block()) break;
      doc = scorer.advance();
      if (doc == TERMINATED) return;
    }
    doc = doc + 1;
    scorer.shallow_seek(doc);
  }
}

}  // namespace detail

// Visits the documents of the union of `scorers` (each standing on its first
// doc; any number, usually two or more) whose summed score can beat
// `threshold`, and reports those that do (see the file comment). A document's
// score is the sum, from 0.0, of its scorers' scores in the order of the
// working list (sorted by current doc, ties in their previous order).
// Returns whether a scorer ended early on damaged postings (the reported
// documents are then incomplete).
template <BlockMaxScorer S, PruningCallback F>
bool block_wand(std::vector<S> scorers, Score threshold, F&& callback) {
  detail::block_wand_walk(scorers, threshold, callback);
  bool corrupted = false;
  for (const S& scorer : scorers) corrupted = corrupted || detail::scorer_is_corrupted(scorer);
  return corrupted;
}

// The same walk over one scorer: blocks whose maximum is strictly below the
// threshold are passed over without decoding; a block whose maximum equals
// it is still scanned. Returns as block_wand.
template <BlockMaxScorer S, PruningCallback F>
bool block_wand_single_scorer(S scorer, Score threshold, F&& callback) {
  detail::block_wand_single_walk(scorer, threshold, callback);
  return detail::scorer_is_corrupted(scorer);
}

}  // namespace quorlin
