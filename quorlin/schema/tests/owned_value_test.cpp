// Document values: JSON conversion, object key order, documents in order,
// and the JSON form of pre-tokenized text.
#include "quorlin/schema/document/owned_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/common/json_reader.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/document/pre_tokenized_text.h"

namespace quorlin {
namespace {

OwnedValue from_json_text(std::string_view text) {
  const auto json = parse_json(text);
  EXPECT_TRUE(json.has_value()) << text;
  return OwnedValue::from_json(*json);
}

std::vector<std::string> keys_of(const OwnedValue& value) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : *value.as_object()) keys.push_back(key);
  return keys;
}

TEST(OwnedValue, FromJsonScalars) {
  struct Case {
    const char* json;
    OwnedValue value;
  };
  const std::vector<Case> cases = {
      {"null", OwnedValue::null()},
      {"true", OwnedValue::boolean(true)},
      {"5", OwnedValue::i64(5)},
      {"-5", OwnedValue::i64(-5)},
      {"9223372036854775807", OwnedValue::i64(9223372036854775807)},
      {"9223372036854775808", OwnedValue::u64(9223372036854775808u)},
      {"18446744073709551615", OwnedValue::u64(18446744073709551615u)},
      {"18446744073709551616", OwnedValue::f64(18446744073709551616.0)},
      {"1.0", OwnedValue::f64(1.0)},
      {"1e3", OwnedValue::f64(1000.0)},
      {R"("2024-05-06T07:08:09Z")", OwnedValue::date(*DateTime::parse_rfc3339("2024-05-06T07:08:09Z"))},
      {R"("2024-05-06 08:08:09+01:00")", OwnedValue::date(*DateTime::parse_rfc3339("2024-05-06T07:08:09Z"))},
      {R"("12 apples")", OwnedValue::str("12 apples")},
      {R"("T2024-05-06T07:08:09Z")", OwnedValue::str("T2024-05-06T07:08:09Z")},
      {R"("")", OwnedValue::str("")},
  };
  for (const Case& c : cases) EXPECT_EQ(from_json_text(c.json), c.value) << c.json;
  EXPECT_EQ(from_json_text("1e3").kind(), OwnedValue::Kind::F64);
}

