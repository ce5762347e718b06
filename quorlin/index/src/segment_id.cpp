/*
 * Handles 16-byte segment ids shaped as version-4 UUIDs. It generates them from OS randomness and
 * parses them from four textual forms. It renders them as 32 lowercase hex digits, as the
 * hyphenated form, as an 8-digit short form and for debug output. A std::hash specialization lets
 * ids key unordered containers.
 */
#include "quorlin/index/segment_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "quorlin/common/io_error.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Hyphen positions in the final 36-character form.
constexpr size_t kHyphenAt[] = {8, 13, 18, 23};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::unexpected<std::string> parse_error(std::string description) {
  return std::unexpected("UUID parsing failed: " + description);
}

// `text` is 32 digits or the hyphenated 36; `offset` is where it starts in
// the caller's text, for the reported position (counted from 1).
std::expected<SegmentId::Bytes, std::string> parse_digits(std::string_view text, size_t offset) {
  // Callers pass only 32 or 36 characters; 36 means hyphens are required at offsets 8, 13, 18 and
  // 23.
  const bool hyphenated = text.size() == 36;
  SegmentId::Bytes bytes{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_place) {
      if (c != '-') {
        // Positions are reported 1-based in the caller's text. A bad character at inner index 8 of
        // the braced form reports position 10 (offset 1 + 8 + 1).
        return parse_error(fmt::format("expected `-` at position {}, found `{}`", offset + i + 1, c));
      }
      continue;
    }
    const int value = hex_value(c);
    if (value < 0) {
      return parse_error(
          fmt::format("invalid character: expected a hexadecimal digit, found `{}` at position {}", c, offset + i + 1));
    }
    // Even digits fill the high nibble and odd digits the low one. For example, "a5" becomes 0xa5
    // and "a" alone leaves 0xa0.
    bytes[digit / 2] = static_cast<uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return bytes;
}

}  // namespace

SegmentId SegmentId::generate_random() {
  Bytes bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked, so the loop resumes at the fill point. EINTR is
    // retried and any other error panics.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      panic("could not retrieve random bytes for uuid: " + IoError::last_os_error().to_string());
    }
    filled += static_cast<size_t>(got);
  }
  // Forces the UUID version-4 nibble and the two variant bits, so a generated id is always a
  // well-formed random UUID.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return SegmentId(bytes);
}

std::expected<SegmentId, std::string> SegmentId::from_uuid_string(std::string_view text) {
  std::expected<Bytes, std::string> bytes;
  // Lengths 32 (plain) and 36 (hyphenated) are parsed directly, 38 must be braced and 45 must
  // carry the urn prefix. Upper-case digits parse, but output is always lowercase.
  switch (text.size()) {
    case 32:
    case 36:
      bytes = parse_digits(text, 0);
      break;
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        return parse_error("a 38-character UUID must be the hyphenated form enclosed in `{` and `}`");
      }
      bytes = parse_digits(text.substr(1, 36), 1);
      break;
    case 45:
      if (!text.starts_with(kUrnPrefix)) {
        return parse_error("a 45-character UUID must be `urn:uuid:` followed by the hyphenated form");
      }
      bytes = parse_digits(text.substr(kUrnPrefix.size()), kUrnPrefix.size());
      break;
    default:
      return parse_error(fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
  }
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return SegmentId(*bytes);
}

std::string SegmentId::uuid_string() const {
  std::string out;
  out.reserve(32);
  for (const uint8_t byte : bytes_) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
  }
  return out;
}

std::string SegmentId::hyphenated() const {
  std::string out = uuid_string();
  // From the back, so that earlier insertions do not shift later places.
  for (size_t i = std::size(kHyphenAt); i-- > 0;) out.insert(kHyphenAt[i] - i, 1, '-');
  return out;
}

std::string SegmentId::short_uuid_string() const { return uuid_string().substr(0, 8); }

std::string SegmentId::debug() const { return "Seg(\"" + short_uuid_string() + "\")"; }

}  // namespace quorlin

// Folds the two 8-byte halves into one value by multiplying the high half and XOR-ing it with the
// low half.
size_t std::hash<quorlin::SegmentId>::operator()(const quorlin::SegmentId& id) const noexcept {
  // The ids are random: any 8 of their bytes hash well.
  uint64_t low = 0;
  uint64_t high = 0;
  std::memcpy(&low, id.bytes().data(), 8);
  std::memcpy(&high, id.bytes().data() + 8, 8);
  return static_cast<size_t>(low ^ (high * 0x9E3779B97F4A7C15ULL));
}
