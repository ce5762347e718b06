/*
 * Tests that `ColumnarReader` finds columns by exact name, lists them, and opens them as u64
 * values, and that it returns InvalidData errors for damaged files and directory keys. Most files
 * come from `testing::write_columnar`, whose entries give a name, a type and a text. Comparing
 * `text_of` on each handle shows which column a lookup returned. `columnar_with_directory` instead
 * builds a file around a hand-written SSTable directory, so it can hold keys and ranges the writer
 * would not produce. The last test damages every byte of a written file in turn and only requires
 * that the reader never crashes.
 */
#include "quorlin/columnar/columnar_reader.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "columnar_test_support.h"
#include "quorlin/columnar/column.h"
#include "quorlin/columnar/columnar_writer.h"
#include "quorlin/common/binary.h"
#include "quorlin/sstable/sstable_writer.h"

namespace quorlin {
namespace {

using testing::Bytes;
using testing::text_of;

// Keeps the order in which `find_columns` returns handles, so tests also check the order of
// same-named columns.
std::vector<std::pair<ColumnType, std::string>> found(const ColumnarReader& reader, std::string_view name) {
  std::vector<std::pair<ColumnType, std::string>> out;
  const std::vector<ColumnHandle> handles = reader.find_columns(name).value();
  for (const ColumnHandle& handle : handles) {
    out.emplace_back(handle.column_type(), text_of(handle));
  }
  return out;
}

TEST(ColumnarReader, FindsColumnsByExactName) {
  // The explicit length keeps the embedded 0 byte. The plain literal would stop after "z".
  const std::string zero_name("z\0z", 3);
  const Bytes file = testing::write_columnar({{"a", ColumnType::U64, "u64"},
                                              {"a", ColumnType::Str, "str"},
                                              {"a.b", ColumnType::Bytes, "dot"},
                                              {"ab", ColumnType::Bool, "ab"},
                                              {zero_name, ColumnType::F64, "zero"}},
                                             3);
  auto reader = testing::open_columnar(file);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ((*reader)->num_rows(), 3u);
  using Found = std::vector<std::pair<ColumnType, std::string>>;
  // Lookup is exact: "a" returns both of its typed columns, but neither "a.b" nor "ab", and "" or
  // "b" return nothing.
  EXPECT_EQ(found(**reader, "a"), (Found{{ColumnType::U64, "u64"}, {ColumnType::Str, "str"}}));
  EXPECT_EQ(found(**reader, "a.b"), (Found{{ColumnType::Bytes, "dot"}}));
  EXPECT_EQ(found(**reader, "ab"), (Found{{ColumnType::Bool, "ab"}}));
  EXPECT_EQ(found(**reader, ""), Found{});
  EXPECT_EQ(found(**reader, "b"), Found{});
  // A 0 byte of a name is stored as '0'.
  EXPECT_EQ(found(**reader, zero_name), Found{});
  EXPECT_EQ(found(**reader, "z0z"), (Found{{ColumnType::F64, "zero"}}));

  std::vector<std::tuple<std::string, ColumnType, std::string>> listed;
  const auto columns = (*reader)->list_columns().value();
  for (const auto& [name, handle] : columns) {
    listed.emplace_back(name, handle.column_type(), text_of(handle));
  }
  const std::vector<std::tuple<std::string, ColumnType, std::string>> expected = {
      {"a", ColumnType::U64, "u64"},   {"a", ColumnType::Str, "str"}, {"a.b", ColumnType::Bytes, "dot"},
      {"ab", ColumnType::Bool, "ab"}, {"z0z", ColumnType::F64, "zero"},
  };
  EXPECT_EQ(listed, expected);
}

TEST(ColumnarReader, ListsInvalidUtf8NamesWithReplacementCharacters) {
  const Bytes file = testing::write_columnar(
      {{"ok\xC3\xA9", ColumnType::I64, ""}, {"x\xFFy\xE2\x82", ColumnType::I64, ""}}, 0);
  auto reader = testing::open_columnar(file);
  ASSERT_TRUE(reader);
  const auto columns = (*reader)->list_columns().value();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].first, "ok\xC3\xA9");
  // Each invalid part, the lone 0xFF and the truncated E2 82 sequence, becomes one U+FFFD (EF BF
  // BD), while the valid "é" in the first name is kept as is.
  EXPECT_EQ(columns[1].first, "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

// A column found through the directory opens with its values, rows without
// one included; damaged column bytes are an error, not a crash.
TEST(ColumnarReader, FoundColumnsOpenAsU64Values) {
  ColumnarWriter writer;
  writer.record_numerical_value(0, "n", NumericalValue::u64(7));
  writer.record_numerical_value(2, "n", NumericalValue::u64(9));
  // Row 2 gets two values in the order recorded, and rows 1 and 3 get no "n" value.
  writer.record_numerical_value(2, "n", NumericalValue::u64(3));
  writer.record_bool(1, "b", true);
  VecByteSink sink;
  // Declaring 4 rows makes row 3 exist with no value in either column.
  ASSERT_TRUE(writer.serialize(4, std::nullopt, sink).has_value());
  auto reader = testing::open_columnar(sink.take_bytes());
  ASSERT_TRUE(reader) << reader.error().message();

  // Numbers that fit both are stored as i64, read back through the
  // order-preserving mapping that flips the sign bit.
  const ColumnHandle number_handle = (*reader)->find_columns("n").value().at(0);
  EXPECT_EQ(number_handle.column_type(), ColumnType::I64);
  // 2^63 is the mapped code of i64 0, so u64 7 reads back as 2^63 + 7.
  const uint64_t zero = uint64_t{1} << 63;
  auto numbers = number_handle.open_as_u64();
  ASSERT_TRUE(numbers.has_value()) << numbers.error().message();
  std::vector<uint64_t> values;
  for (uint32_t row = 0; row < 4; ++row) {
    values.clear();
    (*numbers)->values_for_row(row, values);
    const std::vector<std::vector<uint64_t>> expected = {{zero + 7}, {}, {zero + 9, zero + 3}, {}};
    EXPECT_EQ(values, expected[row]) << "row " << row;
  }
  auto flags = (*reader)->find_columns("b").value().at(0).open_as_u64();
  ASSERT_TRUE(flags.has_value()) << flags.error().message();
  // A true flag reads back as 1, and row 0, which has no flag, gives no value at all.
  EXPECT_EQ((*flags)->first(1), std::optional<uint64_t>(1));
  EXPECT_EQ((*flags)->first(0), std::nullopt);

  // The column's bytes are just "x", so the file and directory open but decoding the column fails.
  auto damaged = testing::open_columnar(testing::write_columnar({{"a", ColumnType::U64, "x"}}, 1));
  ASSERT_TRUE(damaged);
  auto opened = (*damaged)->find_columns("a").value().at(0).open_as_u64();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), IoErrorKind::InvalidData);
}