TEST(OwnedValue, FromJsonContainers) {
  const OwnedValue value = from_json_text(R"({"b": [1, "x", null], "a": {"z": 1, "y": 2}, "b": false, "ab": 0})");
  EXPECT_EQ(keys_of(value), (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(value.as_object()->at("b"), OwnedValue::boolean(false));  // a repeated key keeps its last value
  EXPECT_EQ(keys_of(value.as_object()->at("a")), (std::vector<std::string>{"y", "z"}));

  const OwnedValue array = from_json_text(R"([3, "a", [true]])");
  ASSERT_EQ(array.kind(), OwnedValue::Kind::Array);
  EXPECT_EQ(*array.as_array(),
            (OwnedValue::Array{OwnedValue::i64(3), OwnedValue::str("a"),
                               OwnedValue::array({OwnedValue::boolean(true)})}));
}

TEST(OwnedValue, ObjectKeysInByteOrder) {
  OwnedValue::Object entries;
  for (const char* key : {"b", "\xc3\xa9", "B", "ab", "a", ""}) entries.insert_or_assign(key, OwnedValue::null());
  entries.insert_or_assign("b", OwnedValue::i64(1));
  const OwnedValue value = OwnedValue::object(std::move(entries));
  EXPECT_EQ(keys_of(value), (std::vector<std::string>{"", "B", "a", "ab", "b", "\xc3\xa9"}));
}

TEST(OwnedValue, AccessorsAnswerOnlyTheirKind) {
  const OwnedValue text = OwnedValue::str("x");
  EXPECT_EQ(text.kind(), OwnedValue::Kind::Str);
  ASSERT_NE(text.as_str(), nullptr);
  EXPECT_EQ(*text.as_str(), "x");
  EXPECT_FALSE(text.as_u64());
  EXPECT_EQ(OwnedValue::u64(3).as_str(), nullptr);
  EXPECT_FALSE(OwnedValue::u64(3).as_i64());
  EXPECT_EQ(kind_name(OwnedValue::Kind::PreTokStr), "PreTokStr");
  EXPECT_EQ(kind_name(OwnedValue::Kind::IpAddr), "IpAddr");
}

TEST(Document, KeepsValuesInOrderWithRepeats) {
  Document doc;
  doc.add_text(Field(0), "a.txt");
  doc.add_text(Field(1), "D:\\x\\a.txt");
  doc.add_value(Field(5), OwnedValue::str("Hi"));
  doc.add_text(Field(2), "D:\\x");
  doc.add_text(Field(2), "D:\\");
  doc.add_text(Field(0), "");
  std::vector<uint32_t> fields;
  std::vector<std::string> texts;
  for (const FieldValue& fv : doc) {
    fields.push_back(fv.field.field_id());
    texts.push_back(*fv.value.as_str());
  }
  EXPECT_EQ(fields, (std::vector<uint32_t>{0, 1, 5, 2, 2, 0}));
  EXPECT_EQ(texts, (std::vector<std::string>{"a.txt", "D:\\x\\a.txt", "Hi", "D:\\x", "D:\\", ""}));
}

constexpr const char* kHelloJson =
    R"({"text":"hello","tokens":[{"offset_from":0,"offset_to":5,"position":0,"text":"hello","position_length":1}]})";

TEST(PreTokenizedText, AcceptedFormsGiveTheCompactForm) {
  struct Case {
    const char* name;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"compact", kHelloJson},
      {"keys reordered",
       R"({"tokens":[{"position_length":1,"text":"hello","position":0,"offset_to":5,"offset_from":0}],"text":"hello"})"},
      {"extra keys",
       R"({"text":"hello","x":[1,{"y":2}],"tokens":[{"offset_from":0,"offset_to":5,"position":0,"text":"hello",)"
       R"("position_length":1,"extra":null}]})"},
      {"array forms", R"(["hello", [[0, 5, 0, "hello", 1]]])"},
      {"whitespace", " \t\r\n{ \"text\" : \"hello\", \"tokens\" : [[0,5,0,\"hello\",1]] } \n"},
  };
  for (const Case& c : cases) {
    const auto value = PreTokenizedText::from_json(c.json);
    ASSERT_TRUE(value.has_value()) << c.name;
    EXPECT_EQ(value->text(), "hello") << c.name;
    EXPECT_EQ(value->json(), kHelloJson) << c.name;
  }
  const auto empty = PreTokenizedText::from_json(R"({"text":"","tokens":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->json(), R"({"text":"","tokens":[]})");
}

TEST(PreTokenizedText, RefusedForms) {
  const std::vector<const char*> cases = {
      R"({"text":"a"})",
      R"({"tokens":[]})",
      R"({"text":"a","text":"a","tokens":[]})",
      R"({"text":"a","tokens":[],"tokens":[]})",
      R"({"text":1,"tokens":[]})",
      R"({"text":"a","tokens":{}})",
      R"(["a"])",
      R"(["a",[],1])",
      R"({"text":"a","tokens":[[0,1,-1,"a",1]]})",
      R"({"text":"a","tokens":[[0,1,1.5,"a",1]]})",
      R"({"text":"a","tokens":[[0,1,0,"a"]]})",
      R"({"text":"a","tokens":[[0,1,0,"a",1,2]]})",
      R"({"text":"a","tokens":[[0,1,0,2,1]]})",
      R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a"}]})",
      R"({"text":"a","tokens":[[0,18446744073709551616,0,"a",1]]})",
      R"({"text":"a","tokens":[]},)",
      R"({"text":"a","tokens":[]}x)",
      R"("a")",
      "",
  };
  for (const char* json : cases) EXPECT_FALSE(PreTokenizedText::from_json(json).has_value()) << json;
}

TEST(PreTokenizedText, EscapedTextsReadBackUnchanged) {
  const std::string text = "q\"b\\c\x01\n\xc3\xa9/";
  std::string json = R"({"text":"q\"b\\c\u0001\n)" "\xc3\xa9" R"(/","tokens":[[0,1,0,"q\"",1]]})";
  const auto value = PreTokenizedText::from_json(json);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text(), text);
  const auto again = PreTokenizedText::from_json(value->json());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *value);
}

}  // namespace
}  // namespace quorlin
