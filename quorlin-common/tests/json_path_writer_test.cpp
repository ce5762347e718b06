/*
 * Tests JsonPathWriter and split_json_path. JsonPathWriter builds a path string by pushing and
 * popping segments, joined by a separator byte, and can also split each pushed segment at its
 * dots. split_json_path turns dotted text with backslash escapes into a list of segments. The
 * writer remembers each push, so a pop removes one whole push even when dot expansion made several
 * segments from it.
 */
#include "quorlin/common/json_path_writer.h"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

using Segments = std::vector<std::string>;

TEST(JsonPathWriter, PushAndPop) {
  struct Case {
    const char* name;
    bool expand_dots;
    std::string after_pushes;  // after pushing "k.e" then "x"
    std::string after_pop;
  };
  // With expansion on, "k.e" is stored as two separated parts, but the first pop still removes
  // only "x" and the second removes all of "k.e".
  const Case cases[] = {
      {"expand dots", true, "k\x01" "e\x01x", "k\x01" "e"},
      {"keep dots", false, "k.e\x01x", "k.e"},
  };
  for (const auto& c : cases) {
    JsonPathWriter writer = JsonPathWriter::with_expand_dots(c.expand_dots);
    writer.push("k.e");
    writer.push("x");
    EXPECT_EQ(writer.as_str(), c.after_pushes) << c.name;
    writer.pop();
    EXPECT_EQ(writer.as_str(), c.after_pop) << c.name;
    writer.pop();
    EXPECT_EQ(writer.as_str(), "") << c.name;
    // A pop with no recorded push leaves the path as it is.
    writer.pop();  // nothing left: no change
    EXPECT_EQ(writer.as_str(), "") << c.name;
  }
}

TEST(JsonPathWriter, EdgesOfSegments) {
  JsonPathWriter writer;
  // An empty push onto an empty path adds no separator, while an empty push after "a" does, which
  // gives two separators in a row.
  writer.push("");
  writer.push("");
  EXPECT_EQ(writer.as_str(), "") << "empty segments add no separator to an empty path";
  writer.pop();
  writer.pop();
  writer.push("a");
  writer.push("");
  writer.push("b");
  EXPECT_EQ(writer.as_str(), "a\x01\x01" "b");
  writer.pop();
  EXPECT_EQ(writer.as_str(), "a\x01");
  writer.clear();
  EXPECT_EQ(writer.as_str(), "");
  // clear drops the push records too, so this pop changes nothing and the next push starts without
  // a leading separator.
  writer.pop();  // the records went with clear
  writer.push("c");
  EXPECT_EQ(writer.as_str(), "c");

  // Dots are expanded only in what is pushed while the flag is on.
  writer.set_expand_dots(true);
  writer.push("d.e");
  writer.set_expand_dots(false);
  writer.push("f.g");
  EXPECT_EQ(writer.as_str(), "c\x01" "d\x01" "e\x01" "f.g");
}

TEST(SplitJsonPath, EscapesAndEmptySegments) {
  struct Case {
    const char* input;
    Segments expected;
  };
  // A backslash keeps the next byte literally, whatever it is, and a lone trailing backslash is
  // dropped. Empty input gives one empty segment, and a dot at either end gives an empty segment
  // on that side.
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a.b.c", {"a", "b", "c"}},
      {"a\\.b.c", {"a.b", "c"}},
      {"a.", {"a", ""}},
      {".a", {"", "a"}},
      {"a..b", {"a", "", "b"}},
      {"a\\\\.b", {"a\\", "b"}},
      {"a\\b", {"ab"}},
      {"a\\", {"a"}},
      {"\\", {""}},
      {"caf\xC3\xA9.\\\xC3\xA9", {"caf\xC3\xA9", "\xC3\xA9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_json_path(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace quorlin
