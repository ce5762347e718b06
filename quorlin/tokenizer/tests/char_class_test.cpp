// The word-character bitmap against the character database, for every
// code point.
#include "char_class.h"

#include <gtest/gtest.h>

namespace quorlin::detail {
namespace {

TEST(CharClass, BitmapAgreesWithTheDatabaseEverywhere) {
  int mismatches = 0;
  // Starts above ASCII, which the byte table covers, and stops after ten mismatches so that a
  // broken bitmap reports a few code points instead of failing for each of more than a million.
  for (char32_t c = 0x80; c < 0x110000 && mismatches < 10; ++c) {
    if (is_alphanumeric_above_ascii(c) != is_alphanumeric_from_database(c)) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c);
      ++mismatches;
    }
  }
}

TEST(CharClass, AsciiTable) {
  // All 256 byte values: every byte from 0x80 up must be NonAscii, ASCII letters and digits Word,
  // and every other byte Separator.
  for (int b = 0; b < 256; ++b) {
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const ByteClass expected = b >= 0x80 ? ByteClass::NonAscii : alnum ? ByteClass::Word : ByteClass::Separator;
    EXPECT_EQ(kByteClasses[b], expected) << b;
  }
}

}  // namespace
}  // namespace quorlin::detail
