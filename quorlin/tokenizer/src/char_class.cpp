#include "char_class.h"

#include <unicode/uchar.h>

namespace quorlin::detail {
namespace {

// One bit per character of the Basic Multilingual Plane (8 KiB). Two
// database look-ups per character cost about a tenth of the "default"
// analyzer's time on accented text; the bitmap costs a few milliseconds
// once per process.
class BmpWordBits {
 public:
  BmpWordBits() {
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (is_alphanumeric_from_database(c)) bits_[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
  bool test(char32_t c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  std::array<uint64_t, 0x10000 / 64> bits_{};
};

const BmpWordBits& bmp_word_bits() {
  static const BmpWordBits bits;
  return bits;
}

}  // namespace

bool is_alphanumeric_from_database(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(code)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric_above_ascii(char32_t c) {
  if (c < 0x10000) return bmp_word_bits().test(c);
  return is_alphanumeric_from_database(c);
}

}  // namespace quorlin::detail
