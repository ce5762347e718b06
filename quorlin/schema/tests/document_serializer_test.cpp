// The stored form of documents, byte for byte.
#include "quorlin/schema/document/document_serializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_test_support.h"
#include "quorlin/schema/document/document_encoding.h"
#include "quorlin/testing/app_schema.h"

namespace quorlin {
namespace {

using testing_support::hex;
using testing_support::to_hex;

// app_schema_for_test does not store fields 3 and 4, so they drop out of the bytes. Field 5 is
// added before field 2 to show that values keep insertion order.
Document chunk(std::string body) {
  Document doc;
  doc.add_text(Field(0), "a.txt");
  doc.add_text(Field(1), "D:\\x\\a.txt");
  doc.add_value(Field(5), OwnedValue::str(std::move(body)));
  doc.add_text(Field(2), "D:\\x");
  doc.add_value(Field(3), OwnedValue::str("1"));
  doc.add_value(Field(4), OwnedValue::str("123:456"));
  return doc;
}

std::string serialize_hex(const Schema& schema, const Document& doc) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(serialize_document(schema, doc, out).has_value());
  return to_hex(out);
}

std::string value_hex(const OwnedValue& value) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(serialize_document_value(value, out).has_value());
  return to_hex(out);
}

PreTokenizedText hello() {
  return *PreTokenizedText::from_json(R"(["hi", [[0, 2, 0, "hi", 1]]])");
}

TEST(DocumentSerializer, ChunkDocumentWorkedExample) {
  // Count 4 (84) comes first. Each field then has a four-byte little-endian id, the text code 00,
  // a VInt length with the stop bit set (85 is 5), and the UTF-8 bytes. In total 1 + 11 + 16 + 8 +
  // 10 = 46 bytes.
  const std::vector<uint8_t> expected = hex(
      "84"
      "00 00 00 00 / 00 / 85 / 61 2e 74 78 74"
      "01 00 00 00 / 00 / 8a / 44 3a 5c 78 5c 61 2e 74 78 74"
      "05 00 00 00 / 00 / 82 / 48 69"
      "02 00 00 00 / 00 / 84 / 44 3a 5c 78");
  ASSERT_EQ(expected.size(), 46u);
  const Schema schema = app_schema_for_test();
  EXPECT_EQ(serialize_hex(schema, chunk("Hi")), to_hex(expected));

  // Appends after what the buffer already holds (the store's block).
  std::vector<uint8_t> block = {0xAA};
  ASSERT_TRUE(serialize_document(schema, chunk("Hi"), block).has_value());
  EXPECT_EQ(block.size(), 47u);
  EXPECT_EQ(block[0], 0xAA);

  // A 300-byte body has the length bytes 2c 82.
  std::vector<uint8_t> long_body;
  ASSERT_TRUE(serialize_document(schema, chunk(std::string(300, 'b')), long_body).has_value());
  // 300 = 2 × 128 + 44, so the low seven bits go first as 2c without the stop bit, then 2 with the
  // stop bit as 82. Offset 32 is the body's type code, after 1 + 11 + 16 bytes and field 5's
  // four-byte id.
  EXPECT_EQ(to_hex(std::span(long_body).subspan(32, 3)), "00 2c 82");
}

TEST(DocumentSerializer, OnlyStoredFieldsAreWritten) {
  const Schema schema = app_schema_for_test();
  // An empty document is only its zero count.
  EXPECT_EQ(serialize_hex(schema, Document()), "80");
  Document unstored;
  unstored.add_text(Field(3), "1");
  unstored.add_text(Field(4), "2");
  // Field 99 is not in the schema, and it is skipped rather than rejected.
  unstored.add_text(Field(99), "not in the schema");
  EXPECT_EQ(serialize_hex(schema, unstored), "80");
}

