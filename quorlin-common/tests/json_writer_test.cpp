/*
 * Checks JsonWriter's two layouts, string escaping and float formatting against exact expected
 * text, and checks that written output reads back through parse_json to the same content. One call
 * sequence, write_sample, drives both the Pretty and the Compact layout, so the two expected
 * strings differ only in whitespace. The string and float tests use the free helpers
 * append_json_string, write_json and format_json_f64 instead of a writer. The last test shows that
 * calls made in the wrong order, such as a value where a key is due, throw Panic.
 */
#include "quorlin/common/json_writer.h"

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// The same calls for both layouts: a nested object with an array of objects,
// empty containers and every scalar kind.
void write_sample(JsonWriter& w) {
  w.begin_object();
  // key returns the writer, so the value or container that belongs to it chains straight after; a
  // key left without a value before end_object panics.
  w.key("index_settings").begin_object();
  w.key("docstore_compression").string("lz4");
  w.key("docstore_blocksize").u64(16384);
  w.end_object();
  // An empty container has no members to break onto lines, so even the Pretty layout prints it as
  // [] here.
  w.key("segments").begin_array().end_array();
  w.key("schema").begin_array();
  // An object whose only non-string member is an empty object, which must also print as {} in both
  // layouts.
  w.begin_object().key("name").string("body").key("options").begin_object().end_object().end_object();
  // A negative i64 and an f64 that needs no exponent; 0.5 prints as 0.5, with no padding digits.
  w.begin_object().key("name").string("x").key("n").i64(-3).key("f").f64(0.5).end_object();
  w.end_array();
  w.key("deletes").null();
  w.key("flags").begin_array().boolean(true).boolean(false).end_array();
  w.key("opstamp").u64(0);
  w.end_object();
}

// Pretty layout indents two spaces per level, puts a space after each colon, gives each member of
// a non-empty container its own line and ends with no trailing newline.
TEST(JsonWriter, PrettyLayoutIsExact) {
  std::string out;
  JsonWriter w(out, JsonStyle::Pretty);
  write_sample(w);
  // complete() is true here because write_sample closed the top-level object it opened.
  EXPECT_TRUE(w.complete());
  EXPECT_EQ(out,
            "{\n"
            "  \"index_settings\": {\n"
            "    \"docstore_compression\": \"lz4\",\n"
            "    \"docstore_blocksize\": 16384\n"
            "  },\n"
            "  \"segments\": [],\n"
            "  \"schema\": [\n"
            "    {\n"
            "      \"name\": \"body\",\n"
            "      \"options\": {}\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"x\",\n"
            "      \"n\": -3,\n"
            "      \"f\": 0.5\n"
            "    }\n"
            "  ],\n"
            "  \"deletes\": null,\n"
            "  \"flags\": [\n"
            "    true,\n"
            "    false\n"
            "  ],\n"
            "  \"opstamp\": 0\n"
            "}");
}

TEST(JsonWriter, CompactLayoutHasNoWhitespace) {
  std::string out;
  // With no style argument the writer uses the compact layout.
  JsonWriter w(out);
  write_sample(w);
  EXPECT_EQ(out,
            R"({"index_settings":{"docstore_compression":"lz4","docstore_blocksize":16384},"segments":[],)"
            R"("schema":[{"name":"body","options":{}},{"name":"x","n":-3,"f":0.5}],"deletes":null,)"
            R"("flags":[true,false],"opstamp":0})");

  std::string small;
  // A temporary writer is enough: the whole chain runs before it is destroyed, and the text is
  // left in small.
  JsonWriter(small).begin_object().key("a").u64(1).key("b").begin_array().u64(1).u64(2).end_array().end_object();
  EXPECT_EQ(small, R"({"a":1,"b":[1,2]})");
}

// Even in Pretty layout, an empty container at the top level gets no newline between its brackets.
TEST(JsonWriter, EmptyTopLevelContainersStayOnOneLine) {
  std::string object, array;
  JsonWriter(object, JsonStyle::Pretty).begin_object().end_object();
  JsonWriter(array, JsonStyle::Pretty).begin_array().end_array();
  EXPECT_EQ(object, "{}");
  EXPECT_EQ(array, "[]");
}

TEST(JsonWriter, EscapesEveryControlCharacter) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  std::string out;
  append_json_string(out, all_controls);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");

  // Quote and backslash escaped; '/', DEL and non-ASCII as they are.
  EXPECT_EQ(write_json(JsonValue::string("a\"b\\c/d\x7f\xc3\xa9\xf0\x9f\x98\x80")),
            "\"a\\\"b\\\\c/d\x7f\xc3\xa9\xf0\x9f\x98\x80\"");
  // The empty string still writes as a pair of quotes.
  EXPECT_EQ(write_json(JsonValue::string("")), "\"\"");
}