// A columnar whose directory is written by hand, with any keys and ranges.
Bytes columnar_with_directory(const std::vector<std::pair<Bytes, ByteRange>>& entries, size_t data_len) {
  VecByteSink directory;
  SSTableWriter<RangeValueWriter> writer(directory);
  // `EXPECT_*` is used because gtest's `ASSERT_*` only works in functions returning void.
  for (const auto& [key, range] : entries) EXPECT_TRUE(writer.insert(key, range));
  EXPECT_TRUE(writer.finish());
  Bytes file;
  // The 20 extra bytes are the footer: 8 bytes of length, 4, then 8.
  file.reserve(data_len + directory.bytes().size() + 20);
  file.resize(data_len, 'd');
  file.insert(file.end(), directory.bytes().begin(), directory.bytes().end());
  append_u64_le(file, directory.bytes().size());
  append_u32_le(file, 5);
  append_u64_le(file, 0x4277710200000001);
  return file;
}

TEST(ColumnarReader, RefusesDamagedFiles) {
  Bytes empty;
  {
    VecByteSink sink;
    EXPECT_TRUE(write_empty_columnar(5, sink));
    empty = sink.take_bytes();
  }
  // Each copy changes one byte of the empty file so that the case named below holds.
  Bytes version_2 = empty;
  version_2[44] = 2;
  Bytes bad_magic = empty;
  bad_magic[51] = 0x43;
  Bytes directory_too_long = empty;
  directory_too_long[32] = 33;
  Bytes directory_short = empty;  // 19 bytes of directory
  directory_short.erase(directory_short.begin(), directory_short.begin() + 13);
  directory_short[19] = 19;

  struct Case {
    const char* name;
    Bytes file;
    std::string message;  // empty: any message
  };
  const Case cases[] = {
      {"nothing", {}, ""},
      {"19 bytes", Bytes(empty.end() - 19, empty.end()), ""},
      {"version 2", version_2, "Invalid data"},
      {"wrong magic", bad_magic, "Invalid data"},
      {"directory longer than the file", directory_too_long, ""},
      {"directory shorter than its footer", directory_short, "SSTable corruption"},
  };
  for (const Case& c : cases) {
    auto reader = testing::open_columnar(c.file);
    ASSERT_FALSE(reader.has_value()) << c.name;
    EXPECT_EQ(reader.error().kind(), IoErrorKind::InvalidData) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(reader.error().message(), c.message) << c.name;
    }
  }
}

