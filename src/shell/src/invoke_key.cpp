/*
 * Makes the per-run invoke key from 16 bytes of the system random source, rendered as 20 Z85
 * characters. It also checks a presented key against the expected one by examining every byte
 * regardless of where they differ.
 */
#include "tarnwick/shell/invoke_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "quorlin/common/panic.h"

namespace tarnwick {

namespace {
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

// Each 4-byte group is read as a big-endian number and written as five base-85 digits, most
// significant first; bytes 00 00 00 01 give "00001".
std::string z85_encode(std::span<const uint8_t> bytes) {
  QUORLIN_ASSERT_MSG(bytes.size() % 4 == 0, "Z85 input must be a multiple of 4 bytes");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t value = (uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) | (uint32_t(bytes[i + 2]) << 8) |
                     uint32_t(bytes[i + 3]);
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = kZ85[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string make_invoke_key() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // A short read continues from `filled`, and an interrupted call is retried; any other failure
    // panics.
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      quorlin::panic("the system's random source failed");
    }
    filled += static_cast<size_t>(n);
  }
  return z85_encode(bytes);
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  // Only a length mismatch returns early. Otherwise every byte pair is XORed and ORed into `diff`,
  // so the time taken depends on the length alone.
  if (expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

}  // namespace tarnwick
