// IP-address column values: exact bytes of the writer, round trips of the
// address and code readers against a plain vector, and damaged bytes.
#include "quorlin/columnar/compact_space_reader.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_sink.h"
#include "quorlin/columnar/compact_space_writer.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

using Bytes = std::vector<uint8_t>;

// Lets the tables and models name addresses by their 128-bit number; `ip_from_u128` turns the
// number into an `Ipv6Addr`.
Ipv6Addr ip(U128 number) { return ip_from_u128(number); }

// Keeps the encoded column together with the `CompactSpace` it was encoded against. Tests can then
// check stored codes against `space.value_to_code`.
struct Written {
  Bytes bytes;
  CompactSpace space;
};

// Builds the space from the distinct values in ascending order, since the `std::set` sorts them
// and drops duplicates. It then writes every row's address, repeats included, through
// `write_compact_space_values`. A write failure only marks the test failed: the bytes are still
// returned.
Written write_values(const std::vector<U128>& numbers, uint32_t total_override = 0) {
  std::set<U128> distinct(numbers.begin(), numbers.end());
  const std::vector<U128> sorted(distinct.begin(), distinct.end());
  Written out;
  // A `total_override` of 0 means the row count is `numbers.size()`. A larger total makes gap cuts
  // pay off sooner: in compact_space_test the gap between 5 and 9 is kept at 36 rows but cut at
  // 37.
  out.space = build_compact_space(sorted, total_override ? total_override : static_cast<uint32_t>(numbers.size()));
  std::vector<Ipv6Addr> values;
  for (const U128 n : numbers) values.push_back(ip(n));
  VecByteSink sink;
  EXPECT_TRUE(write_compact_space_values(sink, values, out.space).has_value());
  out.bytes = sink.take_bytes();
  return out;
}

// When `header_vals` is given, the header is decoded from a separate cursor so the stored
// `num_vals` can be checked. `QUORLIN_TRY` returns a header error before the open is attempted.
// The open itself is always handed the whole byte vector.
IoResult<std::shared_ptr<const CompactSpaceReader>> open_values(const Bytes& bytes, uint32_t* header_vals = nullptr) {
  if (header_vals) {
    std::span<const uint8_t> cursor(bytes);
    *header_vals = QUORLIN_TRY(U128Header::deserialize(cursor)).num_vals;
  }
  return open_compact_space_column_values(SharedBytes::from_vec(bytes));
}

