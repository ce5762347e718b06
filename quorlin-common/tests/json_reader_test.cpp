/*
 * Tests parse_json, which turns text into a JsonValue tree or into a JsonError with a message and
 * a line and column. Accepted documents are checked by writing them back in compact form with
 * write_json. Numbers keep their kind and their source text. Rejected inputs are checked for the
 * exact message and position. Nesting depth is capped at kJsonMaxDepth, and every value and object
 * key records where it starts and ends. Two sweeps, one over every prefix of a document and one
 * over randomly damaged copies, check that error positions never point past the text.
 */
#include "quorlin/common/json_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "quorlin/common/json_writer.h"

namespace quorlin {
namespace {

struct AcceptCase {
  const char* name;
  std::string text;
  // compact is what write_json must produce for the parsed value, so each case checks parsing and
  // writing together.
  std::string compact;  // the value written back in compact form
};

TEST(JsonReader, AcceptsValidDocuments) {
  // Numbers with an exponent write back as floats, so 1E2 gives 100.0. An exponent that underflows
  // reads as 0.0, while one that overflows is rejected further below. An escaped slash comes back
  // unescaped, an escaped NUL stays escaped, and repeated keys are kept in document order instead
  // of being merged.
  const AcceptCase cases[] = {
      {"null with whitespace", " \t\r\n null \n", "null"},
      {"booleans", "[true,false]", "[true,false]"},
      {"zero", "0", "0"},
      {"u64 max", "18446744073709551615", "18446744073709551615"},
      {"i64 min", "-9223372036854775808", "-9223372036854775808"},
      {"fraction", "-1.25", "-1.25"},
      {"exponent", "1E2", "100.0"},
      {"negative exponent", "25e-1", "2.5"},
      {"underflow is zero", "1e-400", "0.0"},
      {"escapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {"unicode escapes", R"("\u00e9\u4e2d\ud83d\ude00\u0000")", "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\\u0000\""},
      {"raw UTF-8", "\"\xc3\xa9\xf4\x8f\xbf\xbf\"", "\"\xc3\xa9\xf4\x8f\xbf\xbf\""},
      {"empty containers", "[ { } , [ ] ]", "[{},[]]"},
      {"nested", R"({"a" : [1, {"b": null}], "c": "d"})", R"({"a":[1,{"b":null}],"c":"d"})"},
      {"duplicate keys kept in order", R"({"a":1,"b":2,"a":3})", R"({"a":1,"b":2,"a":3})"},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonResult<JsonValue> value = parse_json(c.text);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(write_json(*value), c.compact);
  }
}

struct NumberCase {
  const char* text;
  JsonNumberKind kind;
};

TEST(JsonReader, NumbersKeepTheirKindAndText) {
  // A non-negative integer that fits in u64 is U64, and a negative one that fits in i64 is I64.
  // Everything else is F64, including -0, fractions, exponents and out-of-range integers.
  const NumberCase cases[] = {
      {"0", JsonNumberKind::U64},
      {"18446744073709551615", JsonNumberKind::U64},
      {"18446744073709551616", JsonNumberKind::F64},
      {"-1", JsonNumberKind::I64},
      {"-9223372036854775808", JsonNumberKind::I64},
      {"-9223372036854775809", JsonNumberKind::F64},
      {"-0", JsonNumberKind::F64},
      {"1.0", JsonNumberKind::F64},
      {"1e0", JsonNumberKind::F64},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    JsonResult<JsonValue> value = parse_json(c.text);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(value->number_kind(), c.kind);
    EXPECT_EQ(value->number_text(), c.text);
  }
  // An integer too large for u64 still yields its f64 value, and -0 keeps its sign because it is
  // read as F64.
  EXPECT_EQ(parse_json("18446744073709551616")->as_f64(), 18446744073709551616.0);
  EXPECT_TRUE(std::signbit(parse_json("-0")->as_f64()));
  EXPECT_EQ(parse_json("-9223372036854775808")->as_i64(), INT64_MIN);
}

struct RejectCase {
  const char* name;
  std::string text;
  const char* message;
  uint64_t line;
  uint64_t column;
};

TEST(JsonReader, RejectsWithMessageAndPosition) {
  // Lines count from 1. The column is the 1-based byte of the line where the error was found, or 0
  // when nothing on the line was read. For EOF errors this is the last byte of input: "nul" fails
  // at 1,3. A line feed counts as the start of the next line, so an error found on it reports the
  // next line at column 0, as in the raw line feed case.
  const RejectCase cases[] = {
      {"empty", "", "EOF while parsing a value", 1, 0},
      {"only blanks", "   ", "EOF while parsing a value", 1, 3},
      {"only a line feed", "\n", "EOF while parsing a value", 2, 0},
      {"cut literal", "nul", "EOF while parsing a value", 1, 3},
      {"wrong literal", "nulx", "expected ident", 1, 4},
      {"capital literal", "True", "expected value", 1, 1},
      {"literal broken by a line", "{\n  \"a\": tru\n}", "expected ident", 3, 0},
      {"NaN", "NaN", "expected value", 1, 1},
      {"comment", "// c\n1", "expected value", 1, 1},
      {"byte-order mark", "\xef\xbb\xbf{}", "expected value", 1, 1},
      {"control byte", "\x01", "expected value", 1, 1},
      {"second value", "1 2", "trailing characters", 1, 3},
      {"text after object", "{}x", "trailing characters", 1, 3},
      {"trailing comma in list", "[1,]", "trailing comma", 1, 4},
      {"trailing comma on next line", "[1,\n2,\n]", "trailing comma", 3, 1},
      {"leading comma in list", "[,1]", "expected value", 1, 2},
      {"missing comma in list", "[1 2]", "expected `,` or `]`", 1, 4},
      {"open list", "[1", "EOF while parsing a list", 1, 2},
      {"open list after comma", "[1,", "EOF while parsing a value", 1, 3},
      {"open bracket", "[", "EOF while parsing a list", 1, 1},
      {"trailing comma in object", R"({"a":1,})", "trailing comma", 1, 8},
      {"leading comma in object", "{,}", "key must be a string", 1, 2},
      {"number key", "{1:2}", "key must be a string", 1, 2},
      {"missing colon", R"({"a" 1})", "expected `:`", 1, 6},
      {"missing comma in object", R"({"a":1 "b":2})", "expected `,` or `}`", 1, 8},
      {"open brace", "{", "EOF while parsing an object", 1, 1},
      {"open after key", R"({"a")", "EOF while parsing an object", 1, 4},
      {"open after colon", R"({"a":)", "EOF while parsing a value", 1, 5},
      {"open after member", R"({"a":1)", "EOF while parsing an object", 1, 6},
      {"leading zero", "01", "invalid number", 1, 2},
      {"lone minus", "-", "EOF while parsing a value", 1, 1},
      {"minus letter", "-a", "invalid number", 1, 2},
      {"plus sign", "+1", "expected value", 1, 1},
      {"leading dot", ".5", "expected value", 1, 1},
      {"open fraction", "1.", "EOF while parsing a value", 1, 2},
      {"empty fraction", "1.e5", "invalid number", 1, 3},
      {"open exponent", "1e", "EOF while parsing a value", 1, 2},
      {"bad exponent", "1e+x", "invalid number", 1, 4},
      {"too large", "1e400", "number out of range", 1, 5},
      {"too large negative", "[-1.5e999]", "number out of range", 1, 9},
      {"open string", "\"abc", "EOF while parsing a string", 1, 4},
      {"open escape", "\"\\", "EOF while parsing a string", 1, 2},
      {"bad escape", "\"a\\x\"", "invalid escape", 1, 4},
      {"raw line feed", "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
      {"raw tab", "\"\t\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 2},
      {"short hex escape", "\"\\u12\"", "EOF while parsing a string", 1, 6},
      {"bad hex digit", "\"\\u12G4\"", "invalid escape", 1, 7},
      {"lone trailing surrogate", "\"\\udc00\"", "lone leading surrogate in hex escape", 1, 7},
      {"lone leading surrogate", "\"\\ud800\"", "unexpected end of hex escape", 1, 8},
      {"leading surrogate then escape", "\"\\ud800\\n\"", "unexpected end of hex escape", 1, 9},
      {"leading surrogate then BMP", "\"\\ud800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
      {"invalid UTF-8 byte", "\"a\xff\"", "invalid unicode code point", 1, 4},
      {"overlong UTF-8", "[\"\xc0\x80\"]", "invalid unicode code point", 1, 5},
      {"UTF-8 surrogate", "\"\xed\xa0\x80\"", "invalid unicode code point", 1, 5},
      {"cut UTF-8", "\"\xe4\xb8\"", "invalid unicode code point", 1, 4},
      {"beyond U+10FFFF", "\"\xf4\x90\x80\x80\"", "invalid unicode code point", 1, 6},
      {"UTF-8 in key", "{\"\xff\":1}", "invalid unicode code point", 1, 4},
      {"columns count bytes", "\"\xc3\xa9\" x", "trailing characters", 1, 6},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonResult<JsonValue> value = parse_json(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message(), c.message);
    EXPECT_EQ(value.error().line(), c.line);
    EXPECT_EQ(value.error().column(), c.column);
  }
}

TEST(JsonReader, NestingIsLimited) {
  // kJsonMaxDepth-1 nested arrays parse; one more level fails at column kJsonMaxDepth, the bracket
  // that would open it.
  const std::string deepest_allowed = std::string(kJsonMaxDepth - 1, '[') + std::string(kJsonMaxDepth - 1, ']');
  EXPECT_TRUE(parse_json(deepest_allowed).has_value());

  JsonResult<JsonValue> too_deep = parse_json(std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']'));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), JsonError("recursion limit exceeded", {1, kJsonMaxDepth}));

  // Hostile input far past the limit fails the same way instead of exhausting the stack.
  std::string hostile;
  // Objects count toward the same depth limit as arrays, and the message checked is the same.
  for (int i = 0; i < 100000; ++i) hostile += "{\"a\":";
  JsonResult<JsonValue> deep_objects = parse_json(hostile);
  ASSERT_FALSE(deep_objects.has_value());
  EXPECT_EQ(deep_objects.error().message(), "recursion limit exceeded");
}

TEST(JsonReader, ValuesKnowWhereTheyStand) {
  const std::string text =
      "{\n"
      "  \"a\": [1, \"xy\"],\n"
      "  \"a\": null\n"
      "}";
  JsonResult<JsonValue> value = parse_json(text);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(value->start(), (JsonPosition{1, 1}));
  EXPECT_EQ(value->end(), (JsonPosition{4, 1}));

  const auto members = value->members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[0].key_start, (JsonPosition{2, 3}));
  EXPECT_EQ(members[0].key_end, (JsonPosition{2, 5}));

