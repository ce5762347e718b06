// Column views under another value type: the values they give, the bounds
// they pass to their inner reader, and the batch and iterator forms.
#include "quorlin/columnar/mapped_column_values.h"

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "column_views_test_support.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

using testing::vec_values;

// 2^63 is the image of int64 0 and of +0.0 under the order-keeping map to u64.
constexpr uint64_t kTop = uint64_t{1} << 63;
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every access path of `view` gives `expected`, position by position.
template <typename T>
void expect_values(const ColumnValues<T>& view, const std::vector<T>& expected) {
  const auto n = static_cast<uint32_t>(expected.size());
  ASSERT_EQ(view.num_vals(), n);
  std::vector<uint32_t> rows;
  for (uint32_t i = n; i-- > 0;) rows.push_back(i);
  std::vector<T> batch(n);
  std::vector<std::optional<T>> optional_batch(n);
  view.get_vals(rows, batch);
  view.get_vals_opt(rows, optional_batch);
  std::vector<T> run(n);
  view.get_range(0, run);
  auto it = view.iter();
  EXPECT_EQ(it->size_hint(), n);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(view.get_val(i), expected[i]) << i;
    EXPECT_EQ(batch[n - 1 - i], expected[i]) << i;
    EXPECT_EQ(optional_batch[n - 1 - i], expected[i]) << i;
    EXPECT_EQ(run[i], expected[i]) << i;
    EXPECT_EQ(it->next(), expected[i]) << i;
  }
  EXPECT_FALSE(it->next().has_value());
}

TEST(MappedColumnValues, MonotonicU64Values) {
  // int64 values are shifted by 2^63 so their order survives as u64. kI64Min maps to 0, -1 to 2^63
  // - 1 and kI64Max to the u64 maximum.
  expect_values(*monotonic_u64_view<int64_t>(vec_values<int64_t>({kI64Min, -1, 0, kI64Max})),
                {0, kTop - 1, kTop, kU64Max});
  // -0.0 maps just below +0.0, to 2^63 - 1 and 2^63.
  expect_values(*monotonic_u64_view<double>(vec_values<double>({-0.0, 0.0, -kInf, kInf, -1.5})),
                {kTop - 1, kTop, to_u64(-kInf), to_u64(kInf), to_u64(-1.5)});
  expect_values(*monotonic_u64_view<bool>(vec_values<bool>({false, true})), {0, 1});
  expect_values(*monotonic_u64_view<uint64_t>(vec_values<uint64_t>({5, kU64Max})), {5, kU64Max});
  // A DateTime of -1 nanoseconds maps like the int64 -1.
  expect_values(*monotonic_u64_view<DateTime>(vec_values<DateTime>({DateTime::from_timestamp_nanos(-1)})), {kTop - 1});

  // -inf lies below every finite float, +inf above.
  const auto floats = monotonic_u64_view<double>(vec_values<double>({-kInf, -1e308, 1e308, kInf}));
  EXPECT_LT(floats->get_val(0), floats->get_val(1));
  EXPECT_LT(floats->get_val(2), floats->get_val(3));
  EXPECT_EQ(floats->min_value(), to_u64(-kInf));
  EXPECT_EQ(floats->max_value(), to_u64(kInf));
}

TEST(MappedColumnValues, CoercedValues) {
  // 2^53 + 1 has no double; it rounds to the even neighbour 2^53.
  expect_values(*to_f64_view<int64_t>(vec_values<int64_t>({(int64_t{1} << 53) + 1, -3, kI64Min})),
                {0x1p53, -3.0, -0x1p63});
  // kU64Max has no exact double and becomes 2^64. The `same_bits` views reinterpret the bits, so
  // 2^63 - 1 reads as kI64Max both ways.
  expect_values(*to_f64_view<uint64_t>(vec_values<uint64_t>({kU64Max, 7})), {0x1p64, 7.0});
  expect_values(*same_bits_i64_view(vec_values<uint64_t>({kTop - 1, 0})), {kI64Max, 0});
  expect_values(*same_bits_u64_view(vec_values<int64_t>({kI64Max, 3})), {kTop - 1, 3});
}

TEST(MappedColumnValues, RangeBoundsReachTheInnerReader) {
  {
    const auto inner = vec_values<bool>({false, true, true});
    const auto view = monotonic_u64_view<bool>(inner);
    std::vector<uint32_t> rows;
    // The u64 range [2, 5] over a bool column is clamped to what the inner reader can hold, so it
    // asks for [true, true].
    view->get_row_ids_for_value_range(2, 5, 0, 3, rows);
    EXPECT_EQ(inner->asked(), std::pair(true, true));
    EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2}));
    rows.clear();
    view->get_row_ids_for_value_range(0, 0, 0, 3, rows);
    EXPECT_EQ(inner->asked(), std::pair(false, false));
    EXPECT_EQ(rows, (std::vector<uint32_t>{0}));
  }
  {
    // [2^63, 2^63] is +0.0 only.
    const auto inner = vec_values<double>({0.0, -0.0, 1.0, 0.0});
    std::vector<uint32_t> rows;
    // -0.0 maps to 2^63 - 1, so only the +0.0 rows match.
    monotonic_u64_view<double>(inner)->get_row_ids_for_value_range(kTop, kTop, 0, 4, rows);
    EXPECT_EQ(rows, (std::vector<uint32_t>{0, 3}));
  }
  {
    const auto inner = vec_values<int64_t>({-5, 0, 5});
    std::vector<uint32_t> rows;
    // The u64 bounds map back through the shift to int64 [-1, 0].
    monotonic_u64_view<int64_t>(inner)->get_row_ids_for_value_range(kTop - 1, kTop, 0, 3, rows);
    EXPECT_EQ(inner->asked(), (std::pair<int64_t, int64_t>(-1, 0)));
    EXPECT_EQ(rows, (std::vector<uint32_t>{1}));
  }
  {
    const auto inner = vec_values<uint64_t>({kTop - 1, 1});
    std::vector<uint32_t> rows;
    same_bits_i64_view(inner)->get_row_ids_for_value_range(kI64Max, kI64Max, 0, 2, rows);
    EXPECT_EQ(inner->asked(), std::pair(kTop - 1, kTop - 1));
    EXPECT_EQ(rows, (std::vector<uint32_t>{0}));
  }
}