// Lowercase hex with one space between bytes, so whole columns compare as one readable string. For
// example, {0x2d, 0x0f} gives "2d 0f".
std::string hex(const Bytes& bytes) {
  std::string out;
  for (const uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

// Pins the writer's exact output so that any change to the format shows up as a diff.
TEST(CompactSpaceValues, WriterBytes) {
  std::string kMaxVInt128;
  // Eighteen 7f bytes and a closing 83, spliced twice into the "zero and max" expectation.
  for (int i = 0; i < 18; ++i) kMaxVInt128 += "7f ";
  kMaxVInt128 += "83";
  struct Case {
    const char* name;
    std::vector<U128> values;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      // Covered [0, 0], 1 bit, no code bytes; footer of 15 bytes.
      {"empty", {}, "80 01 00 00 00 00 00 00 00 00 80 80 80 01 81 80 80 0f 00 00 00"},
      // One range [10, 12]: codes 1, 3, 2 in 2 bits each = 0b10'11'01.
      {"one range", {10, 12, 11}, "83 01 2d 00 00 00 00 00 00 00 00 8a 8c 83 02 81 8a 82 0f 00 00 00"},
      // Ranges [0, 0] and [2^128 - 1]: codes 1, 2, 1; the second range
      // starts 2^128 - 1 after the first ends (a 19-byte VInt128).
      {"zero and max", {0, kU128Max, 0},
       "83 01 19 00 00 00 00 00 00 00 00 80 " + kMaxVInt128 + " 83 02 82 80 80 " + kMaxVInt128 + " 80 35 00 00 00"},
  };
  // Each case is written twice against the same space: once from addresses and once from the raw
  // `U128` overload. Both encodings must be byte-identical.
  for (const Case& c : cases) {
    const Written written = write_values(c.values);
    EXPECT_EQ(hex(written.bytes), c.bytes) << c.name;
    VecByteSink numbers;
    ASSERT_TRUE(write_compact_space_values(numbers, std::span<const U128>(c.values), written.space).has_value());
    EXPECT_EQ(numbers.bytes(), written.bytes) << c.name;
  }
}

// A column of `n` values cycling over a few sparse addresses and a dense
// run, so that codes are 3 bits wide and cross every 64-bit word boundary.
std::vector<U128> model_column(uint32_t n) {
  // The index formula mixes the order in which rows use the pool. For rows 0, 1, 2, 3 it picks
  // entries 0, 5, 3, 2: that is, 2^100, kU128Max - 1, 9 and 8.
  const std::vector<U128> pool = {U128{1} << 100, 7, 8, 9, 10, kU128Max - 1, 1000};
  std::vector<U128> values;
  for (uint32_t i = 0; i < n; ++i) values.push_back(pool[(i * 5 + i / 3) % pool.size()]);
  return values;
}

TEST(CompactSpaceValues, ReadersMatchThePlainVector) {
  // At 3 bits a code, 21 rows fill 63 bits of the first 64-bit word and the 22nd code straddles
  // bits 63 to 65. Sizes 64, 65 and 129 move the last code across later word ends. Size 0 checks
  // the empty column.
  for (const uint32_t n : {0u, 1u, 21u, 22u, 64u, 65u, 129u}) {
    SCOPED_TRACE(n);
    const std::vector<U128> model = model_column(n);
    // The total of 1000 is passed rather than n, so the gap cuts do not depend on how many rows
    // the case has.
    const Written written = write_values(model, 1000);
    uint32_t header_vals = 0;
    const auto reader = open_values(written.bytes, &header_vals).value();
    EXPECT_EQ(header_vals, n);
    ASSERT_EQ(reader->num_vals(), n);
    // Shorter columns may contain fewer distinct pool values, so the code width is only asserted
    // once every case is long enough.
    if (n >= 21) {
      EXPECT_EQ(reader->num_bits(), 3u);
    }
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(reader->get_val(i), ip(model[i])) << i;

    std::vector<uint32_t> rows;
    // Row ids are given in descending order. `get_vals` must fill the output in the order of the
    // id list, not in row order.
    for (uint32_t i = n; i-- > 0;) rows.push_back(i);
    std::vector<Ipv6Addr> batch(n);
    reader->get_vals(rows, batch);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(batch[k], ip(model[rows[k]]));
    if (n > 3) {
      std::vector<Ipv6Addr> run(n - 3);
      // Fills n - 3 values starting at row 3. The last slot must hold the column's last row.
      reader->get_range(3, run);
      EXPECT_EQ(run.back(), ip(model.back()));
    }
    auto it = reader->iter();
    EXPECT_EQ(it->size_hint(), n);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(it->next(), ip(model[i]));
    EXPECT_FALSE(it->next().has_value());

    // Reads the same bytes as raw codes. Each code must be the rank that the writer's space gives
    // the address.
    const CompactCodeView codes(reader);
    EXPECT_EQ(codes.num_vals(), n);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(codes.get_val(i), written.space.value_to_code(model[i]).value()) << i;
    }
    // An empty column's space covers only [0, 0] ("empty" in WriterBytes). So the address bounds
    // are 0 and the only code is 1. Otherwise the codes run from 1 to the amplitude.
    if (n == 0) {
      EXPECT_EQ(reader->min_value(), ip(0));
      EXPECT_EQ(reader->max_value(), ip(0));
      EXPECT_EQ(codes.min_value(), 1u);
      EXPECT_EQ(codes.max_value(), 1u);
    } else {
      EXPECT_EQ(reader->min_value(), ip(*std::min_element(model.begin(), model.end())));
      EXPECT_EQ(reader->max_value(), ip(*std::max_element(model.begin(), model.end())));
      EXPECT_EQ(codes.min_value(), 1u);
      EXPECT_EQ(codes.max_value(), written.space.amplitude());
    }
  }
}

// Compares `get_row_ids_for_value_range` with a brute-force scan over every pair of bounds. This
// includes pairs with low above high, where the scan expects no rows.
TEST(CompactSpaceValues, RangeQueriesMatchAScan) {
  const std::vector<U128> model = model_column(70);
  const auto reader = open_values(write_values(model, 1000).bytes).value();
  // Bounds on values, inside gaps, at the ends of the axis.
  const std::vector<U128> bounds = {0, 6, 7, 9, 11, 999, 1000, 1001, U128{1} << 100, (U128{1} << 100) + 3,
                                    kU128Max - 1, kU128Max};
  for (const U128 low : bounds) {
    for (const U128 high : bounds) {
      // Row windows include one ending past the 70 rows ({10, 500}, which the scan clamps to 70)
      // and an empty one ({40, 40}).
      for (const auto& [r0, r1] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 70}, {5, 33}, {10, 500}, {40, 40}}) {
        std::vector<uint32_t> expected;
        for (uint32_t r = r0; r < std::min(r1, 70u); ++r) {
          if (low <= model[r] && model[r] <= high) expected.push_back(r);
        }
        std::vector<uint32_t> got;
        reader->get_row_ids_for_value_range(ip(low), ip(high), r0, r1, got);
        ASSERT_EQ(got, expected) << static_cast<uint64_t>(low) << ".." << static_cast<uint64_t>(high) << " rows "
                                 << r0 << ".." << r1;
      }
    }
  }
  // The code view selects by code, the code of each value its rank.
  const CompactCodeView codes(reader);
  // Bounds 0 to 9 include code 0, which no value has, and codes above the column's highest code.
  for (uint64_t low = 0; low <= 9; ++low) {
    for (uint64_t high = 0; high <= 9; ++high) {
      std::vector<uint32_t> expected;
      for (uint32_t r = 0; r < 70; ++r) {
        if (low <= codes.get_val(r) && codes.get_val(r) <= high) expected.push_back(r);
      }
      std::vector<uint32_t> got;
      codes.get_row_ids_for_value_range(low, high, 0, 70, got);
      ASSERT_EQ(got, expected) << low << ".." << high;
    }
  }
}

