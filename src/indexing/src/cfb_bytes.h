// Little-endian loads from untrusted bytes and UTF-16 to UTF-8 conversion,
// shared by the compound-file, Word and BIFF readers. Every load is bounds-checked; a cursor that runs past its
// end stays failed and yields zeros, so a parser checks `ok()` once per
// structure instead of once per field. Plain values; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tarnwick::detail {

inline uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t load_u64(const uint8_t* p) {
  return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

inline double load_f64(const uint8_t* p) {
  uint64_t bits = load_u64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A forward reader over a borrowed byte span (which must outlive it).
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }

  uint8_t u8() { return take_ok(1) ? bytes_[pos_++] : 0; }
  uint16_t u16() { return fixed<uint16_t>(2, load_u16); }
  uint32_t u32() { return fixed<uint32_t>(4, load_u32); }
  uint64_t u64() { return fixed<uint64_t>(8, load_u64); }
  double f64() { return fixed<double>(8, load_f64); }

  // The next `n` bytes, or an empty span (and a failed cursor) when fewer remain.
  std::span<const uint8_t> take(size_t n) {
    if (!take_ok(n)) return {};
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  void skip(size_t n) { take(n); }

 private:
  bool take_ok(size_t n) {
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  template <typename T, typename Load>
  T fixed(size_t n, Load load) {
    if (!take_ok(n)) return T{};
    T value = load(bytes_.data() + pos_);
    pos_ += n;
    return value;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Joins UTF-16 code units into Unicode scalar values, one unit at a time: a
// high surrogate waits for its partner, and an unpaired one becomes U+FFFD.
// What it emits is always safe for quorlin::append_utf8.
class Utf16Decoder {
 public:
  // Feeds one unit; calls `emit(char32_t)` for each finished code point.
  template <typename Emit>
  void feed(uint16_t unit, Emit&& emit) {
    if (unit >= 0xDC00 && unit <= 0xDFFF && high_ != 0) {
      emit(0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    flush(emit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
    } else {
      emit(unit >= 0xDC00 && unit <= 0xDFFF ? char32_t{0xFFFD} : char32_t{unit});
    }
  }
  // Ends the input: a waiting high surrogate becomes U+FFFD.
  template <typename Emit>
  void flush(Emit&& emit) {
    if (high_ != 0) emit(char32_t{0xFFFD});
    high_ = 0;
  }

 private:
  uint16_t high_ = 0;
};

}  // namespace tarnwick::detail
