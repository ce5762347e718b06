#include "quorlin/stacker/murmurhash2.h"

#include <string_view>

#include <gtest/gtest.h>

namespace quorlin {
namespace {

using namespace std::literals;

uint32_t hash_of(std::string_view text) {
  return murmurhash2({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(Murmurhash2, KnownValues) {
  struct Case {
    std::string_view key;
    uint32_t hash;
  };
  // Keys of 1 to 3 bytes take the tail step only, 4, 5 and 8 bytes the block
  // step; 0xFF and 0x80 catch a signed byte in the tail.
  const Case cases[] = {
      {"", 0xD883A4E0},         {"a", 0x1B292F1D},        {"ab", 0x91EAEC4A},
      {"abc", 0x7B292B52},      {"abcd", 0x9A4A761A},     {"abcde", 0xB223E56E},
      {"abcdefgh", 0xDB4B1258}, {"\xff\x00\x80"sv, 0x872291F7},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_of(c.key), c.hash) << "key of " << c.key.size() << " bytes";
}

}  // namespace
}  // namespace quorlin
