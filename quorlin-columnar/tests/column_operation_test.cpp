/*
 * Tests the byte encoding of column operations, which either start a new row or carry one value.
 * It covers exact encodings of chosen operations, round trips of numerical values through a log of
 * alternating row and value operations, the debug text of numerical values, and the panics raised
 * by malformed logs.
 */
#include "quorlin/columnar/column_operation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "columnar_writer_test_support.h"

namespace quorlin {
namespace {

using testing::expect_panic;
using Bytes = std::vector<uint8_t>;

template <class V>
Bytes encode(const ColumnOperation<V>& op) {
  // Appends a single operation to an empty buffer, so the result is exactly that operation's
  // encoding.
  Bytes out;
  op.append_to(out);
  return out;
}

template <class V>
std::vector<ColumnOperation<V>> decode_all(const Bytes& bytes) {
  // deserialize takes operations off the front of rest and returns nothing once rest is used up,
  // which ends the loop.
  std::span<const uint8_t> rest(bytes);
  std::vector<ColumnOperation<V>> ops;
  while (auto op = ColumnOperation<V>::deserialize(rest)) ops.push_back(*op);
  return ops;
}

TEST(ColumnOperation, EncodingsOfTheWorkedExamples) {
  using Row = ColumnOperation<uint32_t>;
  using Num = ColumnOperation<NumericalValue>;
  // Each case pairs the output of append_to with exact expected bytes. The bytes are pinned so any
  // change to the format fails here.
  const struct {
    const char* name;
    Bytes actual;
    Bytes expected;
  } cases[] = {
      {"NewRow(0)", encode(Row::new_row(0)), {0x00}},
      {"NewRow(300)", encode(Row::new_row(300)), {0x02, 0x2C, 0x01}},
      {"NewRow(u32 max)", encode(Row::new_row(0xFFFFFFFF)), {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"id 0", encode(Row::of_value(0)), {0x40}},
      {"id 256", encode(Row::of_value(256)), {0x42, 0x00, 0x01}},
      {"true", encode(ColumnOperation<bool>::of_value(true)), {0x41, 0x01}},
      {"false", encode(ColumnOperation<bool>::of_value(false)), {0x41, 0x00}},
      {"U64(0)", encode(Num::of_value(NumericalValue::u64(0))), {0x41, 0x01}},
      {"U64(255)", encode(Num::of_value(NumericalValue::u64(255))), {0x42, 0x01, 0xFF}},
      {"I64(-1)", encode(Num::of_value(NumericalValue::i64(-1))), {0x42, 0x00, 0x01}},
      {"I64(1)", encode(Num::of_value(NumericalValue::i64(1))), {0x42, 0x00, 0x02}},
      {"F64(1.0)",
       encode(Num::of_value(NumericalValue::f64(1.0))),
       {0x49, 0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"IPv6 ::1",
       encode(ColumnOperation<Ipv6Addr>::of_value(Ipv6Addr::from_segments({0, 0, 0, 0, 0, 0, 0, 1}))),
       {0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(ColumnOperation, NumericalValuesRoundTrip) {
  // The values cover both ends of int64 and uint64, small values near zero, both signed zeros,
  // infinity and NaN.
  const std::vector<NumericalValue> values = {
      NumericalValue::i64(0),
      NumericalValue::i64(-1),
      NumericalValue::i64(63),
      NumericalValue::i64(-64),
      NumericalValue::i64(std::numeric_limits<int64_t>::min()),
      NumericalValue::i64(std::numeric_limits<int64_t>::max()),
      NumericalValue::u64(0),
      NumericalValue::u64(256),
      NumericalValue::u64(std::numeric_limits<uint64_t>::max()),
      NumericalValue::f64(0.0),
      NumericalValue::f64(-0.0),
      NumericalValue::f64(-1.5),
      NumericalValue::f64(std::numeric_limits<double>::infinity()),
      NumericalValue::f64(std::nan("")),
  };
  Bytes log;
  for (uint32_t i = 0; i < values.size(); ++i) {
    // Row ids step by 1000 from 0, so the log mixes row ids of different encoded lengths between
    // its value operations.
    ColumnOperation<NumericalValue>::new_row(i * 1000).append_to(log);
    ColumnOperation<NumericalValue>::of_value(values[i]).append_to(log);
  }
  const auto ops = decode_all<NumericalValue>(log);
  // Each iteration writes two operations, so the decoder must return exactly twice as many.
  ASSERT_EQ(ops.size(), 2 * values.size());
  for (uint32_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(ops[2 * i], ColumnOperation<NumericalValue>::new_row(i * 1000));
    // Each value must decode to an equal operation; its debug text names the value on failure.
    EXPECT_EQ(ops[2 * i + 1], ColumnOperation<NumericalValue>::of_value(values[i])) << values[i].debug();
  }
}

TEST(ColumnOperation, DebugFormsOfValues) {
  EXPECT_EQ(NumericalValue::u64(7).debug(), "U64(7)");
  EXPECT_EQ(NumericalValue::i64(-5).debug(), "I64(-5)");
  EXPECT_EQ(NumericalValue::f64(1.0).debug(), "F64(1.0)");
  EXPECT_EQ(NumericalValue::f64(-2.5).debug(), "F64(-2.5)");
  // NaN prints as "NaN", whole numbers keep a ".0", and 1e300 prints in exponent form.
  EXPECT_EQ(NumericalValue::f64(std::nan("")).debug(), "F64(NaN)");
  EXPECT_EQ(NumericalValue::f64(1e300).debug(), "F64(1e300)");
}

// Each malformed log must stop decoding with a panic that carries the given text.
TEST(ColumnOperation, MalformedLogsStopTheThread) {
  const struct {
    const char* name;
    Bytes log;
    std::string text;
  } cases[] = {
      {"bit 7 set", {0x80}, "Invalid op metadata byte: InvalidData"},
      {"payload past the end", {0x43, 0x01}, "column operation payload past the end of the log"},
      {"row of 5 bytes", {0x05, 1, 2, 3, 4, 5}, "column operation payload too long"},
      {"type byte 3", {0x41, 0x03}, "numerical column operation of unknown type"},
      {"value without type byte", {0x40}, "numerical column operation without payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // decode_all is wrapped in a lambda so expect_panic can catch the panic and compare its text.
    expect_panic([&] { decode_all<NumericalValue>(c.log); }, c.text);
  }
  // An IP value needs a 16-byte payload, so a one-byte payload panics.
  expect_panic([] { decode_all<Ipv6Addr>(Bytes{0x41, 0x00}); }, "IP address column operation shorter than 16 bytes");
}

}  // namespace
}  // namespace quorlin
