#include "quorlin/schema/ip_addr.h"

#include <fmt/format.h>

namespace quorlin {

void Ipv6Addr::append_text(std::string& out) const {
  auto sink = std::back_inserter(out);
  bool mapped_v4 = octets_[10] == 0xff && octets_[11] == 0xff;
  for (size_t i = 0; i < 10; ++i) mapped_v4 = mapped_v4 && octets_[i] == 0;
  if (mapped_v4) {
    fmt::format_to(sink, "::ffff:{}.{}.{}.{}", octets_[12], octets_[13], octets_[14], octets_[15]);
    return;
  }

  std::array<uint16_t, 8> groups{};
  for (size_t i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(octets_[2 * i] << 8 | octets_[2 * i + 1]);

  // The longest run of zero groups; a strictly longer later run wins, so ties keep the first.
  size_t best_start = 0;
  size_t best_len = 0;
  for (size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > best_len) {
      best_start = i;
      best_len = end - i;
    }
    i = end;
  }
  if (best_len < 2) best_len = 0;  // a single zero group is written out, never as "::"

  for (size_t i = 0; i < 8;) {
    if (best_len != 0 && i == best_start) {
      out += "::";
      i += best_len;
      continue;
    }
    if (i != 0 && !(best_len != 0 && i == best_start + best_len)) out += ':';
    fmt::format_to(sink, "{:x}", groups[i]);
    ++i;
  }
}

std::string Ipv6Addr::to_string() const {
  std::string out;
  append_text(out);
  return out;
}

}  // namespace quorlin