TEST(MappedColumnValues, FloatRangesOverIntegers) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double low;
    double high;
    std::optional<std::pair<int64_t, int64_t>> asked;  // none: answered without asking
    std::vector<uint32_t> rows;
  };
  // Values -2, -1, 0, 1, 2, 3.
  const std::vector<Case> signed_cases = {
      {"fractions truncate inward", -1.5, 2.5, std::pair<int64_t, int64_t>(-1, 2), {1, 2, 3, 4}},
      {"NaN bounds read as 0", kNaN, kNaN, std::pair<int64_t, int64_t>(0, 0), {2}},
      // A fractional lower bound must not take the integer below it.
      {"0.5 does not select 0", 0.5, 1.5, std::pair<int64_t, int64_t>(1, 1), {3}},
      {"no integer between", 0.2, 0.8, std::nullopt, {}},
      {"beyond the largest integer", 1e30, 1e31, std::nullopt, {}},
      {"everything", -kInf, kInf, std::pair(kI64Min, kI64Max), {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : signed_cases) {
    const auto inner = vec_values<int64_t>({-2, -1, 0, 1, 2, 3});
    std::vector<uint32_t> rows;
    to_f64_view<int64_t>(inner)->get_row_ids_for_value_range(c.low, c.high, 0, 6, rows);
    EXPECT_EQ(inner->asked(), c.asked) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name;
  }

  const auto inner = vec_values<uint64_t>({0, 10, 11, kU64Max});
  std::vector<uint32_t> rows;
  // Below zero saturates to 0 and 10.9 truncates to 10; on the next query 1e30 saturates to
  // kU64Max.
  to_f64_view<uint64_t>(inner)->get_row_ids_for_value_range(-3.0, 10.9, 0, 4, rows);
  EXPECT_EQ(inner->asked(), (std::pair<uint64_t, uint64_t>(0, 10)));
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 1}));
  rows.clear();
  to_f64_view<uint64_t>(inner)->get_row_ids_for_value_range(11.0, 1e30, 0, 4, rows);
  EXPECT_EQ(inner->asked(), (std::pair<uint64_t, uint64_t>(11, kU64Max)));
  EXPECT_EQ(rows, (std::vector<uint32_t>{2, 3}));

  // `saturating_trunc` drops the fraction toward zero and clamps to the target's range: 2^63 is
  // one past kI64Max. NaN becomes 0.
  EXPECT_EQ(saturating_trunc<int64_t>(0x1p63), kI64Max);
  EXPECT_EQ(saturating_trunc<int64_t>(-0x1p64), kI64Min);
  EXPECT_EQ(saturating_trunc<int64_t>(-2.9), -2);
  EXPECT_EQ(saturating_trunc<uint64_t>(-0.5), 0u);
  EXPECT_EQ(saturating_trunc<uint64_t>(0x1p64), kU64Max);
  EXPECT_EQ(saturating_trunc<uint64_t>(kNaN), 0u);
}

TEST(MappedColumnValues, BatchLengthsMustMatch) {
  const auto view = to_f64_view<int64_t>(vec_values<int64_t>({1, 2}));
  const std::vector<uint32_t> rows = {0};
  std::vector<double> out(2);
  std::vector<std::optional<double>> optional_out(0);
  // `ADD_FAILURE` lets the loop try the second call even after the first fails to panic.
  for (auto call : {std::function<void()>([&] { view->get_vals(rows, out); }),
                    std::function<void()>([&] { view->get_vals_opt(rows, optional_out); })}) {
    try {
      call();
      ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), "assertion failed: indexes.len() == output.len()");
    }
  }
  // The panic comes before any slot is written, so the output keeps its zeros.
  EXPECT_EQ(out, (std::vector<double>{0.0, 0.0}));
}

// The same inner reader wrapped by different views must still give different type ids. All nine
// kinds are distinct.
TEST(MappedColumnValues, EveryKindHasItsOwnIdentity) {
  const auto i64 = vec_values<int64_t>({1});
  const auto u64 = vec_values<uint64_t>({1});
  const std::set<std::type_index> kinds = {
      monotonic_u64_view<bool>(vec_values<bool>({true}))->type_id(),
      monotonic_u64_view<int64_t>(i64)->type_id(),
      monotonic_u64_view<uint64_t>(u64)->type_id(),
      monotonic_u64_view<double>(vec_values<double>({1.0}))->type_id(),
      monotonic_u64_view<DateTime>(vec_values<DateTime>({DateTime()}))->type_id(),
      same_bits_u64_view(i64)->type_id(),
      same_bits_i64_view(u64)->type_id(),
      to_f64_view<int64_t>(i64)->type_id(),
      to_f64_view<uint64_t>(u64)->type_id(),
  };
  EXPECT_EQ(kinds.size(), 9u);
}

}  // namespace
}  // namespace quorlin