TEST(DocumentSerializer, ValueBytes) {
  std::array<uint8_t, 16> octets;
  for (uint8_t i = 0; i < 16; ++i) octets[i] = i;
  OwnedValue::Object object;
  // The keys are inserted as b then a, but the bytes list a first, so objects are written in key
  // order. Their item count 84 counts keys and values separately.
  object.insert_or_assign("b", OwnedValue::null());
  object.insert_or_assign("a", OwnedValue::boolean(true));
  struct Case {
    const char* name;
    OwnedValue value;
    const char* bytes;
  };
  // Numbers are little-endian. f64 values have the sign bit flipped when non-negative and all bits
  // flipped when negative: 1.0 (0x3FF0…) becomes bf f0… read backwards. Dates are whole
  // microseconds truncated toward zero (±1500 ns gives ±1). Facets put 00 between steps, and the
  // address's sixteen octets are written in reverse.
  const std::vector<Case> cases = {
      {"null", OwnedValue::null(), "0b"},
      {"text", OwnedValue::str("ab"), "00 82 61 62"},
      {"empty text", OwnedValue::str(""), "00 80"},
      {"u64", OwnedValue::u64(0x0102030405060708), "01 08 07 06 05 04 03 02 01"},
      {"i64", OwnedValue::i64(-2), "02 fe ff ff ff ff ff ff ff"},
      {"f64 1", OwnedValue::f64(1.0), "06 00 00 00 00 00 00 f0 bf"},
      {"f64 -1", OwnedValue::f64(-1.0), "06 ff ff ff ff ff ff 0f 40"},
      {"f64 0", OwnedValue::f64(0.0), "06 00 00 00 00 00 00 00 80"},
      {"f64 -0", OwnedValue::f64(-0.0), "06 ff ff ff ff ff ff ff 7f"},
      {"date 1500ns", OwnedValue::date(DateTime::from_timestamp_nanos(1500)), "05 01 00 00 00 00 00 00 00"},
      {"date -1500ns", OwnedValue::date(DateTime::from_timestamp_nanos(-1500)), "05 ff ff ff ff ff ff ff ff"},
      {"facet", OwnedValue::facet(*Facet::from_text("/a/b")), "03 83 61 00 62"},
      {"bytes", OwnedValue::bytes({0, 255}), "04 82 00 ff"},
      {"ip", OwnedValue::ip_addr(Ipv6Addr(octets)), "0a 0f 0e 0d 0c 0b 0a 09 08 07 06 05 04 03 02 01 00"},
      {"true", OwnedValue::boolean(true), "09 01"},
      {"false", OwnedValue::boolean(false), "09 00"},
      {"array", OwnedValue::array({OwnedValue::u64(1), OwnedValue::null()}), "0c 82 01 01 00 00 00 00 00 00 00 0b"},
      {"empty array", OwnedValue::array({}), "0c 80"},
      {"object in key order", OwnedValue::object(object), "0d 84 00 81 61 09 01 00 81 62 0b"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_hex(c.value), to_hex(hex(c.bytes))) << c.name;

  // Pre-tokenized text as a value keeps its JSON form behind 07 00 and a length.
  const std::string json = hello().json();
  // 0x80 | size is a one-byte VInt, valid only while the JSON stays under 128 bytes.
  std::vector<uint8_t> expected = {7, 0, static_cast<uint8_t>(0x80 | json.size())};
  expected.insert(expected.end(), json.begin(), json.end());
  EXPECT_EQ(value_hex(OwnedValue::pre_tok_str(hello())), to_hex(expected));
}

TEST(DocumentSerializer, PreTokenizedTextDirectlyUnderAFieldKeepsOnlyItsText) {
  Document doc;
  doc.add_value(Field(5), OwnedValue::pre_tok_str(hello()));
  doc.add_value(Field(5), OwnedValue::array({OwnedValue::pre_tok_str(hello())}));
  // The value directly under the field becomes the plain text "hi" (00 82 68 69). The one inside
  // the array keeps its full pre-tokenized form.
  std::vector<uint8_t> expected = hex("82 / 05 00 00 00 / 00 82 68 69 / 05 00 00 00 / 0c 81");
  const std::vector<uint8_t> nested = hex(value_hex(OwnedValue::pre_tok_str(hello())));
  expected.insert(expected.end(), nested.begin(), nested.end());
  EXPECT_EQ(serialize_hex(app_schema_for_test(), doc), to_hex(expected));
}

OwnedValue nested_arrays(size_t depth) {
  OwnedValue value = OwnedValue::null();
  // Each step wraps the previous value, so depth counts the arrays around the inner null.
  for (size_t i = 0; i < depth; ++i) value = OwnedValue::array({std::move(value)});
  return value;
}

TEST(DocumentSerializer, RefusesTooDeepValuesAndLeavesTheBufferAlone) {
  std::vector<uint8_t> out;
  // Exactly kMaxStoredValueDepth levels are accepted.
  ASSERT_TRUE(serialize_document_value(nested_arrays(kMaxStoredValueDepth), out).has_value());

  Document doc;
  doc.add_text(Field(0), "kept out");
  doc.add_value(Field(5), nested_arrays(kMaxStoredValueDepth + 1));
  // Field 0 comes before the too-deep value, yet the failed call must leave the block exactly as
  // it was, with no partial document appended.
  std::vector<uint8_t> block = {1, 2, 3};
  const auto status = serialize_document(app_schema_for_test(), doc, block);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(status.error().message(), "value nesting is deeper than 256 levels");
  EXPECT_EQ(block, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(DocumentEncoding, StoredValueTypeNames) {
  const std::vector<std::string_view> names = {"Null",  "String", "U64",    "I64",  "F64",       "DateTime", "Facet",
                                               "Bytes", "IpAddr", "Bool",   "PreTokStr", "Array", "Object",   "JSONObject"};
  for (size_t i = 0; i < names.size(); ++i) {
    // The names follow the enum's values 0 to 13 in order.
    EXPECT_EQ(stored_value_type_name(static_cast<StoredValueType>(i)), names[i]);
  }
}

}  // namespace
}  // namespace quorlin
