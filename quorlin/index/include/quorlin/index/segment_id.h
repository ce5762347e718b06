// SegmentId: the 128-bit identifier of a segment, which names its files.
//
// New ids are random version-4 UUIDs. Text forms:
//   uuid_string        32 lower-case hex digits (file names);
//   hyphenated         8-4-4-4-12, 36 characters ("segment_id" in "meta.json");
//   short_uuid_string  the first 8 digits;
//   debug              Seg("xxxxxxxx") (debug listings).
// from_uuid_string reads every standard UUID text form (see there).
//
// A value type; thread-safe to share.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorlin {

class SegmentId {
 public:
  using Bytes = std::array<uint8_t, 16>;

  // 16 bytes from the system random source with the version nibble (high
  // nibble of byte 6) set to 4 and the variant bits (top two of byte 8) to
  // 10. A failing random source stops the thread with "could not retrieve
  // random bytes for uuid: " + the system's error text.
  static SegmentId generate_random();
  static SegmentId from_bytes(const Bytes& bytes) { return SegmentId(bytes); }

  // Reads a UUID in any standard text form: 32 hex digits, the hyphenated
  // 36-character form, that form in braces (38), or "urn:uuid:" followed by
  // it (45); hex digits in either case. Error: "UUID parsing failed: " and a
  // description of what is wrong.
  [[nodiscard]] static std::expected<SegmentId, std::string> from_uuid_string(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  std::string uuid_string() const;
  std::string hyphenated() const;
  std::string short_uuid_string() const;
  // Seg("xxxxxxxx")
  std::string debug() const;

  friend bool operator==(const SegmentId&, const SegmentId&) = default;
  friend std::strong_ordering operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  explicit SegmentId(const Bytes& bytes) : bytes_(bytes) {}

  Bytes bytes_;
};

inline std::ostream& operator<<(std::ostream& os, const SegmentId& id) { return os << id.debug(); }

}  // namespace quorlin

template <>
struct std::hash<quorlin::SegmentId> {
  size_t operator()(const quorlin::SegmentId& id) const noexcept;
};
