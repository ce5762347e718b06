// The strict UTF-8 check (bad bytes placed on both sides of the eight-byte
// ASCII steps), character decoding against every scalar value, and the lossy
// decoding of damaged text.
#include "quorlin/common/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

namespace quorlin {
namespace {

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// One character at a time: the obvious model of the fast check.
bool slow_is_valid(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  while (p < end) {
    const Utf8Char c = decode_utf8_char(p, end);
    if (c.code == kIllFormedUtf8) return false;
    p += c.length;
  }
  return true;
}

TEST(Utf8Validation, StrictFormsAtEveryOffset) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"ascii", "abc", true},
      {"two bytes", "\xc3\xa9", true},
      {"three bytes", "\xe2\x82\xac", true},
      {"four bytes", "\xf0\x9f\x98\x80", true},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"largest", "\xf4\x8f\xbf\xbf", true},
      {"overlong two", "\xc0\x80", false},
      {"overlong three", "\xe0\x80\x80", false},
      {"overlong four", "\xf0\x80\x80\x80", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lead F5", "\xf5\x80\x80\x80", false},
      {"invalid lead", "\xff", false},
      {"lone continuation", "\x80", false},
      {"cut two", "\xc3", false},
      {"cut three", "\xe2\x82", false},
      {"cut four", "\xf0\x9f\x98", false},
      {"bad continuation", "\xe2\x28\xac", false},
      {"bad last continuation", "\xe2\x28\xa1", false},
  };
  for (const Case& c : cases) {
    for (size_t prefix = 0; prefix <= 17; ++prefix) {
      for (const size_t suffix : {size_t{0}, size_t{9}}) {
        const std::string text = std::string(prefix, 'a') + c.bytes + std::string(suffix, 'z');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << c.name << " after " << prefix << " bytes";
        EXPECT_EQ(is_valid_utf8(bytes_of(text)), c.valid) << c.name << " after " << prefix << " bytes";
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string("\0\0\0\0\0\0\0\0\0", 9)));
}

TEST(Utf8Validation, AgreesWithCharacterDecodingOnRandomBytes) {
  std::mt19937 rng(7);
  // Mostly ASCII with a few high bytes, so that long valid runs and the
  // eight-byte steps both occur.
  const std::vector<uint8_t> alphabet = {'a', 'b', ' ', 0x00, 0x7F, 0x80, 0xBF, 0xC2, 0xC3, 0xDF,
                                         0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0x9F, 0xA0, 0x90};
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes(rng() % 40);
    for (uint8_t& b : bytes) b = rng() % 4 == 0 ? alphabet[rng() % alphabet.size()] : 'x';
    EXPECT_EQ(is_valid_utf8(bytes), slow_is_valid(bytes)) << round;
  }
}

TEST(Utf8Char, EveryScalarValueRoundTrips) {
  std::string text;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    text.clear();
    append_utf8(text, c);
    const size_t expected_length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    ASSERT_EQ(text.size(), expected_length) << std::hex << static_cast<uint32_t>(c);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const Utf8Char decoded = decode_utf8_char(p, p + text.size());
    ASSERT_EQ(static_cast<uint32_t>(decoded.code), static_cast<uint32_t>(c));
    ASSERT_EQ(decoded.length, expected_length);
    ASSERT_EQ(utf8_sequence_length(p, text.size()), expected_length);
    // One byte short is always refused, and decoding never reads past the end.
    if (expected_length > 1) {
      ASSERT_TRUE(decode_utf8_char(p, p + text.size() - 1).code == kIllFormedUtf8);
      ASSERT_EQ(utf8_sequence_length(p, text.size() - 1), 0u);
    }
  }
}

TEST(Utf8Char, IllFormedSequencesConsumeOneByte) {
  for (const std::string bad : {"\x80", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8",
                                "\xff", "\xe2\x28\xac"}) {
    const auto* p = reinterpret_cast<const uint8_t*>(bad.data());
    const Utf8Char c = decode_utf8_char(p, p + bad.size());
    EXPECT_TRUE(c.code == kIllFormedUtf8) << bad;
    EXPECT_EQ(c.length, 1u);
    EXPECT_EQ(utf8_sequence_length(p, bad.size()), 0u);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalBadSubsequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80z", "a" + r + "z"},                // lone continuation byte
      {"\xC0\xAF", r + r},                      // overlong lead never valid
      {"\xE2\x82z", r + "z"},                   // cut three-byte sequence: one replacement
      {"\xED\xA0\x80", r + r + r},              // surrogate: second byte out of range
      {"\xF4\x90\x80\x80", r + r + r + r},      // past U+10FFFF
      {"\xF0\x9F\x98", r},                      // cut at the end
      {"\xF0\x9F\x98\xC3\xA9", r + "\xC3\xA9"},  // cut by the next character
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    const std::string out = utf8_lossy(bytes_of(c.in));
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(out)) << c.in;
  }
}

}  // namespace
}  // namespace quorlin