// In these keys a name is followed by a 0 byte and a code byte. The data region is 10 bytes, so a
// range ending at 11 lies past it.
TEST(ColumnarReader, RefusesMalformedDirectoryKeys) {
  struct Case {
    const char* name;
    std::vector<std::pair<Bytes, ByteRange>> entries;
    std::optional<std::string> find;  // none: no name reaches the key
    std::string message;
  };
  const Case cases[] = {
      {"empty key", {{{}, {0, 1}}}, std::nullopt, "Empty column name."},
      {"code 8", {{{'a', 0, 8}, {0, 1}}}, "a", "Unknown column code `8`"},
      {"code 255", {{{'a', 0, 255}, {0, 1}}}, "a", "Unknown column code `255`"},
      {"range past the data", {{{'a', 0, 1}, {2, 11}}}, "a", ""},
  };
  for (const Case& c : cases) {
    auto reader = testing::open_columnar(columnar_with_directory(c.entries, 10));
    ASSERT_TRUE(reader) << c.name;
    // Every case must fail both through listing and, when a name reaches the key, through lookup.
    // The empty key has no such name.
    for (const bool listing : {false, true}) {
      if (!listing && !c.find) continue;
      std::optional<IoError> error;
      if (listing) {
        if (auto columns = (*reader)->list_columns(); !columns) error = columns.error();
      } else {
        if (auto handles = (*reader)->find_columns(*c.find); !handles) error = handles.error();
      }
      ASSERT_TRUE(error) << c.name << (listing ? " listed" : " found");
      EXPECT_EQ(error->kind(), IoErrorKind::InvalidData) << c.name;
      if (!c.message.empty()) {
        EXPECT_EQ(error->message(), c.message) << c.name;
      }
    }
  }
  // One byte: a valid code but no room for the separator.
  auto reader = testing::open_columnar(columnar_with_directory({{{1}, {0, 1}}}, 10));
  ASSERT_TRUE(reader);
  EXPECT_FALSE((*reader)->list_columns().has_value());
}

TEST(ColumnarReader, TruncatedAndOverwrittenFilesNeverCrash) {
  const Bytes file = testing::write_columnar(
      {{"alpha", ColumnType::U64, "0123456789"}, {"beta", ColumnType::Str, "abc"}, {"gamma", ColumnType::IpAddr, "q"}},
      42);
  // `at == file.size()` makes the prefix the whole, unchanged file.
  for (size_t at = 0; at <= file.size(); ++at) {
    std::vector<Bytes> damaged = {Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(at))};
    if (at < file.size()) {
      for (const uint8_t pattern : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x01}}) {
        Bytes copy = file;
        // Pattern 0x01 means flipping the lowest bit, so this copy differs from the original even
        // where the byte is already 0x00 or 0xFF.
        copy[at] = pattern == 0x01 ? copy[at] ^ 0x01 : pattern;
        damaged.push_back(std::move(copy));
      }
    }
    for (Bytes& bytes : damaged) {
      auto reader = testing::open_columnar(std::move(bytes));
      // Refusing to open is acceptable. Once a file opens, every column found must still read its
      // bytes, and listing must merely return.
      if (!reader) continue;
      for (const std::string_view name : {"alpha", "beta", "gamma", "delta"}) {
        if (auto handles = (*reader)->find_columns(name)) {
          for (const ColumnHandle& handle : *handles) EXPECT_TRUE(handle.read_bytes().has_value());
        }
      }
      (void)(*reader)->list_columns();
    }
  }
}

}  // namespace
}  // namespace quorlin
