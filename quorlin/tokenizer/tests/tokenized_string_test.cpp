// Pre-tokenized text: its JSON form both ways and the stream over its
// tokens.
#include "quorlin/tokenizer/tokenized_string.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/schema/document/pre_tokenized_text.h"
#include "token_test_support.h"

namespace quorlin {
namespace {

// position_length defaults to 1, the value the analyzers' own tokens carry.
Token make_token(uint64_t from, uint64_t to, uint64_t position, std::string text, uint64_t length = 1) {
  Token token;
  token.offset_from = from;
  token.offset_to = to;
  token.position = position;
  token.text = std::move(text);
  token.position_length = length;
  return token;
}

// The writer emits no whitespace and a fixed key order: text then tokens, and within each token
// offset_from, offset_to, position, text, position_length. Values are written as given, so
// position 7 and length 2 come out unchanged.
TEST(PreTokenizedJson, WritesTheCompactForm) {
  EXPECT_EQ(*write_pre_tokenized_json({"hello", {make_token(0, 5, 0, "hello")}}),
            R"({"text":"hello","tokens":[{"offset_from":0,"offset_to":5,"position":0,"text":"hello","position_length":1}]})");
  EXPECT_EQ(*write_pre_tokenized_json({"", {}}), R"({"text":"","tokens":[]})");
  EXPECT_EQ(*write_pre_tokenized_json({"a b", {make_token(0, 1, 0, "a"), make_token(2, 3, 7, "B", 2)}}),
            R"({"text":"a b","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1},)"
            R"({"offset_from":2,"offset_to":3,"position":7,"text":"B","position_length":2}]})");

  // append_pre_tokenized_json adds to the end of what `out` already holds instead of replacing it.
  std::string out = "prefix";
  ASSERT_TRUE(append_pre_tokenized_json(out, {"x", {}}));
  EXPECT_EQ(out, R"(prefix{"text":"x","tokens":[]})");
}

TEST(PreTokenizedJson, RoundTripsAwkwardTexts) {
  // Texts that need escaping (quote, backslash, tab, newline, other control characters), non-ASCII
  // characters including a four-byte emoji, and UINT64_MAX in every number field.
  const std::vector<PreTokenizedString> values = {
      {"", {}},
      {"quote \" backslash \\ slash / tab \t nl \n nul \0 bell \x07 del \x7f",
       {make_token(0, 5, 0, "\"\\\x01\x1f"), make_token(6, 9, 1, "caf\u00E9 \U0001F600")}},
      {"max", {make_token(UINT64_MAX, UINT64_MAX, UINT64_MAX, "m", UINT64_MAX)}},
  };
  for (const PreTokenizedString& value : values) {
    // Writing and then parsing must give back a value equal to the original.
    IoResult<std::string> json = write_pre_tokenized_json(value);
    ASSERT_TRUE(json);
    JsonResult<PreTokenizedString> back = parse_pre_tokenized_json(*json);
    ASSERT_TRUE(back) << *json << " " << back.error().to_string();
    EXPECT_EQ(*back, value) << *json;
  }
}

// Unreadable JSON would lose the whole stored document when read back; the
// writer refuses it instead.
TEST(PreTokenizedJson, IllFormedUtf8IsNotWritten) {
  for (const PreTokenizedString& value : {PreTokenizedString{"bad \xFF", {}},
                                          PreTokenizedString{"ok", {make_token(0, 2, 0, "\xC3")}}}) {
    std::string out = "kept";
    // A stray 0xFF in the text, or a token text that is a lone lead byte, makes the write fail
    // with IoErrorKind::Other and kPreTokenizedDumpFailure; `out` must still hold exactly "kept",
    // so no partial JSON is appended.
    IoResult<void> status = append_pre_tokenized_json(out, value);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(status.error().message(), kPreTokenizedDumpFailure);
    EXPECT_EQ(out, "kept");
  }
}

TEST(PreTokenizedJson, AcceptedForms) {
  const PreTokenizedString expected{"ab", {make_token(0, 2, 0, "ab", 1)}};
  const char* kToken = R"({"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1})";
  struct Case {
    const char* name;
    std::string json;
  };
  // Object keys may come in any order at both levels, unknown keys with any nested value are
  // skipped, the positional array form ["text",[[from,to,position,text,length]]] is accepted, and
  // JSON whitespace around the value is allowed.
  const std::vector<Case> cases = {
      {"keys in order", std::string(R"({"text":"ab","tokens":[)") + kToken + "]}"},
      {"keys reversed", std::string(R"({"tokens":[)") + kToken + R"(],"text":"ab"})"},
      {"extra keys skipped", std::string(R"({"x":[1,{"y":null}],"text":"ab","tokens":[)") + kToken + R"(],"z":1})"},
      {"token keys shuffled, extra key",
       R"({"text":"ab","tokens":[{"position_length":1,"text":"ab","extra":"?","position":0,"offset_to":2,"offset_from":0}]})"},
      {"array forms", R"(["ab",[[0,2,0,"ab",1]]])"},
      {"surrounding whitespace", std::string(" \t\r\n{\"text\":\"ab\",\"tokens\":[") + kToken + "]} \n\t\r"},
  };
  for (const Case& c : cases) {
    JsonResult<PreTokenizedString> value = parse_pre_tokenized_json(c.json);
    ASSERT_TRUE(value) << c.name << ": " << value.error().to_string();
    EXPECT_EQ(*value, expected) << c.name;
  }
  // An empty tokens array is valid and gives a value with no tokens.
  JsonResult<PreTokenizedString> empty = parse_pre_tokenized_json(R"({"text":"t","tokens":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tokens.empty());
}

