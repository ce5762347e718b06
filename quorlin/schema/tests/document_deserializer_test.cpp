// Reading stored documents back: round trips, the error table, and damaged
// bytes (truncated, overwritten, hostile counts) that must fail cleanly.
#include "quorlin/schema/document/document_deserializer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "byte_test_support.h"
#include "quorlin/schema/document/document_serializer.h"

namespace quorlin {
namespace {

using testing_support::hex;
using testing_support::to_hex;

// Builds a schema of `fields` stored text fields named f0, f1, and so on, so that every field id
// below `fields` is kept by the serializer. encode uses 5 to cover fields 0 to 4 of every_kind.
Schema stored_text_schema(size_t fields) {
  SchemaBuilder builder;
  for (size_t i = 0; i < fields; ++i) builder.add_text_field(fmt::format("f{}", i), TextOptions{}.with_stored());
  return std::move(builder).build();
}

PreTokenizedText pre_tokenized() {
  // The JSON text holds an escaped quote, so the stored form and the re-parsed form must keep
  // escapes intact.
  return *PreTokenizedText::from_json(R"({"text":"a \"b\"","tokens":[[0,1,0,"a",1],[2,5,1,"\"b\"",1]]})");
}

// One value of every kind, directly under a field and nested.
Document every_kind() {
  // Octets 0xF0 to 0xFF make any byte-order mix-up in the address show in the round trip.
  std::array<uint8_t, 16> octets;
  for (uint8_t i = 0; i < 16; ++i) octets[i] = static_cast<uint8_t>(0xF0 + i);
  // The leaves are extremes that catch lossy encodings: the largest u64, the smallest i64, -0.0,
  // and a date of -1,234,567,000 ns. That date is a whole number of microseconds, so the stored
  // microsecond form keeps it exactly.
  const std::vector<OwnedValue> leaves = {
      OwnedValue::null(),
      OwnedValue::str("t\xc3\xa9xt"),
      OwnedValue::u64(18446744073709551615u),
      OwnedValue::i64(-9223372036854775807 - 1),
      OwnedValue::f64(-0.0),
      OwnedValue::boolean(true),
      OwnedValue::date(DateTime::from_timestamp_nanos(-1'234'567'000)),
      OwnedValue::facet(*Facet::from_text("/a/b\\/c")),
      OwnedValue::bytes({0, 1, 254, 255}),
      OwnedValue::ip_addr(Ipv6Addr(octets)),
  };
  OwnedValue::Object object;
  object.insert_or_assign("z", OwnedValue::pre_tok_str(pre_tokenized()));
  object.insert_or_assign("a", OwnedValue::array(leaves));
  // An empty key with an empty object as its value checks that zero-length texts and zero counts
  // round-trip.
  object.insert_or_assign("", OwnedValue::object({}));

  Document doc;
  uint32_t field = 0;
  // The ten leaves go round-robin to fields 0, 1 and 2 (4, 3 and 3 values). One field therefore
  // carries several values, and the order of fields is interleaved.
  for (const OwnedValue& leaf : leaves) doc.add_value(Field(field++ % 3), leaf);
  doc.add_value(Field(3), OwnedValue::array({OwnedValue::pre_tok_str(pre_tokenized()), OwnedValue::array({})}));
  doc.add_value(Field(4), OwnedValue::object(std::move(object)));
  return doc;
}

std::vector<uint8_t> encode(const Document& doc) {
  std::vector<uint8_t> out;
  // All five fields are stored, so every value of every_kind reaches the bytes. A failed
  // serialization is reported, but whatever was written is still returned.
  EXPECT_TRUE(serialize_document(stored_text_schema(5), doc, out).has_value());
  return out;
}

TEST(DocumentDeserializer, RoundTripsEveryKind) {
  const Document doc = every_kind();
  const std::vector<uint8_t> bytes = encode(doc);
  const auto back = deserialize_document(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, doc);
  // -0.0 keeps its sign.
  EXPECT_TRUE(std::signbit(*back->field_values()[4].value.as_f64()));
}

TEST(DocumentDeserializer, LossyKinds) {
  Document doc;
  // -1500 ns and 1500 ns come back as -1000 and 1000, because dates are stored in whole
  // microseconds truncated toward zero rather than floored.
  doc.add_value(Field(0), OwnedValue::date(DateTime::from_timestamp_nanos(-1500)));
  doc.add_value(Field(0), OwnedValue::date(DateTime::from_timestamp_nanos(1500)));
  doc.add_value(Field(1), OwnedValue::pre_tok_str(pre_tokenized()));
  const auto back = deserialize_document(encode(doc));
  ASSERT_TRUE(back.has_value());
  Document expected;
  expected.add_value(Field(0), OwnedValue::date(DateTime::from_timestamp_nanos(-1000)));
  expected.add_value(Field(0), OwnedValue::date(DateTime::from_timestamp_nanos(1000)));
  expected.add_value(Field(1), OwnedValue::str("a \"b\""));  // a top-level pre-tokenized text loses its tokens
  EXPECT_EQ(*back, expected);
}

TEST(DocumentDeserializer, StoredOrderAndSpareBytes) {
  // One object stored with the keys b, a, b: read back as a, b with the later b.
  const auto object = deserialize_document(hex("81 07 00 00 00 0d 86 00 81 62 01 01 00 00 00 00 00 00 00 "
                                               "00 81 61 0b 00 81 62 09 00 ff ff"));
  // Decoding succeeds even though two ff bytes follow the only field, so bytes past the announced
  // fields are not checked. The item count 86 is 6 because keys and values are counted separately.
  ASSERT_TRUE(object.has_value()) << object.error().to_string();
  // Keys come back sorted, and a repeated key takes its last value. The expected map is built with
  // insert_or_assign so that it follows the same rule.
  OwnedValue::Object entries;
  entries.insert_or_assign("a", OwnedValue::null());
  entries.insert_or_assign("b", OwnedValue::boolean(false));
  ASSERT_EQ(object->len(), 1u);
  EXPECT_EQ(object->field_values()[0].field, Field(7));
  EXPECT_EQ(object->field_values()[0].value, OwnedValue::object(entries));
}

TEST(DocumentDeserializer, LegacyJsonObjects) {
  // A JSON object with no length, then the next field right after its closing brace.
  std::vector<uint8_t> bytes = hex("82 01 00 00 00 08");
  const std::string json =
      R"( {"b": "}\"{", "a": [1, "2024-01-02T03:04:05.123456789Z", {"c": null}], "d": "9999-12-31T23:00:00-23:00"})";
  bytes.insert(bytes.end(), json.begin(), json.end());
  // Field 2 as the text "x" (code 00, length 81, one byte), read from the byte right after the
  // closing brace.
  const std::vector<uint8_t> next = hex("02 00 00 00 00 81 78");
  bytes.insert(bytes.end(), next.begin(), next.end());

