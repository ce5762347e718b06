/*
 * Groups segments into logarithmic size levels and proposes each qualifying level as a merge
 * candidate; it also formats the policy's settings for debugging. Segments with more live docs
 * than max_docs_before_merge are skipped, and the rest are visited from largest max_doc down. A
 * level opens whenever the key drops by more than level_log_size. It is kept when it has at least
 * min_num_segments members, or when any member's deleted ratio exceeds
 * del_docs_ratio_before_merge.
 */
#include "quorlin/indexer/log_merge_policy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace quorlin {

namespace {

// Shortest round-trip form with at least one fractional digit: "0.75", "1.0".
template <class Float>
std::string float_text(Float value) {
  std::string text = fmt::format("{}", value);
  // A value printed as "1" becomes "1.0"; text that already holds a point, an exponent or an 'n'
  // (as in nan or inf) is left as it is.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

uint32_t live_docs(const SegmentMeta& meta) { return meta.max_doc() - meta.num_deleted_docs(); }

float deleted_ratio(const SegmentMeta& meta) {
  // An empty segment counts as having no deletes, which also avoids a division by zero.
  if (meta.max_doc() == 0) return 0.0F;
  return static_cast<float>(meta.num_deleted_docs()) / static_cast<float>(meta.max_doc());
}

}  // namespace

std::string LogMergePolicy::debug() const {
  return fmt::format(
      "LogMergePolicy {{ min_num_segments: {}, max_docs_before_merge: {}, min_layer_size: {}, level_log_size: {}, "
      "del_docs_ratio_before_merge: {} }}",
      min_num_segments, max_docs_before_merge, min_layer_size, float_text(level_log_size),
      float_text(del_docs_ratio_before_merge));
}

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(std::span<const SegmentMeta> segments) const {
  const auto max_docs = static_cast<uint32_t>(max_docs_before_merge);
  std::vector<const SegmentMeta*> sorted;
  for (const SegmentMeta& meta : segments) {
    if (live_docs(meta) <= max_docs) sorted.push_back(&meta);
  }
  if (sorted.empty()) return {};
  // Stable, so segments with equal max_doc keep their input order; the sort key is max_doc, while
  // level sizes below use live docs.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SegmentMeta* a, const SegmentMeta* b) { return a->max_doc() > b->max_doc(); });

  std::vector<MergeCandidate> candidates;
  // Starts at the largest double so that the first segment's log size becomes the first level key.
  double current = std::numeric_limits<double>::max();
  double level_key = 0.0;
  MergeCandidate level;
  bool level_has_deletes = false;
  auto close_level = [&] {
    if (level.segment_ids.empty()) return;
    // A level with too few members is still proposed when any of its members carries too many
    // deleted docs.
    if (level.segment_ids.size() >= min_num_segments || level_has_deletes) candidates.push_back(std::move(level));
    level = {};
    level_has_deletes = false;
  };
  for (const SegmentMeta* meta : sorted) {
    // Flooring at min_layer_size puts all small segments on one key: with min_layer_size 10000, a
    // 5-doc segment counts as log2(10000) ≈ 13.29.
    const uint32_t size = std::max(live_docs(*meta), min_layer_size);
    const double log_size = std::log2(static_cast<double>(size));
    // The key only moves once a segment is more than level_log_size below it. With 0.75 and key
    // 20: log 19.5 keeps key 20 and stays in the level, while log 19 sets key 19 and opens a new
    // level.
    if (log_size < current - level_log_size) current = log_size;
    // Exact equality on purpose: a level is a run of segments that share the
    // very key value that opened it.
    if (level.segment_ids.empty() || !(current == level_key)) close_level();
    level_key = current;
    level.segment_ids.push_back(meta->id());
    if (deleted_ratio(*meta) > del_docs_ratio_before_merge) level_has_deletes = true;
  }
  close_level();
  return candidates;
}

}  // namespace quorlin