TEST(PreTokenizedJson, RejectedForms) {
  struct Case {
    const char* name;
    std::string json;
    std::string message;
  };
  const std::string token = R"({"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1})";
  // The messages are fixed word for word: missing and duplicate fields named in backticks,
  // positional arrays too short ("expected struct ... with N elements") or too long ("expected N
  // elements in sequence"), numbers that are negative, fractional or above 2^64-1 (the last
  // reported as a floating point value), wrong types, anything after the value, and empty input.
  const std::vector<Case> cases = {
      {"missing tokens", R"({"text":"ab"})", "missing field `tokens`"},
      {"missing text", R"({"tokens":[]})", "missing field `text`"},
      {"text twice", R"({"text":"a","text":"b","tokens":[]})", "duplicate field `text`"},
      {"token key twice", R"({"text":"a","tokens":[{"position":0,"position":1}]})", "duplicate field `position`"},
      {"token key missing", R"({"text":"a","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab"}]})",
       "missing field `position_length`"},
      {"array form too short", R"(["ab"])", "invalid length 1, expected struct PreTokenizedString with 2 elements"},
      {"array form too long", R"(["ab",[],1])", "invalid length 3, expected 2 elements in sequence"},
      {"token array too short", R"(["ab",[[0,2,0,"ab"]]])", "invalid length 4, expected struct Token with 5 elements"},
      {"token array too long", R"(["ab",[[0,2,0,"ab",1,1]]])", "invalid length 6, expected 5 elements in sequence"},
      {"negative position", R"(["ab",[[0,2,-1,"ab",1]]])", "invalid value: integer `-1`, expected u64"},
      {"fractional position", R"(["ab",[[0,2,1.5,"ab",1]]])", "invalid type: floating point `1.5`, expected u64"},
      {"number too large", R"(["ab",[[0,18446744073709551616,0,"ab",1]]])",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"text not a string", R"({"text":1,"tokens":[]})", "invalid type: integer `1`, expected a string"},
      {"tokens not an array", R"({"text":"a","tokens":{}})", "invalid type: map, expected a sequence"},
      {"not a record", R"("ab")", "invalid type: string \"ab\", expected struct PreTokenizedString"},
      {"token not a record", R"(["ab",[7]])", "invalid type: integer `7`, expected struct Token"},
      {"trailing comma", R"({"text":"a","tokens":[]},)", "trailing characters"},
      {"trailing text", R"({"text":"a","tokens":[]} x)", "trailing characters"},
      {"empty text", "", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    JsonResult<PreTokenizedString> value = parse_pre_tokenized_json(c.json);
    // ASSERT stops the case before error() is read on a value that parsed.
    ASSERT_FALSE(value) << c.name;
    EXPECT_EQ(value.error().message(), c.message) << c.name;
  }
}