  const auto doc = deserialize_document(bytes);
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  ASSERT_EQ(doc->len(), 2u);
  OwnedValue::Object inner;
  inner.insert_or_assign("c", OwnedValue::null());
  OwnedValue::Object expected;
  expected.insert_or_assign("b", OwnedValue::str("}\"{"));
  // A date-time beyond the representable range stays a text.
  expected.insert_or_assign("d", OwnedValue::str("9999-12-31T23:00:00-23:00"));
  // The integer 1 becomes an i64, and a valid RFC 3339 text becomes a date truncated to
  // microseconds.
  expected.insert_or_assign(
      "a", OwnedValue::array({OwnedValue::i64(1),
                              // dates pass through the stored form: microseconds only
                              OwnedValue::date(*DateTime::parse_rfc3339("2024-01-02T03:04:05.123456Z")),
                              OwnedValue::object(inner)}));
  EXPECT_EQ(doc->field_values()[0].value, OwnedValue::object(expected));
  EXPECT_EQ(doc->field_values()[1], (FieldValue{Field(2), OwnedValue::str("x")}));
}

// Each case gives damaged bytes, the expected error kind, the I/O error kind when the error
// carries one, and the exact message.
TEST(DocumentDeserializer, ErrorTable) {
  struct Case {
    const char* name;
    std::string bytes;
    DeserializeError::Kind kind;
    std::optional<IoErrorKind> io_kind;
    std::string text;
  };
  const std::string eof = "The value could not be read: failed to fill whole buffer";
  // A VInt cut short reports its own message with InvalidData, while a cut fixed-width read
  // reports UnexpectedEof.
  const std::string vint_end = "The value could not be read: Reach end of buffer while reading VInt";
  // In "count cut", 01 lacks the stop bit 0x80, so the VInt runs off the end. Codes 0e and ff have
  // no type, and after the extended code 07 only 00 is known. "odd object count" holds one item, a
  // key with no value. "array count past the data" announces a huge count followed by a single
  // null.
  const std::vector<Case> cases = {
      {"empty", "", DeserializeError::Kind::UnreadableValue, IoErrorKind::InvalidData, vint_end},
      {"count cut", "01", DeserializeError::Kind::UnreadableValue, IoErrorKind::InvalidData, vint_end},
      {"field id cut", "81 01 00 00", DeserializeError::Kind::UnreadableValue, IoErrorKind::UnexpectedEof, eof},
      {"no code", "81 01 00 00 00", DeserializeError::Kind::UnreadableValue, IoErrorKind::UnexpectedEof, eof},
      {"number cut", "81 01 00 00 00 01 01 02 03 04 05 06 07", DeserializeError::Kind::UnreadableValue,
       IoErrorKind::UnexpectedEof, eof},
      {"ip cut", "81 01 00 00 00 0a 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
       DeserializeError::Kind::UnreadableValue, IoErrorKind::UnexpectedEof, eof},
      {"code 14", "81 01 00 00 00 0e", DeserializeError::Kind::UnreadableValue, IoErrorKind::InvalidData,
       "The value could not be read: No field type is associated with code 14"},
      {"code 255", "81 01 00 00 00 ff", DeserializeError::Kind::UnreadableValue, IoErrorKind::InvalidData,
       "The value could not be read: No field type is associated with code 255"},
      {"extended 1", "81 01 00 00 00 07 01", DeserializeError::Kind::UnreadableValue, IoErrorKind::InvalidData,
       "The value could not be read: No extended field type is associated with code 1"},
      {"lone extended", "81 01 00 00 00 07", DeserializeError::Kind::UnreadableValue, IoErrorKind::UnexpectedEof,
       eof},
      {"bool 2", "81 01 00 00 00 09 02", DeserializeError::Kind::UnreadableValue, IoErrorKind::InvalidData,
       "The value could not be read: invalid bool value on deserialization, data corrupted"},
      {"text not utf-8", "81 01 00 00 00 00 82 c3 28", DeserializeError::Kind::UnreadableValue,
       IoErrorKind::InvalidData, "The value could not be read: stream did not contain valid UTF-8"},
      {"facet not utf-8", "81 01 00 00 00 03 81 ff", DeserializeError::Kind::UnreadableValue,
       IoErrorKind::InvalidData, "The value could not be read: stream did not contain valid UTF-8"},
      // A text that claims more bytes than remain is damaged, like bytes.
      {"text past the end", "81 01 00 00 00 00 85 61 62", DeserializeError::Kind::UnreadableValue,
       IoErrorKind::UnexpectedEof, eof},
      {"bytes past the end", "81 01 00 00 00 04 85 61 62", DeserializeError::Kind::UnreadableValue,
       IoErrorKind::UnexpectedEof, eof},
      {"text length cut", "81 01 00 00 00 00 01", DeserializeError::Kind::UnreadableValue, IoErrorKind::InvalidData,
       vint_end},
      {"key not a text", "81 01 00 00 00 0d 82 01 01 00 00 00 00 00 00 00 0b", DeserializeError::Kind::TypeMismatch,
       std::nullopt, "Type Mismatch: Expected String but found U64"},
      {"odd object count", "81 01 00 00 00 0d 81 00 81 61", DeserializeError::Kind::UnreadableValue,
       IoErrorKind::InvalidData, "The value could not be read: object entry count 1 is odd"},
      {"pre-tokenized not json", "81 01 00 00 00 0c 81 07 00 82 7b 7d", DeserializeError::Kind::UnreadableValue,
       IoErrorKind::Other, "The value could not be read: Failed to parse string data as PreTokenizedString."},
      {"legacy json bad", "81 01 00 00 00 08 7b 22 61 22 3a 7d", DeserializeError::Kind::Message, std::nullopt,
       "expected value at line 1 column 6"},
      {"legacy json cut", "81 01 00 00 00 08 20 7b 22 61 22 3a 31", DeserializeError::Kind::Message, std::nullopt,
       "EOF while parsing an object at line 1 column 7"},
      {"legacy json not an object", "81 01 00 00 00 08 5b 31 5d", DeserializeError::Kind::Message, std::nullopt,
       "invalid type: sequence, expected a map at line 1 column 3"},
      {"array count past the data", "81 01 00 00 00 0c 7f 7f 7f 7f 7f 7f 7f 7f 81 0b",
       DeserializeError::Kind::UnreadableValue, IoErrorKind::UnexpectedEof, eof},
  };
  // io_kind is checked only for cases that set it. TypeMismatch and Message errors carry no I/O
  // error.
  for (const Case& c : cases) {
    const auto result = deserialize_document(hex(c.bytes));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_EQ(result.error().to_string(), c.text) << c.name;
    if (c.io_kind) {
      ASSERT_TRUE(result.error().io_error.has_value()) << c.name;
      EXPECT_EQ(result.error().io_error->kind(), *c.io_kind) << c.name;
    }
  }
}

