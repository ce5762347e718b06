// Facets and IPv6 addresses: the texts term descriptions show.
#include "quorlin/schema/facet.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "quorlin/schema/ip_addr.h"

namespace quorlin {
namespace {

TEST(Facet, EncodedPathAndTextForm) {
  struct Case {
    const char* text;
    std::string encoded;
    const char* form;
  };
  // The encoded form joins steps with a 0 byte and unescapes them. The text form escapes a slash
  // inside a step as \/.
  const std::vector<Case> cases = {
      {"/", "", "/"},
      {"/a", "a", "/a"},
      {"/a/b", std::string("a\0b", 3), "/a/b"},
      {"/a\\/b", "a/b", "/a\\/b"},
      {"/a\\\\b", "a\\b", "/a\\/b"},  // a backslash shows as backslash and slash too
      {"/a//b", std::string("a\0\0b", 4), "/a//b"},
      {"/\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "/\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    const auto facet = Facet::from_text(c.text);
    ASSERT_TRUE(facet.has_value()) << c.text;
    EXPECT_EQ(facet->encoded_str(), c.encoded) << c.text;
    EXPECT_EQ(facet->to_string(), c.form) << c.text;
  }
  // An empty text, a text not starting with a slash, and a text holding a 0 byte are all rejected.
  // A 0 byte would clash with the step separator.
  EXPECT_FALSE(Facet::from_text(""));
  EXPECT_FALSE(Facet::from_text("a/b"));
  EXPECT_FALSE(Facet::from_text(std::string("/a\0b", 4)));

  const std::array<std::string_view, 2> steps = {"x/y", "z"};
  // from_path takes steps as they are: the slash in "x/y" is kept, not split or escaped.
  EXPECT_EQ(Facet::from_path(steps).encoded_str(), std::string("x/y\0z", 5));
  EXPECT_TRUE(Facet::from_path({}).is_root());
}

TEST(Ipv6Addr, Rfc5952Text) {
  struct Case {
    std::array<uint16_t, 8> groups;
    const char* text;
  };
  // The longest run of two or more zero groups collapses to ::, and the first run wins a tie. Hex
  // is lower case without leading zeros. Only the ::ffff: prefix shows its last 32 bits as a
  // dotted quad.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
      {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},      // first run on a tie
      {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},                      // the longest run
      {{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, "2001:db8:0:1:1:1:1:1"},   // one zero group stays
      {{0xABCD, 0x00ef, 0, 0, 0, 0, 0, 0x0F00}, "abcd:ef::f00"},
      {{0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}, "::ffff:1.2.3.4"},
      {{0, 0, 0, 0, 0, 0xfffe, 0x0102, 0x0304}, "::fffe:102:304"},
      {{0, 0, 0, 0, 0, 0, 0x0102, 0x0304}, "::102:304"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ipv6Addr::from_segments(c.groups).to_string(), c.text);
  // from_ipv4 builds the ::ffff: mapped form of the address.
  EXPECT_EQ(Ipv6Addr::from_ipv4(127, 0, 0, 1).to_string(), "::ffff:127.0.0.1");
}

}  // namespace
}  // namespace quorlin