// A document value is built by the schema's reader and indexed through this
// one (the segment writer stops the thread if its JSON form does not read
// back), so the two must accept exactly the same texts and agree on them.
TEST(PreTokenizedJson, AgreesWithTheDocumentValueReader) {
  const std::string token = R"({"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1})";
  // Besides valid texts, the list holds edge numbers (-0, 0.0, 1e2, 2^64-1, 2^64, 2^63, a leading
  // zero), a lone surrogate escape, and duplicate, missing, extra and trailing forms. The test
  // does not fix which of these are accepted, only that both readers answer alike.
  std::vector<std::string> texts = {
      R"({"text":"ab","tokens":[)" + token + "]}",
      R"({"tokens":[)" + token + R"(],"x":{"y":[null]},"text":"ab"})",
      R"(["a\"b\u00e9\n",[[0,2,0,"\ud83d\ude00",1],[3,4,1,"",0]]])",
      R"({"text":"t","tokens":[]})",
      R"({"text":"t","tokens":[[0,0,0,"x",-0]]})",
      R"({"text":"t","tokens":[[0,0,0,"x",0.0]]})",
      R"({"text":"t","tokens":[[0,0,0,"x",1e2]]})",
      R"({"text":"t","tokens":[[0,0,0,"x",18446744073709551615]]})",
      R"({"text":"t","tokens":[[0,0,0,"x",18446744073709551616]]})",
      R"({"text":"t","tokens":[[0,0,0,"x",9223372036854775808]]})",
      R"({"text":"t","tokens":[[0,0,0,"x",01]]})",
      R"({"text":"t","tokens":[{"offset_from":0,"offset_to":0,"position":0,"text":"x"}]})",
      R"({"text":"t","text":"u","tokens":[]})",
      R"({"text":"t"})",
      R"(["t"])",
      R"(["t",[],[]])",
      R"({"text":"t","tokens":[]} )",
      R"({"text":"t","tokens":[]},)",
      R"({"text":"\ud800","tokens":[]})",
      " ",
  };
  // Single-byte changes of the valid forms reach the corners of both readers.
  std::mt19937 rng(3108);
  // Each of the first three texts, all valid, gets 400 copies with one byte replaced by a
  // character from this alphabet, producing near-valid JSON; the fixed seed makes the copies
  // reproducible.
  const std::string alphabet = "{}[],:\"\\ -0123456789.eatxnul";
  for (size_t base = 0; base < 3; ++base) {
    for (int i = 0; i < 400; ++i) {
      std::string changed = texts[base];
      changed[rng() % changed.size()] = alphabet[rng() % alphabet.size()];
      texts.push_back(std::move(changed));
    }
  }
  size_t accepted = 0;
  for (const std::string& text : texts) {
    const std::optional<PreTokenizedText> value = PreTokenizedText::from_json(text);
    const JsonResult<PreTokenizedString> parsed = parse_pre_tokenized_json(text);
    // Both readers must accept or reject together. For an accepted text they must agree on the
    // text, the document value's json() must parse back to the same value, and writing the parsed
    // value must reproduce that json() byte for byte.
    ASSERT_EQ(value.has_value(), parsed.has_value()) << text;
    if (!value) continue;
    ++accepted;
    EXPECT_EQ(value->text(), parsed->text) << text;
    const JsonResult<PreTokenizedString> again = parse_pre_tokenized_json(value->json());
    ASSERT_TRUE(again.has_value()) << value->json();
    EXPECT_EQ(*again, *parsed) << text;
    const IoResult<std::string> written = write_pre_tokenized_json(*parsed);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, value->json()) << text;
  }
  // Guards against both readers rejecting nearly everything, which would pass the agreement checks
  // without testing anything.
  EXPECT_GT(accepted, 10u);
}

TEST(PreTokenizedStream, GivesTheStoredTokensUnchanged) {
  // The stored positions, lengths and texts ("X" at position 4 with length 3) must come back
  // exactly, with no renumbering and no lower-casing.
  const PreTokenizedString value{"x y", {make_token(0, 1, 4, "X", 3), make_token(2, 3, 9, "why")}};
  PreTokenizedStream stream(value);
  ASSERT_TRUE(stream.advance());
  EXPECT_EQ(stream.token(), value.tokens[0]);
  // The edit changes only the stream's current token; the second stream over `value` below still
  // yields the original tokens.
  stream.token_mut().text = "changed";
  EXPECT_EQ(stream.token().text, "changed");
  Token* second = stream.next();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, value.tokens[1]);
  EXPECT_EQ(stream.next(), nullptr);
  EXPECT_FALSE(stream.advance());

  PreTokenizedStream whole(value);
  std::vector<Token> seen;
  whole.process([&](const Token& token) { seen.push_back(token); });
  EXPECT_EQ(seen, value.tokens);
}

TEST(PreTokenizedStream, TokenOutsideTheListPanics) {
  PreTokenizedStream stream(PreTokenizedString{"a", {make_token(0, 1, 0, "a")}});
  // token() before the first advance panics with a message naming advance(), and token_mut does
  // the same.
  try {
    (void)stream.token();
    FAIL() << "no panic before the first advance";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "TokenStream not initialized. You should call advance() at least once.");
  }
  EXPECT_THROW((void)stream.token_mut(), Panic);
  ASSERT_TRUE(stream.advance());
  EXPECT_EQ(stream.token().text, "a");
  EXPECT_FALSE(stream.advance());
  // A second advance past the end must not move further: token() still reports index 1 for a list
  // of length 1.
  EXPECT_FALSE(stream.advance());
  try {
    (void)stream.token();
    FAIL() << "no panic past the end";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "index out of bounds: the len is 1 but the index is 1");
  }

  // A default-constructed value has no tokens, so advance fails at once and token() panics.
  PreTokenizedStream empty(PreTokenizedString{});
  EXPECT_FALSE(empty.advance());
  EXPECT_THROW((void)empty.token(), Panic);
}

}  // namespace
}  // namespace quorlin