TEST(DocumentDeserializer, ReadsSingleItems) {
  // hex skips spaces and slashes, which only mark parts. 07 00 is the two-byte pre-tokenized type
  // code, 83 61 62 63 is a three-byte text, and ee is a byte left unread.
  std::vector<uint8_t> bytes = hex("07 00 / 83 61 62 63 / ee");
  std::span<const uint8_t> cursor(bytes);
  EXPECT_EQ(read_value_type(cursor), StoredValueType::PreTokStr);
  EXPECT_EQ(read_stored_text(cursor), "abc");
  // Each reader advances the span past what it consumed, leaving only the last byte.
  EXPECT_EQ(cursor.size(), 1u);

  std::vector<uint8_t> number = hex("08 07 06 05 04 03 02 01");
  std::span<const uint8_t> number_cursor(number);
  // With the type given, the reader takes no code byte and reads the eight bytes little-endian.
  EXPECT_EQ(deserialize_document_value(number_cursor, StoredValueType::U64), OwnedValue::u64(0x0102030405060708));
  EXPECT_TRUE(number_cursor.empty());
}

TEST(DocumentDeserializer, EngineErrorText) {
  // A u64 with only two of its eight bytes. EngineError puts "Deserialize error: " in front of the
  // deserialize message.
  const auto result = deserialize_document(hex("81 01 00 00 00 01 01 02"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(EngineError(result.error()).to_string(),
            "Deserialize error: The value could not be read: failed to fill whole buffer");
}

TEST(DocumentDeserializer, EveryTruncationFails) {
  const std::vector<uint8_t> bytes = encode(every_kind());
  // Every proper prefix must fail, from the empty input up to one byte short.
  for (size_t len = 0; len < bytes.size(); ++len) {
    // A copy of exactly `len` bytes, so that the sanitizer sees any read past it.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_FALSE(deserialize_document(cut).has_value()) << "length " << len;
  }
}

TEST(DocumentDeserializer, OverwrittenBytesNeverCrash) {
  const std::vector<uint8_t> bytes = encode(every_kind());
  // A fixed seed makes failures reproducible. Each round overwrites 1 to 4 random positions with
  // random bytes, and the same position may be hit twice.
  std::mt19937 rng(46);
  size_t decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> damaged = bytes;
    const int changes = 1 + round % 4;
    for (int i = 0; i < changes; ++i) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    decoded += deserialize_document(damaged).has_value() ? 1 : 0;
  }
  // Some damaged inputs may still decode as other values. The test only requires that not all 3000
  // do and that, under the sanitizers, none reads out of bounds or crashes.
  EXPECT_LT(decoded, 3000u);
}

TEST(DocumentDeserializer, HostileCountsAndNesting) {
  // Counts that claim far more than the bytes hold fail without reserving for them.
  for (const char* bytes : {"7f 7f 7f 7f 7f 7f 7f 7f 7f 81 01 00 00 00 0b",
                            "81 01 00 00 00 04 7f 7f 7f 7f 7f 7f 7f 7f 7f 81 00",
                            "81 01 00 00 00 00 7f 7f 7f 7f 7f 7f 7f 7f 7f 81 61",
                            "81 01 00 00 00 0d 7e 7f 7f 7f 7f 7f 7f 7f 7f 81 00 80 0b"}) {
    const auto result = deserialize_document(hex(bytes));
    ASSERT_FALSE(result.has_value()) << bytes;
    EXPECT_EQ(result.error().to_string(), "The value could not be read: failed to fill whole buffer") << bytes;
  }

  // Arrays nested one level deeper than the writer writes stop with an error, not a stack overflow.
  const auto nested = [](size_t depth) {
    // Field 0 followed by `depth` one-element arrays (0c 81) around a null (0b).
    std::vector<uint8_t> bytes = hex("81 00 00 00 00");
    for (size_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0x0c, 0x81});
    bytes.push_back(0x0b);
    return bytes;
  };
  // Exactly kMaxStoredValueDepth nested arrays decode. One more, or a million, fail with the depth
  // message instead of recursing without bound.
  EXPECT_TRUE(deserialize_document(nested(kMaxStoredValueDepth)).has_value());
  for (const size_t depth : {kMaxStoredValueDepth + 1, size_t{1'000'000}}) {
    const auto result = deserialize_document(nested(depth));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "The value could not be read: value nesting is deeper than 256 levels");
    // An empty selection still walks every value to step over it, and must apply the same depth
    // limit with the same message.
    const auto stepped_over = deserialize_document_fields(nested(depth), {});
    ASSERT_FALSE(stepped_over.has_value());
    EXPECT_EQ(stepped_over.error().to_string(), result.error().to_string());
  }
}

