/*
 * Tests the Z85 encoder and the invoke key made with it, the key comparison, and the bridge script
 * that embeds the key. Each key must be 20 characters from the Z85 alphabet, and no two keys drawn
 * in a row may repeat. A key must match only an identical string.
 */
#include "tarnwick/shell/invoke_key.h"

#include <gtest/gtest.h>

#include <set>

#include "tarnwick/shell/bridge_script.h"

namespace tarnwick {
namespace {

// Two fixed 8-byte inputs, each encoded as two 4-byte words of five characters apiece, so each
// gives ten characters. The second input pairs an all-zero word with an all-0xFF word, covering
// both ends of the range.
TEST(InvokeKey, Z85KnownValue) {
  const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const uint8_t extremes[] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(extremes), "00000%nSc0");
}

// Twenty Z85 characters carry 16 bytes. The set must end with 50 entries, so any repeat among the
// 50 keys fails the test.
TEST(InvokeKey, NewAtEveryCallWithTwentyZ85Characters) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string key = make_invoke_key();
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// Three cases must not match: a different last character, a shorter prefix, and an empty string.
TEST(InvokeKey, Matching) {
  EXPECT_TRUE(invoke_key_matches("abc", "abc"));
  EXPECT_FALSE(invoke_key_matches("abc", "abd"));
  EXPECT_FALSE(invoke_key_matches("abc", "ab"));
  EXPECT_FALSE(invoke_key_matches("abc", ""));
}

// The key holds `]`, `<` and `$`. They must appear verbatim inside the string literal, and no
// `@KEY@` placeholder may remain.
TEST(BridgeScript, CarriesTheKeyAsAString) {
  const std::string script = bridge_script("a]b<c$d");
  EXPECT_NE(script.find("const KEY = \"a]b<c$d\";"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
