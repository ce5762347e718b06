// The strict UTF-8 check of texts read from terms and stored documents, with
// the bad byte placed on both sides of the eight-byte ASCII steps.
#include "utf8_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlin {
namespace {

TEST(Utf8Validation, StrictFormsAtEveryOffset) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // The invalid cases cover each strict rule: overlong encodings, UTF-16 surrogates, code points
  // above U+10FFFF, lead bytes F5 and up, a continuation with no lead, a cut sequence and a lead
  // followed by a non-continuation.
  const std::vector<Case> cases = {
      {"ascii", "abc", true},
      {"two bytes", "\xc3\xa9", true},
      {"three bytes", "\xe2\x82\xac", true},
      {"four bytes", "\xf0\x9f\x98\x80", true},
      {"largest", "\xf4\x8f\xbf\xbf", true},
      {"overlong two", "\xc0\x80", false},
      {"overlong three", "\xe0\x80\x80", false},
      {"overlong four", "\xf0\x80\x80\x80", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lead F5", "\xf5\x80\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"cut two", "\xc3", false},
      {"cut four", "\xf0\x9f\x98", false},
      {"bad continuation", "\xe2\x28\xac", false},
  };
  for (const Case& c : cases) {
    // Prefixes of 0 to 17 ASCII bytes move each case across two eight-byte steps and past them.
    // The 9-byte suffix makes the case be followed by a full step rather than end the text.
    for (size_t prefix = 0; prefix <= 17; ++prefix) {
      for (const size_t suffix : {size_t{0}, size_t{9}}) {
        const std::string text = std::string(prefix, 'a') + c.bytes + std::string(suffix, 'z');
        EXPECT_EQ(detail::is_valid_utf8(text), c.valid) << c.name << " after " << prefix << " bytes";
      }
    }
  }
  EXPECT_TRUE(detail::is_valid_utf8(""));
  // NUL is valid ASCII, and nine of them fill one eight-byte step and one byte more.
  EXPECT_TRUE(detail::is_valid_utf8(std::string("\0\0\0\0\0\0\0\0\0", 9)));
}

}  // namespace
}  // namespace quorlin
