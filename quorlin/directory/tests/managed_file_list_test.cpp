/*
 * Tests the round trip between a set of file names and the managed file list's JSON text. Writing
 * gives a compact array in the set's order, ending with a line feed, and refuses names that are
 * not UTF-8. Reading allows whitespace, collapses repeated names into the set and replaces invalid
 * bytes. It rejects anything but an array of plain file names, reporting the JSON error with its
 * line and column.
 */
#include "managed_file_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorlin::detail {
namespace {

// Views the characters of `text` as bytes without copying, so the span is only good while the
// string it points into lives.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(ManagedFileList, WritesACompactArrayInByteOrderWithALineFeed) {
  // The written order is the set's order, which compares characters as unsigned bytes, so the name
  // starting with a byte above 0x7F sorts after the ASCII ones.
  const std::set<std::string> paths{"meta.json", "b\"q\\.idx", "a\tb.pos", "\xC3\xA9t\xC3\xA9.term"};
  auto written = write_managed_file_list(paths);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, "[\"a\\tb.pos\",\"b\\\"q\\\\.idx\",\"meta.json\",\"\xC3\xA9t\xC3\xA9.term\"]\n");
  // An empty set still gives a valid array, not empty text.
  EXPECT_EQ(*write_managed_file_list({}), "[]\n");

  auto back = read_managed_file_list(bytes_of(*written));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, paths);
}

TEST(ManagedFileList, RefusesToWriteANameThatIsNotUtf8) {
  // One bad name fails the whole write even though "a.idx" is valid, and the error carries the
  // InvalidData kind and this exact text.
  auto written = write_managed_file_list({"a.idx", "b\xFF.idx"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(written.error().to_string(), "path contains invalid UTF-8 characters");
}

TEST(ManagedFileList, ReadsWhitespaceRepeatsAndBadUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::set<std::string> expected;
  };
  // The last case shows each invalid byte becomes its own U+FFFD, including a lead byte left
  // without its continuation.
  const std::vector<Case> cases = {
      {"empty", "[]", {}},
      {"repeated names collapse", "[\"a\",\"a\",\"b\"]\n", {"a", "b"}},
      {"whitespace around and inside", " \t\r\n[ \"a\" ,\n\"b\"]\r\n\t ", {"a", "b"}},
      {"escapes", "[\"\\u00e9\\\"x\"]", {"\xC3\xA9\"x"}},
      {"invalid bytes become U+FFFD", "[\"a\xFF\xC3.idx\"]", {"a\xEF\xBF\xBD\xEF\xBF\xBD.idx"}},
  };
  for (const Case& c : cases) {
    auto read = read_managed_file_list(bytes_of(c.text));
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.name;
  }
}

TEST(ManagedFileList, RefusesWhatIsNotAListOfPlainNames) {
  struct Case {
    std::string text;
    std::string error;  // the JSON error's debug form
  };
  // The column is where parsing stopped: for a rejected name it is just past the name's closing
  // quote, e.g. 19 for the second name of ["ok","/etc/passwd"].
  const std::vector<Case> cases = {
      {"", "Error(\"EOF while parsing a value\", line: 1, column: 0)"},
      {"{}", "Error(\"invalid type: map, expected a sequence\", line: 1, column: 2)"},
      {"[1]", "Error(\"invalid type: integer `1`, expected a string\", line: 1, column: 2)"},
      {"[\"a\"] x", "Error(\"trailing characters\", line: 1, column: 7)"},
      {"[\"a\"", "Error(\"EOF while parsing a list\", line: 1, column: 4)"},
      {"[\"../x\"]",
       "Error(\"invalid file name \\\"../x\\\": only a plain file name inside the index folder is allowed\", "
       "line: 1, column: 7)"},
      {"[\"ok\",\"/etc/passwd\"]",
       "Error(\"invalid file name \\\"/etc/passwd\\\": only a plain file name inside the index folder is "
       "allowed\", line: 1, column: 19)"},
  };
  for (const Case& c : cases) {
    auto read = read_managed_file_list(bytes_of(c.text));
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().debug(), c.error) << c.text;
  }
  // Every name that could leave the folder or is no file name at all.
  for (std::string_view name : {"a/b", "x/", ".", "..", "", "/", "a\\u0000b"}) {
    const std::string text = "[\"keep.idx\",\"" + std::string(name) + "\"]";
    auto read = read_managed_file_list(bytes_of(text));
    ASSERT_FALSE(read.has_value()) << text;
    // Only the message is checked, since the column changes with each name's length.
    EXPECT_NE(read.error().message().find("invalid file name"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quorlin::detail
