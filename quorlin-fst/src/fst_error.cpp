/*
 * Builds the FST library's error values and turns them into messages. A key in a message is shown
 * as text when its bytes form valid UTF-8, and otherwise as a bracketed list of byte values. A
 * package error renders its FST error when it holds one and its I/O error otherwise, and
 * convert_fst_error carries that message into an I/O error of kind Other.
 */
#include "quorlin/fst/fst_error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>

namespace quorlin {
namespace {

// Decodes each sequence and rejects stray continuation bytes, truncated sequences, overlong forms,
// surrogates and values above 0x10FFFF. Example: E2 82 AC gives 0x2 << 12 | 0x2 << 6 | 0x2C =
// 0x20AC, which is at least 0x800, so it is accepted; C0 80 gives 0, below 0x80, and is rejected.
bool is_valid_utf8(const std::vector<uint8_t>& s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = s[i];
    size_t extra;
    uint32_t min;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    // The lead byte must be followed by `extra` bytes, so at least extra + 1 bytes must remain
    // from i.
    if (s.size() - i <= extra) return false;
    // The lead byte keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuation bytes.
    uint32_t cp = b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string key_text(const std::vector<uint8_t>& key) {
  if (is_valid_utf8(key)) return std::string(key.begin(), key.end());
  // Example: bytes FF 01 are shown as [255, 1].
  return fmt::format("[{}]", fmt::join(key, ", "));
}

}  // namespace

FstError FstError::version_mismatch(uint64_t expected, uint64_t got) {
  FstError e{Kind::VersionMismatch};
  e.expected = expected;
  e.got = got;
  return e;
}

FstError FstError::bad_format() { return FstError{Kind::BadFormat}; }

FstError FstError::duplicate_key(std::vector<uint8_t> key) {
  FstError e{Kind::DuplicateKey};
  e.key = std::move(key);
  return e;
}

FstError FstError::out_of_order(std::vector<uint8_t> previous_key, std::vector<uint8_t> key) {
  FstError e{Kind::OutOfOrder};
  e.previous_key = std::move(previous_key);
  e.key = std::move(key);
  return e;
}

FstError FstError::corrupt_node(uint64_t address) {
  FstError e{Kind::CorruptNode};
  e.address = address;
  return e;
}

std::string FstError::to_string() const {
  switch (kind) {
    case Kind::VersionMismatch:
      return fmt::format(
          "Error opening FST: expected API version {}, got API version {}.\n"
          "The data is either not an FST, or it was written by a version of the\n"
          "FST library that this reader does not understand. Read it with the\n"
          "library version that wrote it, or build the FST again from its keys\n"
          "with this version.",
          expected, got);
    case Kind::BadFormat:
      return "Error opening FST: An unknown error occurred. This usually means you're trying\n"
             "to read data that isn't actually an encoded FST.";
    case Kind::DuplicateKey:
      return "Error inserting duplicate key: " + key_text(key) + ".";
    case Kind::OutOfOrder:
      return "Error inserting out-of-order key: " + key_text(key) + ". (Previous key was " +
             key_text(previous_key) + ".) Keys must be\ninserted in lexicographic order.";
    case Kind::CorruptNode:
      return fmt::format("Error reading FST: the node at address {} is damaged.", address);
  }
  // Reached only by a kind outside the enumerators; the message is then empty.
  return {};
}

std::string FstPackageError::to_string() const { return fst_ ? fst_->to_string() : io_->to_string(); }

std::string FstPackageError::debug() const {
  return fst_ ? "Fst(" + fst_->to_string() + ")" : "Io(" + io_->debug() + ")";
}

IoError convert_fst_error(const FstPackageError& error) { return IoError(IoErrorKind::Other, error.to_string()); }

}  // namespace quorlin