// Two row ids against three output slots must panic with the assertion text. The code view panics
// the same way with one slot.
TEST(CompactSpaceValues, BatchLengthsMustMatch) {
  const auto reader = open_values(write_values({1, 2, 3}).bytes).value();
  const std::vector<uint32_t> rows = {0, 1};
  std::vector<Ipv6Addr> out(3);
  try {
    reader->get_vals(rows, out);
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "assertion failed: indexes.len() == output.len()");
  }
  std::vector<uint64_t> codes(1);
  EXPECT_THROW(CompactCodeView(reader).get_vals(rows, codes), Panic);
}

// A VInt ends on a byte with the high bit set. So 0x05 0x05 never ends, while 0x83 is a complete
// `num_vals` that is then missing its codec byte.
TEST(CompactSpaceValues, HeaderErrors) {
  struct Case {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no bytes", {}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"unterminated num_vals", {0x05, 0x05}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"no codec byte", {0x83}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"unknown codec", {0x83, 0x02}, IoErrorKind::InvalidData, "Unknown code `2.`"},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> cursor(c.bytes);
    const auto header = U128Header::deserialize(cursor);
    ASSERT_FALSE(header.has_value()) << c.name;
    EXPECT_EQ(header.error().kind(), c.kind) << c.name;
    EXPECT_EQ(header.error().message(), c.message) << c.name;
    // A failed header decode must leave the caller's cursor where it was.
    EXPECT_EQ(cursor.size(), c.bytes.size()) << c.name;
  }
}

// The payload after the header of the "one range" column: code byte 2d,
// then the 15-byte footer and its length.
Bytes one_range_payload() {
  // The first two bytes, 83 01, are the header. `CompactSpaceReader::open` reads only what follows
  // it.
  const Bytes bytes = write_values({10, 12, 11}).bytes;
  return Bytes(bytes.begin() + 2, bytes.end());
}

IoResult<std::shared_ptr<const CompactSpaceReader>> open_payload(Bytes payload) {
  return CompactSpaceReader::open(SharedBytes::from_vec(std::move(payload)));
}

TEST(CompactSpaceValues, DamagedFooterIsAnError) {
  struct Case {
    const char* name;
    Bytes payload;
    IoErrorKind kind;
    std::string message;  // empty: any text
  };
  const Bytes good = one_range_payload();
  // Appends the footer's length as four little-endian bytes, low byte first. An 11-byte footer
  // gets 0b 00 00 00.
  auto with_footer = [](Bytes footer) {
    Bytes payload = footer;
    const auto n = static_cast<uint32_t>(footer.size());
    for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return payload;
  };
  // Each hand-made footer starts with eight zero bytes, the same as the writer's footers, before
  // its test-specific tail.
  const Bytes flags(8, 0);
  auto concat = [&](std::initializer_list<uint8_t> tail) {
    Bytes out = flags;
    out.insert(out.end(), tail);
    return out;
  };
  Bytes long_footer_len = good;
  // The good payload is 20 bytes: one code byte, the 15-byte footer and 4 length bytes. Setting
  // the length's low byte to 0x20 claims a 32-byte footer, which is longer than the 16 bytes in
  // front of it.
  long_footer_len[long_footer_len.size() - 4] = 0x20;
  const std::vector<Case> cases = {
      {"three bytes", {0x0f, 0, 0}, IoErrorKind::InvalidData, ""},
      {"footer length past the bytes", long_footer_len, IoErrorKind::InvalidData, ""},
      {"short flags", with_footer({0, 0, 0}), IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"no num_bits", with_footer(concat({0x80, 0x80, 0x80})), IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"cut range list", with_footer(concat({0x8a, 0x8c, 0x80, 0x02, 0x82, 0x8a, 0x82, 0x05})),
       IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"cut min value", with_footer(concat({0x0a})), IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"codes past the footer", with_footer(concat({0x8a, 0x8c, 0x83, 0x02, 0x81, 0x8a, 0x82})),
       IoErrorKind::InvalidData, ""},
      {"codes wider than 32 bits", with_footer(concat({0x8a, 0x8c, 0x80, 0x21, 0x81, 0x8a, 0x82})),
       IoErrorKind::InvalidData, ""},
      {"touching ranges", with_footer(concat({0x8a, 0x8c, 0x80, 0x02, 0x82, 0x8a, 0x82, 0x80, 0x80})),
       IoErrorKind::InvalidData, ""},
      {"max outside the ranges", with_footer(concat({0x8a, 0x8d, 0x80, 0x02, 0x81, 0x8a, 0x82})),
       IoErrorKind::InvalidData, ""},
      {"no ranges", with_footer(concat({0x80, 0x80, 0x80, 0x01, 0x80})), IoErrorKind::InvalidData, ""},
      {"more than 2^32 covered values",
       with_footer(concat({0x80, 0x80, 0x80, 0x01, 0x81, 0x80, 0x00, 0x00, 0x00, 0x00, 0x90})),
       IoErrorKind::InvalidData, ""},
  };
  // An empty expected message checks only the error kind. On a mismatch the actual message is
  // printed.
  for (const Case& c : cases) {
    const auto reader = open_payload(c.payload);
    ASSERT_FALSE(reader.has_value()) << c.name;
    EXPECT_EQ(reader.error().kind(), c.kind) << c.name << ": " << reader.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(reader.error().message(), c.message) << c.name;
    }
  }
  // The unedited payload must open, so each failure above comes from its own edit.
  EXPECT_TRUE(open_payload(good).has_value());
}

