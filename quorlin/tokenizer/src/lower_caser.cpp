#include "quorlin/tokenizer/lower_caser.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/common/utf8.h"

namespace quorlin {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// A capital ASCII letter has bit 0x20 clear, so lowering is setting it.
// For bytes below 0x80 the two additions cannot carry into the next byte.
inline uint64_t lower_ascii_word(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t at_least_a = word + kOnes * (0x80 - 'A');
  const uint64_t above_z = word + kOnes * (0x80 - 'Z' - 1);
  const uint64_t capitals = at_least_a & ~above_z & kHighBits;
  return word | (capitals >> 2);
}

// The characters whose full lower-case mapping is not the single character
// that the simple mapping gives (U+0130 in current Unicode data), read from
// the character database once rather than written down here.
class FullLowerExceptions {
 public:
  FullLowerExceptions() {
    UErrorCode status = U_ZERO_ERROR;
    USet* changing = uset_openEmpty();
    uset_applyIntPropertyValue(changing, UCHAR_CHANGES_WHEN_LOWERCASED, 1, &status);
    QUORLIN_ASSERT_MSG(U_SUCCESS(status), "the Unicode lower-case property is unavailable");
    const int32_t ranges = uset_getItemCount(changing);
    for (int32_t i = 0; i < ranges; ++i) {
      UChar32 first = 0;
      UChar32 last = 0;
      status = U_ZERO_ERROR;
      uset_getItem(changing, i, &first, &last, nullptr, 0, &status);
      for (UChar32 c = first; c <= last && U_SUCCESS(status); ++c) consider(c);
    }
    uset_close(changing);
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.code < b.code; });
  }

  // The full mapping's UTF-8 text when it differs from the simple one.
  const std::string* find(char32_t c) const {
    if (entries_.empty() || c < entries_.front().code || c > entries_.back().code) return nullptr;
    for (const Entry& e : entries_) {
      if (e.code == c) return &e.lower;
    }
    return nullptr;
  }

 private:
  struct Entry {
    char32_t code;
    std::string lower;
  };

  void consider(UChar32 c) {
    UChar source[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(source, length, c);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    // The root locale ("") maps each character on its own, without the
    // Turkish or Lithuanian tailorings.
    const int32_t count = u_strToLower(lowered, 8, source, length, "", &status);
    if (U_FAILURE(status)) return;
    UChar32 single = -1;
    if (count >= 1) {
      int32_t i = 0;
      U16_NEXT(lowered, i, count, single);
      if (i != count) single = -1;
    }
    if (single == u_tolower(c)) return;
    std::string text;
    for (int32_t i = 0; i < count;) {
      UChar32 out = 0;
      U16_NEXT(lowered, i, count, out);
      append_utf8(text, static_cast<char32_t>(out));
    }
    entries_.push_back({static_cast<char32_t>(c), std::move(text)});
  }

  std::vector<Entry> entries_;
};

const FullLowerExceptions& full_lower_exceptions() {
  static const FullLowerExceptions exceptions;
  return exceptions;
}

}  // namespace

namespace detail {

bool is_ascii(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  // Whole 64-byte blocks, tested once per block.
  while (left >= 64) {
    uint64_t any = 0;
    for (int i = 0; i < 8; ++i) any |= load64(p + 8 * i);
    if (any & kHighBits) return false;
    p += 64;
    left -= 64;
  }
  while (left >= 8) {
    if (load64(p) & kHighBits) return false;
    p += 8;
    left -= 8;
  }
  for (; left > 0; --left, ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

void ascii_lower_in_place(std::string& text) {
  char* p = text.data();
  size_t left = text.size();
  while (left >= 32) {
    for (int i = 0; i < 4; ++i) {
      const uint64_t word = lower_ascii_word(load64(p + 8 * i));
      std::memcpy(p + 8 * i, &word, sizeof word);
    }
    p += 32;
    left -= 32;
  }
  while (left >= 8) {
    const uint64_t word = lower_ascii_word(load64(p));
    std::memcpy(p, &word, sizeof word);
    p += 8;
    left -= 8;
  }
  for (; left > 0; --left, ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
  }
}

void append_unicode_lower(std::string_view text, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const FullLowerExceptions& exceptions = full_lower_exceptions();
  while (p < end) {
    if (*p < 0x80) {
      const unsigned char b = *p++;
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      continue;
    }
    const Utf8Char c = decode_utf8_char(p, end);
    if (c.code == kIllFormedUtf8) {
      out.push_back(static_cast<char>(*p));
    } else if (const std::string* full = exceptions.find(c.code)) {
      out.append(*full);
    } else {
      append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c.code))));
    }
    p += c.length;
  }
}

}  // namespace detail

void to_lower_case(std::string& text, std::string& scratch) {
  if (detail::is_ascii(text)) {
    detail::ascii_lower_in_place(text);
    return;
  }
  scratch.clear();
  // Lower-casing seldom changes the length much; 50 bytes covers most words.
  scratch.reserve(std::max<size_t>(50, text.size()));
  detail::append_unicode_lower(text, scratch);
  text.swap(scratch);
}

}  // namespace quorlin