  const JsonValue& array = members[0].value;
  EXPECT_EQ(array.start(), (JsonPosition{2, 8}));
  EXPECT_EQ(array.end(), (JsonPosition{2, 16}));
  ASSERT_EQ(array.elements().size(), 2u);
  EXPECT_EQ(array.elements()[0].start(), (JsonPosition{2, 9}));
  EXPECT_EQ(array.elements()[0].end(), (JsonPosition{2, 9}));
  EXPECT_EQ(array.elements()[1].start(), (JsonPosition{2, 12}));
  EXPECT_EQ(array.elements()[1].end(), (JsonPosition{2, 15}));

  EXPECT_TRUE(members[1].value.is_null());
  EXPECT_EQ(members[1].value.start(), (JsonPosition{3, 8}));
  EXPECT_EQ(members[1].value.end(), (JsonPosition{3, 11}));
  // With a repeated key, find returns the first member's value, and it returns nullptr for a key
  // that is absent.
  EXPECT_EQ(value->find("a"), &members[0].value);
  EXPECT_EQ(value->find("b"), nullptr);
}

// Where the end of `text` stands, in the reader's counting.
JsonPosition end_of(std::string_view text) {
  // Line is one plus the count of line feeds, and column is the count of bytes after the last one.
  // So "ab\ncd" gives {2, 2}, and both "" and "a\n" give column 0, matching the reader's EOF
  // positions.
  const size_t last_line_feed = text.rfind('\n');
  const size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  return {1 + static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')), text.size() - line_start};
}

TEST(JsonReader, EveryTruncationFailsAtTheEnd) {
  // The whole document is one object, so no strict prefix of it is complete. The text includes
  // escapes, a surrogate pair, a fraction with an exponent and u64 max, so cuts fall inside each
  // kind of token.
  const std::string text =
      "{\n"
      "  \"segments\": [\n"
      "    {\"segment_id\": \"a\\u00e9\\ud83d\\ude00\\n\", \"max_doc\": 12, \"deletes\": null},\n"
      "    {\"x\": [true, false, -1.5e-3, 0, {}, []]}\n"
      "  ],\n"
      "  \"opstamp\": 18446744073709551615\n"
      "}";
  ASSERT_TRUE(parse_json(text).has_value());
  // Lengths run from 0 to size-1, so the empty prefix is checked and the full text is not.
  for (size_t length = 0; length < text.size(); ++length) {
    const std::string_view prefix = std::string_view(text).substr(0, length);
    JsonResult<JsonValue> value = parse_json(prefix);
    ASSERT_FALSE(value.has_value()) << prefix;
    EXPECT_TRUE(value.error().message().starts_with("EOF while parsing")) << prefix << ": " << value.error();
    EXPECT_EQ(value.error().position(), end_of(prefix)) << prefix << ": " << value.error();
  }
}

TEST(JsonReader, DamagedTextNeverCrashes) {
  const std::string text = R"({"a":[1,-2.5e3,"x\u00e9\n",{"b":null,"c":true}],"d":"\ud83d\ude00"})";
  // The fixed seed makes every run damage the text the same way.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string damaged = text;
    // Each round overwrites one to three random bytes with random values.
    const int flips = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] = static_cast<char>(random());
    JsonResult<JsonValue> value = parse_json(damaged);
    // Damage can still leave valid JSON, and such rounds are skipped.
    if (value) continue;
    const JsonPosition end = end_of(damaged);
    // A failure must never point past the end of the damaged text: its line may not exceed the
    // last line, and on the last line its column may not exceed that line's length.
    EXPECT_LE(value.error().line(), end.line) << damaged;
    if (value.error().line() == end.line) {
      EXPECT_LE(value.error().column(), end.column) << damaged;
    }
  }
}

TEST(JsonReader, ErrorForms) {
  const JsonError error("missing field `a\"b`\n", {2, 7});
  // debug escapes the message like a string literal. to_string puts the raw message first and then
  // appends the position.
  EXPECT_EQ(error.debug(), R"(Error("missing field `a\"b`\n", line: 2, column: 7))");
  EXPECT_EQ(error.to_string(), "missing field `a\"b`\n at line 2 column 7");
  EXPECT_EQ(parse_json("").error().debug(), R"(Error("EOF while parsing a value", line: 1, column: 0))");
}

}  // namespace
}  // namespace quorlin