// Bytes that are not valid UTF-8 become U+FFFD (EF BF BD). In these cases a lone bad byte or a
// sequence cut at the end gives one replacement, an encoded surrogate gives three, and an overlong
// pair gives two before a valid character. The text parsed back must equal the replaced text, not
// the input.
TEST(JsonWriter, InvalidUtf8IsReplacedSoTheOutputReadsBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3", "\xef\xbf\xbd"},                                  // cut sequence at the end
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\xc0\x80\xc3\xa9", "\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9"},  // overlong, then valid
  };
  for (const auto& [text, expected] : cases) {
    const std::string written = write_json(JsonValue::string(text));
    EXPECT_EQ(written, "\"" + expected + "\"");
    JsonResult<JsonValue> back = parse_json(written);
    // Streaming back.error() prints the parser's message when the parse fails.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->as_string(), expected);
  }
}

TEST(JsonWriter, StringsRoundTrip) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  // Every ASCII byte, including controls and DEL, a path full of backslashes and quotes, and valid
  // multi-byte text must all come back byte for byte.
  for (const std::string& text : {every_ascii, std::string("C:\\Users\\\xe5\xbc\xa0\\\"doc\".txt"),
                                  std::string("\xf4\x8f\xbf\xbf\xef\xbf\xbf")}) {
    JsonResult<JsonValue> back = parse_json(write_json(JsonValue::string(text)));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->as_string(), text);
  }
}

// One input double and the exact text format_json_f64 must produce for it.
struct FloatCase {
  double value;
  const char* text;
};

TEST(JsonWriter, FloatsAreShortestWithAFractionMark) {
  // The output is the shortest text that reads back to the same double, with .0 added when it
  // would otherwise look like an integer. 1e15 still prints in full while 1e16 switches to
  // exponent form, 1e-5 takes an exponent while 0.0001 does not, and NaN and infinity become null
  // because JSON has no literal for them.
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1e-5, "1e-5"},
      {0.0001, "0.0001"},
      {1.5e300, "1.5e300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const FloatCase& c : cases) {
    // Labels any failure with the expected text, so the failing case can be told apart inside the
    // loop.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_json_f64(c.value), c.text);
  }
}

TEST(JsonWriter, FloatsReadBackToTheSameDouble) {
  // A fixed seed makes any failing bit pattern reproducible. Random 64-bit patterns reinterpreted
  // as doubles cover subnormals, huge exponents and both signs.
  std::mt19937_64 random(20261214);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random());
    // NaN and the infinities format as null, which cannot read back as the same double, so they
    // are skipped.
    if (!std::isfinite(value)) continue;
    const std::string text = format_json_f64(value);
    JsonResult<JsonValue> back = parse_json(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
    // The number must parse as F64 and not an integer kind; whole values only pass because they
    // print with .0 or an exponent.
    ASSERT_EQ(back->number_kind(), JsonNumberKind::F64) << text;
    // Comparing bits instead of values also tells -0.0 apart from 0.0.
    ASSERT_EQ(std::bit_cast<uint64_t>(back->as_f64()), std::bit_cast<uint64_t>(value)) << text;
  }
}

TEST(JsonWriter, DocumentsRoundTripInBothLayouts) {
  // The inputs include a duplicate key, the largest u64, the smallest i64, nested empty containers
  // and a bare top-level number.
  const char* texts[] = {
      R"({"a":[1,-2,3.5,{"b":null,"b":true}],"c":"\u0001\"x","d":{},"e":[],"f":18446744073709551615})",
      R"([[[]],[{}],"",-9223372036854775808,1e-7])",
      "0",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    JsonResult<JsonValue> value = parse_json(text);
    ASSERT_TRUE(value.has_value()) << value.error();
    for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
      const std::string written = write_json(*value, style);
      JsonResult<JsonValue> back = parse_json(written);
      ASSERT_TRUE(back.has_value()) << written << ": " << back.error();
      // Writing the reparsed value must give the same text again, so the output is a fixed point
      // of parse then write in each layout.
      EXPECT_TRUE(back->same_content(*value)) << written;
      EXPECT_EQ(write_json(*back, style), written);
    }
  }
}

TEST(JsonWriter, CallsOutOfOrderPanic) {
  std::string out;
  // Each chain breaks one order rule: a bare value inside an object, a mismatched closer, a key
  // with no value, a key inside an array, a second top-level value, and a closer with nothing
  // open.
  EXPECT_THROW(JsonWriter(out).begin_object().u64(1), Panic);
  EXPECT_THROW(JsonWriter(out).begin_object().end_array(), Panic);
  EXPECT_THROW(JsonWriter(out).begin_object().key("a").end_object(), Panic);
  EXPECT_THROW(JsonWriter(out).begin_array().key("a"), Panic);
  EXPECT_THROW(JsonWriter(out).u64(1).u64(2), Panic);
  EXPECT_THROW(JsonWriter(out).end_object(), Panic);
}

}  // namespace
}  // namespace quorlin
