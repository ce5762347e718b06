/*
 * Checks the texts FstError produces: the first line of a version mismatch, the fixed bad-format
 * message, its debug form wrapped in Fst(...), its conversion to an IoError of kind Other with the
 * same message, and how duplicate_key shows a key.
 */
#include "quorlin/fst/fst_error.h"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

TEST(FstError, OpeningTextsAndDebugForm) {
  const FstError mismatch = FstError::version_mismatch(2, 3);
  const std::string text = mismatch.to_string();
  EXPECT_EQ(text.substr(0, text.find('\n')), "Error opening FST: expected API version 2, got API version 3.");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);  // then a four-line paragraph

  const FstPackageError bad = FstError::bad_format();
  const std::string bad_text =
      "Error opening FST: An unknown error occurred. This usually means you're trying\n"
      "to read data that isn't actually an encoded FST.";
  EXPECT_EQ(bad.to_string(), bad_text);
  EXPECT_EQ(bad.debug(), "Fst(" + bad_text + ")");
  const IoError converted = convert_fst_error(bad);
  EXPECT_EQ(converted.kind(), IoErrorKind::Other);
  EXPECT_EQ(converted.message(), bad_text);
}

TEST(FstError, KeysShowAsTextOrBytes) {
  struct Case {
    std::vector<uint8_t> key;
    std::string shown;
  };
  // A key shows as text only when it is valid UTF-8; truncated, surrogate and overlong sequences
  // fall back to the decimal byte list, and the empty key shows as nothing.
  const Case cases[] = {
      {{'a', 'b'}, "ab"},
      {{0xC3, 0xA9}, "\xC3\xA9"},      // é
      {{97, 255}, "[97, 255]"},
      {{0xC3}, "[195]"},               // cut short
      {{0xED, 0xA0, 0x80}, "[237, 160, 128]"},  // a surrogate
      {{0xC0, 0x80}, "[192, 128]"},    // overlong
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FstError::duplicate_key(c.key).to_string(), "Error inserting duplicate key: " + c.shown + ".");
  }
}

}  // namespace
}  // namespace quorlin