// The selective decode against the whole decode. Fixtures: one value of
// every kind, an application chunk (long body, repeated root), an old-form
// JSON object between two fields, and the empty document.
std::vector<std::vector<uint8_t>> selective_fixtures() {
  // Field 5's 300-byte body needs a two-byte length, and field 2 appears twice. Selection must
  // therefore skip long payloads and keep repeated values.
  Document chunk;
  chunk.add_text(Field(0), "a.txt");
  chunk.add_text(Field(1), "D:\\x\\a.txt");
  chunk.add_text(Field(5), std::string(300, 'b'));
  chunk.add_text(Field(2), "D:\\x");
  chunk.add_text(Field(2), "D:\\");
  std::vector<uint8_t> chunk_bytes;
  EXPECT_TRUE(serialize_document(stored_text_schema(6), chunk, chunk_bytes).has_value());
  // Count 3: field 1 as the text "a", then field 2 in the old JSON form, whose end is found only
  // by parsing.
  std::vector<uint8_t> legacy = hex("83 01 00 00 00 00 81 61 / 02 00 00 00 08");
  const std::string json = R"({"b": [1, {"c": "x"}], "a": null})";
  legacy.insert(legacy.end(), json.begin(), json.end());
  // Field 1 again, as bool true, so field 1 appears both before and after the JSON value.
  const std::vector<uint8_t> tail = hex("01 00 00 00 09 01");
  legacy.insert(legacy.end(), tail.begin(), tail.end());
  // "80" is a document with zero fields.
  return {encode(every_kind()), chunk_bytes, legacy, hex("80")};
}

