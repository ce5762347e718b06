// Ipv6Addr: a 16-octet IPv6 address, the form in which IP address values
// travel through the engine (an IPv4 address is held as its IPv4-mapped
// IPv6 address, ::ffff:a.b.c.d).
//
// IP address values of documents, their terms (the octets in network order)
// and their stored form use it; the RFC 5952 text shows addresses in term
// descriptions. Plain value type; thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace quorlin {

class Ipv6Addr {
 public:
  // The unspecified address ::.
  constexpr Ipv6Addr() = default;
  // The octets in network order, first octet first.
  constexpr explicit Ipv6Addr(const std::array<uint8_t, 16>& octets) : octets_(octets) {}

  // From eight 16-bit groups, first group first.
  static constexpr Ipv6Addr from_segments(const std::array<uint16_t, 8>& segments) {
    std::array<uint8_t, 16> octets{};
    for (size_t i = 0; i < 8; ++i) {
      octets[2 * i] = static_cast<uint8_t>(segments[i] >> 8);
      octets[2 * i + 1] = static_cast<uint8_t>(segments[i]);
    }
    return Ipv6Addr(octets);
  }
  // ::ffff:a.b.c.d
  static constexpr Ipv6Addr from_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return Ipv6Addr({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d});
  }

  constexpr const std::array<uint8_t, 16>& octets() const { return octets_; }

  // RFC 5952: lower-case hexadecimal groups without leading zeros, the
  // longest run of two or more zero groups as "::" (the first on a tie), an
  // IPv4-mapped address as "::ffff:" and the dotted IPv4 address.
  void append_text(std::string& out) const;
  std::string to_string() const;

  friend constexpr bool operator==(const Ipv6Addr&, const Ipv6Addr&) = default;
  friend constexpr auto operator<=>(const Ipv6Addr&, const Ipv6Addr&) = default;

 private:
  std::array<uint8_t, 16> octets_{};
};

}  // namespace quorlin
