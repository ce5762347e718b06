// Building a compact space and mapping between values and codes.
//
// The builder always cuts the gaps below the smallest and above the largest
// value. Inner gaps (runs of at least three missing values) are taken
// largest first from a max-heap; a group of them is cut once the bits it
// saves over all values outweigh 36 per gap, and unconditionally while the
// codes still need more than 32 bits.
#include "quorlin/columnar/compact_space.h"

#include <algorithm>
#include <bit>
#include <string>

#include <fmt/format.h>

#include "quorlin/common/panic.h"

namespace quorlin {

int u128_bits(U128 x) {
  const auto high = static_cast<uint64_t>(x >> 64);
  if (high != 0) return 128 - std::countl_zero(high);
  return 64 - std::countl_zero(static_cast<uint64_t>(x));
}

CompactSpace CompactSpace::from_ranges(std::span<const ValueRange128> ranges) {
  CompactSpace space;
  space.ranges_.reserve(ranges.size());
  uint32_t compact_start = 1;
  for (const ValueRange128& range : ranges) {
    space.ranges_.push_back({range.start, range.end, compact_start});
    compact_start += static_cast<uint32_t>(range.end - range.start) + 1;
  }
  return space;
}

std::expected<uint32_t, UncoveredValue> CompactSpace::value_to_code(U128 value) const {
  if (ranges_.empty()) return std::unexpected(UncoveredValue{0});
  // The last range starting at or below value; the first when none does.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), value,
                             [](U128 v, const CoveredRange& r) { return v < r.value_start; });
  if (it != ranges_.begin()) --it;
  const size_t pos = static_cast<size_t>(it - ranges_.begin());
  if (value < it->value_start) return std::unexpected(UncoveredValue{pos});
  if (value > it->value_end) return std::unexpected(UncoveredValue{pos + 1});
  return it->compact_start + static_cast<uint32_t>(value - it->value_start);
}

U128 CompactSpace::code_to_value(uint32_t code) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                             [](uint32_t c, const CoveredRange& r) { return c < r.compact_start; });
  if (it == ranges_.begin()) [[unlikely]]
    panic(fmt::format("no covered range holds compact code {}", code));
  --it;
  return it->value_start + U128{code - it->compact_start};
}

uint32_t CompactSpace::amplitude() const {
  if (ranges_.empty()) return 0;
  const CoveredRange& last = ranges_.back();
  return last.compact_start + static_cast<uint32_t>(last.value_end - last.value_start);
}

namespace {

struct Gap {
  ValueRange128 range;
  U128 size = 0;  // end - start + 1
};

// A binary max-heap on gap size with a fixed order among equal sizes, so
// that equal-size gaps leave it in the same order on every run: a push
// climbs past strictly smaller parents only; a pop sinks the hole to the
// bottom along the larger child (the right one on a tie), drops the former
// last entry there and lets it climb.
class GapHeap {
 public:
  bool empty() const { return items_.empty(); }

  void push(const Gap& gap) {
    items_.push_back(gap);
    sift_up(items_.size() - 1);
  }

  Gap pop() {
    Gap top = items_.back();
    items_.pop_back();
    if (!items_.empty()) {
      std::swap(top, items_[0]);
      sift_down_to_bottom();
    }
    return top;
  }

 private:
  void sift_up(size_t pos) {
    const Gap moving = items_[pos];
    while (pos > 0) {
      const size_t parent = (pos - 1) / 2;
      if (!(items_[parent].size < moving.size)) break;
      items_[pos] = items_[parent];
      pos = parent;
    }
    items_[pos] = moving;
  }

  void sift_down_to_bottom() {
    const size_t end = items_.size();
    const Gap moving = items_[0];
    size_t pos = 0;
    size_t child = 1;
    while (end >= 2 && child <= end - 2) {
      if (items_[child].size <= items_[child + 1].size) ++child;
      items_[pos] = items_[child];
      pos = child;
      child = 2 * pos + 1;
    }
    if (child == end - 1) {
      items_[pos] = items_[child];
      pos = child;
    }
    items_[pos] = moving;
    sift_up(pos);
  }

  std::vector<Gap> items_;
};

// amplitude = max - min + 1, saturating at 2^128 - 1.
U128 saturating_amplitude(U128 min, U128 max) {
  const U128 diff = max - min;
  return diff == kU128Max ? kU128Max : diff + 1;
}

}  // namespace

CompactSpace build_compact_space(std::span<const U128> distinct_values, uint32_t total_num_values) {
  if (distinct_values.empty()) {
    const ValueRange128 zero{0, 0};
    return CompactSpace::from_ranges({&zero, 1});
  }
  const U128 min = distinct_values.front();
  const U128 max = distinct_values.back();
  U128 amplitude = saturating_amplitude(min, max);
  int amplitude_bits = u128_bits(amplitude);

  GapHeap heap;
  for (size_t i = 1; i < distinct_values.size(); ++i) {
    const U128 a = distinct_values[i - 1];
    const U128 b = distinct_values[i];
    if (b - a >= 4) heap.push({{a + 1, b - 1}, b - a - 1});
  }

  std::vector<ValueRange128> removed;
  if (min != 0) removed.push_back({0, min - 1});
  if (max != kU128Max) removed.push_back({max + 1, kU128Max});

  std::vector<ValueRange128> staged;
  U128 staged_sum = 0;
  while (!heap.empty()) {
    const Gap gap = heap.pop();
    staged.push_back(gap.range);
    staged_sum += gap.size;
    const U128 new_amplitude = amplitude - staged_sum;
    const int new_bits = u128_bits(new_amplitude);
    if (new_bits == amplitude_bits) continue;
    const uint64_t saved = static_cast<uint64_t>(amplitude_bits - new_bits) * total_num_values;
    const uint64_t cost = 36 * static_cast<uint64_t>(staged.size());
    if (amplitude_bits <= 32 && cost >= saved) continue;
    removed.insert(removed.end(), staged.begin(), staged.end());
    amplitude = new_amplitude;
    amplitude_bits = new_bits;
    staged.clear();
    staged_sum = 0;
  }
  QUORLIN_ASSERT(amplitude_bits <= 32);
  if (removed.empty() && !staged.empty()) removed.push_back(staged.front());
  return finish_compact_space(std::move(removed));
}

CompactSpace finish_compact_space(std::vector<ValueRange128> removed_gaps) {
  std::sort(removed_gaps.begin(), removed_gaps.end(),
            [](const ValueRange128& a, const ValueRange128& b) { return a.start < b.start; });
  std::vector<ValueRange128> covered;
  if (!removed_gaps.empty()) {
    if (removed_gaps.front().start != 0) covered.push_back({0, removed_gaps.front().start - 1});
    for (size_t i = 1; i < removed_gaps.size(); ++i) {
      const ValueRange128& left = removed_gaps[i - 1];
      const ValueRange128& right = removed_gaps[i];
      // Between them must lie at least one value.
      QUORLIN_ASSERT_MSG(right.start != 0 && left.end < right.start - 1,
                         "overlapping or adjacent ranges detected");
      covered.push_back({left.end + 1, right.start - 1});
    }
    if (removed_gaps.back().end != kU128Max) covered.push_back({removed_gaps.back().end + 1, kU128Max});
  }
  if (covered.empty()) covered.push_back({0, 0});
  return CompactSpace::from_ranges(covered);
}

}  // namespace quorlin