// Every cut and every single-byte change of a column either fails to open
// or opens into a reader whose every read stays defined.
TEST(CompactSpaceValues, TruncatedOrFlippedBytesNeverReadOutside) {
  const Written written = write_values(model_column(40), 1000);
  // A column that fails to open is accepted. A column that opens must survive every value read and
  // a full-range query on both the address reader and the code reader.
  auto exercise = [](const Bytes& bytes) {
    const auto reader = open_values(bytes);
    if (!reader) return;
    const CompactSpaceReader& r = **reader;
    for (uint32_t i = 0; i < r.num_vals(); ++i) (void)r.get_val(i);
    std::vector<uint32_t> rows;
    r.get_row_ids_for_value_range(ip(0), ip(kU128Max), 0, r.num_vals(), rows);
    const CompactCodeView codes(*reader);
    rows.clear();
    codes.get_row_ids_for_value_range(0, UINT64_MAX, 0, r.num_vals(), rows);
  };
  // Tries every proper prefix, from zero bytes up to one byte short of the column.
  for (size_t len = 0; len < written.bytes.size(); ++len) {
    exercise(Bytes(written.bytes.begin(), written.bytes.begin() + static_cast<std::ptrdiff_t>(len)));
  }
  for (size_t pos = 0; pos < written.bytes.size(); ++pos) {
    for (const uint8_t pattern : {0x00, 0xff, 0x80, 0x01}) {
      Bytes damaged = written.bytes;
      // Pattern 0 XORs the byte with itself, which sets it to zero. The other patterns flip all
      // bits, the high bit or the low bit.
      damaged[pos] ^= pattern == 0 ? damaged[pos] : pattern;
      exercise(damaged);
    }
  }
}

// Neither 5 nor 50 is 100, and the push of 50 fails. This shows 50 lies in an uncovered gap, so
// its conversion to a code fails with InvalidData.
TEST(CompactSpaceValues, UncoveredValueFailsTheWrite) {
  const CompactSpace space = build_compact_space(std::vector<U128>{5, 100}, 1000);
  VecByteSink sink;
  CompactSpaceValuesWriter writer(sink, 2, space);
  ASSERT_TRUE(writer.push(ip(5)).has_value());
  const auto failed = writer.push(ip(50));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(failed.error().message(), "Could not convert value to compact_space. This is a bug.");
  // After a failed push, `finish` also reports an error.
  EXPECT_FALSE(writer.finish().has_value());
}

// A sink that fails at any byte fails the write with its own error.
TEST(CompactSpaceValues, SinkErrorsReachTheCaller) {
  const std::vector<U128> numbers = model_column(40);
  const Written written = write_values(numbers, 1000);
  std::vector<Ipv6Addr> values;
  for (const U128 n : numbers) values.push_back(ip(n));
  // `budget` is how many bytes the sink accepts before failing. Every budget here is below the
  // column's length, so each write must hit the failure and pass on StorageFull.
  for (size_t budget = 0; budget < written.bytes.size(); ++budget) {
    testing::FailingSink sink(budget);
    const auto result = write_compact_space_values(sink, values, written.space);
    ASSERT_FALSE(result.has_value()) << budget;
    EXPECT_EQ(result.error().kind(), IoErrorKind::StorageFull) << budget;
  }
}

}  // namespace
}  // namespace quorlin