// `doc`'s values of `fields`, in order.
Document only_fields(const Document& doc, std::span<const Field> fields) {
  Document kept;
  for (const FieldValue& value : doc) {
    // Keeps document order and every repeat of a selected field. An empty selection keeps nothing.
    if (std::ranges::find(fields, value.field) != fields.end()) kept.add_value(value.field, value.value);
  }
  return kept;
}

// The documents' stored forms: equal values, damaged NaNs included.
std::string stored_form(const Document& doc) {
  std::vector<uint8_t> bytes;
  for (const FieldValue& value : doc) {
    // One byte per field id is enough for the ids under 256 used here. Comparing bytes rather than
    // values makes a NaN from damaged f64 bytes match itself.
    bytes.push_back(static_cast<uint8_t>(value.field.field_id()));
    EXPECT_TRUE(serialize_document_value(value.value, bytes).has_value());
  }
  return to_hex(bytes);
}

TEST(DocumentDeserializer, FieldsGiveTheWholeDecodesValuesOfThoseFields) {
  // Covers the empty selection, each field alone, two fields out of order, all six fields, and
  // field 9, which no fixture holds.
  const std::vector<std::vector<Field>> selections = {
      {}, {Field(0)}, {Field(1)}, {Field(2)}, {Field(3)}, {Field(4)}, {Field(5)},
      {Field(4), Field(0)}, {Field(0), Field(1), Field(2), Field(3), Field(4), Field(5)}, {Field(9)}};
  for (const std::vector<uint8_t>& bytes : selective_fixtures()) {
    const auto whole = deserialize_document(bytes);
    ASSERT_TRUE(whole.has_value()) << to_hex(bytes) << ": " << whole.error().to_string();
    for (const std::vector<Field>& fields : selections) {
      const auto some = deserialize_document_fields(bytes, fields);
      ASSERT_TRUE(some.has_value()) << to_hex(bytes) << ": " << some.error().to_string();
      // The selective decode must equal the whole decode filtered to `fields`, whatever order
      // `fields` is given in.
      EXPECT_EQ(*some, only_fields(*whole, fields)) << to_hex(bytes) << " with " << fields.size() << " fields";
    }
  }
}

