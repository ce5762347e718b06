/*
 * Checks SegmentId's text forms, random generation, the texts that from_uuid_string accepts and
 * refuses with their exact messages, and ordering and hashing by raw bytes. Every parse test
 * compares against counting_id, so its byte loop fixes what each accepted text must equal.
 */
#include "quorlin/index/segment_id.h"

#include <set>
#include <sstream>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

namespace quorlin {
namespace {

SegmentId counting_id() {
  SegmentId::Bytes bytes{};
  // Byte i is i*17 + 10 cut to eight bits: i = 1 gives 27, 0x1b, and i = 15 gives 265, which wraps
  // to 9, so the texts end in f809.
  for (uint8_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 17 + 10);  // 0a 1b 2c ... f9
  return SegmentId::from_bytes(bytes);
}

TEST(SegmentId, TextForms) {
  const SegmentId id = counting_id();
  EXPECT_EQ(id.uuid_string(), "0a1b2c3d4e5f708192a3b4c5d6e7f809");
  EXPECT_EQ(id.hyphenated(), "0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809");
  // The short form is the first eight hex digits, and both debug() and operator<< wrap it as
  // Seg("...").
  EXPECT_EQ(id.short_uuid_string(), "0a1b2c3d");
  EXPECT_EQ(id.debug(), "Seg(\"0a1b2c3d\")");
  std::ostringstream os;
  os << id;
  EXPECT_EQ(os.str(), "Seg(\"0a1b2c3d\")");
}

TEST(SegmentId, RandomIdsAreVersionFourVariantOne) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const SegmentId id = SegmentId::generate_random();
    const std::string text = id.uuid_string();
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    // Position 12 of the unhyphenated text is the version digit and position 16 holds the variant
    // bits, which for variant one are 8, 9, a or b; all 200 draws must also differ.
    EXPECT_EQ(text[12], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[16]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SegmentId, ReadsEveryStandardForm) {
  const SegmentId expected = counting_id();
  const char* forms[] = {
      "0a1b2c3d4e5f708192a3b4c5d6e7f809",
      "0A1B2C3D4E5F708192A3B4C5D6E7F809",
      "0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809",
      "0A1b2C3d-4E5f-7081-92A3-b4C5d6E7f809",
      "{0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809}",
      "urn:uuid:0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const auto id = SegmentId::from_uuid_string(form);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, expected);
    // Reparsing the hyphenated output gives the same id, so hyphenated() and the parser agree.
    EXPECT_EQ(SegmentId::from_uuid_string(id->hyphenated()), expected);
  }
}

TEST(SegmentId, RefusesOtherTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Lengths 32, 36, 38 and 45 select the bare, hyphenated, braced and urn forms, and any other
  // length is a length error, as the 41-character urn holding an unhyphenated id shows. Positions
  // count from one across the whole text, brace included, so the `g` in the bare case is the 31st
  // character.
  const Case cases[] = {
      {"", "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"0a1b2c3d4e5f708192a3b4c5d6e7f80", "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 31"},
      {"0a1b2c3d4e5f708192a3b4c5d6e7f8g9",
       "UUID parsing failed: invalid character: expected a hexadecimal digit, found `g` at position 31"},
      {"0a1b2c3d-4e5f-7081-92a3_b4c5d6e7f809", "UUID parsing failed: expected `-` at position 24, found `_`"},
      {"0a1b2c3d4-e5f-7081-92a3-b4c5d6e7f809", "UUID parsing failed: expected `-` at position 9, found `4`"},
      {"(0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809)",
       "UUID parsing failed: a 38-character UUID must be the hyphenated form enclosed in `{` and `}`"},
      {"{0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f8z9}",
       "UUID parsing failed: invalid character: expected a hexadecimal digit, found `z` at position 36"},
      {"urn:uuid:0a1b2c3d4e5f708192a3b4c5d6e7f809",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 41"},
      {"URN:UUID:0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809",
       "UUID parsing failed: a 45-character UUID must be `urn:uuid:` followed by the hyphenated form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto id = SegmentId::from_uuid_string(c.text);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), c.message);
  }
}

TEST(SegmentId, OrdersAndHashesByBytes) {
  SegmentId::Bytes low{};
  SegmentId::Bytes high{};
  high[0] = 1;
  EXPECT_LT(SegmentId::from_bytes(low), SegmentId::from_bytes(high));
  // The duplicate low id collapses, leaving two entries, so equal bytes hash and compare equal.
  std::unordered_set<SegmentId> ids{SegmentId::from_bytes(low), SegmentId::from_bytes(high), SegmentId::from_bytes(low)};
  EXPECT_EQ(ids.size(), 2u);
}

}  // namespace
}  // namespace quorlin
