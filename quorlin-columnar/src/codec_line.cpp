#include "quorlin/columnar/codec_line.h"

#include "quorlin/common/panic.h"
#include "quorlin/common/vint.h"

namespace quorlin {

Line Line::train(std::span<const uint64_t> ys) {
  QUORLIN_ASSERT(!ys.empty());
  const auto n = static_cast<uint32_t>(ys.size());
  if (n == 1) return Line{};
  const uint64_t first = ys.front();
  const uint64_t last = ys[n - 1];
  const uint64_t dy = last - first;
  const bool ascending = dy <= (uint64_t{1} << 63);
  const uint64_t magnitude = ascending ? dy : first - last;
  Line line;
  if (magnitude < (uint64_t{1} << 32)) {
    const uint64_t q = (magnitude << 32) / (n - 1);
    line.slope = ascending ? q : ~q;
  }
  // Keys are the offsets shifted so that an offset up to 2^32 - 1 below the
  // first one (the rounding of a descending slope) still sorts lowest; the
  // lowest key's offset keeps every residual non-negative.
  const uint64_t bias = first - ((uint64_t{1} << 32) - 1);
  uint64_t best_key = UINT64_MAX;
  uint64_t best_offset = first;
  for (uint32_t x = 0; x < n; ++x) {
    const uint64_t offset = ys[x] - line.eval(x);
    const uint64_t key = offset - bias;
    if (key < best_key) {
      best_key = key;
      best_offset = offset;
    }
  }
  line.intercept = best_offset;
  return line;
}

size_t Line::num_bytes() const { return vint_len(slope) + vint_len(intercept); }

void Line::serialize(std::vector<uint8_t>& out) const {
  write_vint(slope, out);
  write_vint(intercept, out);
}

IoResult<Line> Line::deserialize(std::span<const uint8_t>& data) {
  Line line;
  line.slope = QUORLIN_TRY(read_vint(data));
  line.intercept = QUORLIN_TRY(read_vint(data));
  return line;
}

}  // namespace quorlin