// Damage anywhere: the selective decode fails as the whole decode does, or
// gives its values. Only damage inside a stepped-over text's payload (bytes
// that are not UTF-8) goes unseen, and then the values asked for are the
// undamaged ones.
TEST(DocumentDeserializer, FieldsOfDamagedBytesFailOrMatchTheWholeDecode) {
  // Matches errors that can only come from inside a text or pre-tokenized payload, which a
  // selective decode steps over without checking.
  const auto payload_only = [](const DeserializeError& error) {
    const std::string text = error.to_string();
    return text.ends_with("stream did not contain valid UTF-8") ||
           text.ends_with("Failed to parse string data as PreTokenizedString.");
  };
  size_t unseen = 0;
  for (const std::vector<uint8_t>& bytes : selective_fixtures()) {
    const Document original = *deserialize_document(bytes);
    std::vector<std::vector<uint8_t>> damaged;
    // Builds every proper prefix, then sets each position to 00, ff, the byte with its top bit
    // flipped, and the byte plus one. Patterns equal to the original byte are skipped.
    for (size_t len = 0; len < bytes.size(); ++len) damaged.emplace_back(bytes.begin(), bytes.begin() + len);
    for (size_t at = 0; at < bytes.size(); ++at) {
      for (const uint8_t pattern : {uint8_t{0x00}, uint8_t{0xff}, static_cast<uint8_t>(bytes[at] ^ 0x80),
                                    static_cast<uint8_t>(bytes[at] + 1)}) {
        if (pattern == bytes[at]) continue;
        damaged.push_back(bytes);
        damaged.back()[at] = pattern;
      }
    }
    for (const std::vector<uint8_t>& input : damaged) {
      const auto whole = deserialize_document(input);
      for (uint32_t f = 0; f < 6; ++f) {
        const Field fields[] = {Field(f)};
        const auto some = deserialize_document_fields(input, fields);
        const auto where = [&] { return fmt::format("{} with field {}", to_hex(input), f); };
        // If the whole decode succeeds, the selection must match it. If it fails outside a
        // payload, the selection must fail with the same message. After a payload-only failure the
        // selection may succeed, and then it must match the undamaged document.
        if (whole.has_value()) {
          ASSERT_TRUE(some.has_value()) << where() << ": " << some.error().to_string();
          EXPECT_EQ(stored_form(*some), stored_form(only_fields(*whole, fields))) << where();
        } else if (!payload_only(whole.error())) {
          ASSERT_FALSE(some.has_value()) << where();
          EXPECT_EQ(some.error().to_string(), whole.error().to_string()) << where();
        } else if (some.has_value()) {
          ++unseen;
          EXPECT_EQ(stored_form(*some), stored_form(only_fields(original, fields))) << where();
        }
      }
    }
  }
  EXPECT_GT(unseen, 0u);  // the sweep reached texts that were stepped over
}

// The deepest value decodes and encodes again on a thread with a 2 MiB
// stack, even with the sanitizers' large frames (search threads may have
// small stacks).
TEST(DocumentDeserializer, DeepestValueFitsASmallStack) {
  // Flags set by the thread body and read after the join.
  struct Run {
    bool decoded = false;
    bool encoded = false;
    bool stepped_over = false;
  } run;
  const auto body = [](void* arg) -> void* {
    auto& result = *static_cast<Run*>(arg);
    std::vector<uint8_t> bytes = hex("81 00 00 00 00");
    // Same shape as the nested helper: kMaxStoredValueDepth one-element arrays around a null,
    // under field 0.
    for (size_t i = 0; i < kMaxStoredValueDepth; ++i) bytes.insert(bytes.end(), {0x0c, 0x81});
    bytes.push_back(0x0b);
    const auto doc = deserialize_document(bytes);
    result.decoded = doc.has_value();
    std::vector<uint8_t> again;
    result.encoded = doc.has_value() && serialize_document_value(doc->field_values()[0].value, again).has_value() &&
                     again.size() + 5 == bytes.size();
    // An empty selection steps over the whole value and must give an empty document.
    const auto none = deserialize_document_fields(bytes, {});
    result.stepped_over = none.has_value() && none->is_empty();
    return nullptr;
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 2 << 20 is 2,097,152 bytes. std::thread cannot set a stack size, so a pthread with explicit
  // attributes is used.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 2 << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  // The flags are read only after the join, so the thread's writes are visible.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(run.decoded);
  EXPECT_TRUE(run.encoded);
  EXPECT_TRUE(run.stepped_over);
}

}  // namespace
}  // namespace quorlin
