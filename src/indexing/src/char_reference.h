// The digits of a numeric character reference, shared by the XML and the
// HTML readers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

struct ReferenceNumber {
  uint32_t value = 0;  // saturated at 0x110000, one past the last code point
  size_t length = 0;   // digits read; 0 when `text` starts with none
};

// Reads the decimal (or, with `hex`, hexadecimal) digits at the start of
// `text`. Saturating, so that any number of digits, leading zeros included,
// reads without overflow.
inline ReferenceNumber read_reference_number(std::string_view text, bool hex) {
  ReferenceNumber number;
  for (; number.length < text.size(); ++number.length) {
    const char c = text[number.length];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    } else {
      break;
    }
    number.value = std::min<uint32_t>(number.value * (hex ? 16 : 10) + digit, 0x110000);
  }
  return number;
}

}  // namespace tarnwick
