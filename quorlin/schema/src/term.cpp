/*
 * Builds and reads the byte form of search terms. A term starts with a header holding the field id
 * as four big-endian bytes and a one-byte type code, followed by the value bytes. Term's factories
 * create the header through with_type_and_field and then append the value. ValueBytes views the
 * part that starts at the type code and decodes it through typed accessors that return nothing on
 * a wrong code, length or encoding. Fixed-width values are stored as eight big-endian bytes of a
 * u64 image, and the u64_to_* helpers turn that image back into a value. Term::debug runs through
 * append_debug and append_leaf_debug, and floats are printed by append_f64_text.
 */
#include "quorlin/schema/term.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/utf8.h"

namespace quorlin {
namespace {

// The same panic text is used in value_type.cpp.
constexpr const char* kInvalidTypeCode = "The term has an invalid type code";

// Reads the first byte as the most significant. For example, bytes 00 00 00 00 00 00 01 02 give
// 0x0102 = 258.
uint64_t load_u64_be(const uint8_t* p) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = value << 8 | p[i];
  return value;
}

// Reinterprets the bytes without copying, so the view lives only as long as the source buffer.
std::string_view as_chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const uint8_t> as_byte_span(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Returns nullopt for invalid UTF-8 instead of panicking. As a result, as_str, as_facet and
// as_json return nothing for damaged bytes.
std::optional<std::string_view> utf8_text(std::span<const uint8_t> bytes) {
  const std::string_view text = as_chars(bytes);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

// ---------------------------------------------------------------- ValueBytes

ValueBytes::ValueBytes(std::span<const uint8_t> bytes) : bytes_(bytes) { QUORLIN_ASSERT(!bytes.empty()); }

// Panics on a code that is not in the type table. Callers that must not panic check
// value_type_from_code first, as append_debug does for nested leaves.
ValueType ValueBytes::typ() const {
  const auto type = value_type_from_code(code());
  if (!type) panic(kInvalidTypeCode);
  return *type;
}

// Both the type code and the exact length must match. For example, a U64 value only 7 bytes long
// yields nullopt rather than a partial read.
std::optional<std::span<const uint8_t>> ValueBytes::fixed_value(ValueType type, size_t len) const {
  if (code() != to_code(type) || value_bytes().size() != len) return std::nullopt;
  return value_bytes();
}

std::optional<std::string_view> ValueBytes::as_str() const {
  if (code() != to_code(ValueType::Str)) return std::nullopt;
  return utf8_text(value_bytes());
}

std::optional<uint64_t> ValueBytes::as_u64() const {
  const auto bytes = fixed_value(ValueType::U64, 8);
  if (!bytes) return std::nullopt;
  return load_u64_be(bytes->data());
}

// u64_to_i64 undoes the i64_to_u64 image that from_field_i64 stores, so the signed value comes
// back unchanged.
std::optional<int64_t> ValueBytes::as_i64() const {
  const auto bytes = fixed_value(ValueType::I64, 8);
  if (!bytes) return std::nullopt;
  return u64_to_i64(load_u64_be(bytes->data()));
}

std::optional<double> ValueBytes::as_f64() const {
  const auto bytes = fixed_value(ValueType::F64, 8);
  if (!bytes) return std::nullopt;
  return u64_to_f64(load_u64_be(bytes->data()));
}

std::optional<bool> ValueBytes::as_bool() const {
  const auto bytes = fixed_value(ValueType::Bool, 8);
  if (!bytes) return std::nullopt;
  // Any nonzero image reads as true, although from_field_bool only ever writes 0 or 1.
  return load_u64_be(bytes->data()) != 0;
}

std::optional<DateTime> ValueBytes::as_date() const {
  const auto bytes = fixed_value(ValueType::Date, 8);
  if (!bytes) return std::nullopt;
  // The stored image is the timestamp in nanoseconds, in the same signed-to-unsigned mapping used
  // for I64.
  return DateTime::from_timestamp_nanos(u64_to_i64(load_u64_be(bytes->data())));
}

std::optional<std::string_view> ValueBytes::as_facet() const {
  if (code() != to_code(ValueType::Facet)) return std::nullopt;
  return utf8_text(value_bytes());
}

std::optional<std::span<const uint8_t>> ValueBytes::as_bytes() const {
  if (code() != to_code(ValueType::Bytes)) return std::nullopt;
  return value_bytes();
}

std::optional<Ipv6Addr> ValueBytes::as_ip_addr() const {
  // An IP address is always stored as 16 octets. Other lengths are rejected, and the octets are
  // copied out of the span.
  const auto bytes = fixed_value(ValueType::IpAddr, 16);
  if (!bytes) return std::nullopt;
  std::array<uint8_t, 16> octets;
  std::memcpy(octets.data(), bytes->data(), octets.size());
  return Ipv6Addr(octets);
}

// A Json value is laid out as path bytes, the kJsonPathEnd byte, then a leaf that begins with its
// own type code. The first end marker splits the value. The path must be valid UTF-8, and the leaf
// may be empty.
std::optional<JsonTermParts> ValueBytes::as_json() const {
  if (code() != to_code(ValueType::Json)) return std::nullopt;
  const auto value = value_bytes();
  const auto* end = static_cast<const uint8_t*>(std::memchr(value.data(), kJsonPathEnd, value.size()));
  if (end == nullptr) return std::nullopt;
  const auto path_len = static_cast<size_t>(end - value.data());
  const auto path = utf8_text(value.first(path_len));
  if (!path) return std::nullopt;
  return JsonTermParts{*path, value.subspan(path_len + 1)};
}

void ValueBytes::append_debug(std::string& out) const {
  // A Json leaf may itself be a Json value: walk the chain in a loop, since
  // a term read from a damaged index may nest as deep as its length allows.
  ValueBytes current = *this;
  while (true) {
    const ValueType type = current.typ();
    out += "type=";
    out += value_type_name(type);
    out += ", ";
    if (type != ValueType::Json) {
      current.append_leaf_debug(out, type);
      return;
    }
    const auto parts = current.as_json();
    // A value with no end marker, or with a non-UTF-8 path, stops the output right after the type.
    if (!parts) return;
    out += "path=";
    // Path segments are separated by the byte 0x01 and shown as dots. For example, the path bytes
    // a, 0x01, b print as "a.b".
    for (const char c : parts->path) out += c == '\x01' ? '.' : c;
    out += ", ";
    // A leaf with a code outside the table does not decode: nothing is shown for it.
    if (parts->leaf.empty() || !value_type_from_code(parts->leaf[0])) return;
    // The loop continues with the leaf as a fresh value, whose first byte is now its type code.
    current = ValueBytes(parts->leaf);
  }
}

// Each case prints nothing when its accessor rejects the bytes, for example on a wrong length or
// invalid UTF-8. A damaged term therefore still yields its type and path.
void ValueBytes::append_leaf_debug(std::string& out, ValueType type) const {
  auto sink = std::back_inserter(out);
  switch (type) {
    case ValueType::Str:
      if (const auto text = as_str()) append_quoted(out, *text);
      break;
    case ValueType::U64:
      if (const auto value = as_u64()) fmt::format_to(sink, "{}", *value);
      break;
    case ValueType::I64:
      if (const auto value = as_i64()) fmt::format_to(sink, "{}", *value);
      break;
    case ValueType::F64:
      if (const auto value = as_f64()) append_f64_text(out, *value);
      break;
    case ValueType::Bool:
      if (const auto value = as_bool()) out += debug_bool(*value);
      break;
    case ValueType::Date:
      if (const auto value = as_date()) value->append_rfc3339(out);
      break;
    case ValueType::Facet:
      if (const auto encoded = as_facet()) {
        out += "Facet(";
        append_facet_text_form(out, *encoded);
        out += ')';
      }
      break;
    case ValueType::Bytes:
      // Raw bytes are printed as a decimal list, for example [1, 2, 255].
      if (const auto bytes = as_bytes()) fmt::format_to(sink, "[{}]", fmt::join(*bytes, ", "));
      break;
    case ValueType::IpAddr:
      if (const auto addr = as_ip_addr()) addr->append_text(out);
      break;
    case ValueType::Json:
      break;  // walked by append_debug
  }
}

// ---------------------------------------------------------------- Term

void Term::write_header(Field field, ValueType type) {
  // Stores the field id big-endian so that terms order first by field. For example, id 258 becomes
  // 00 00 01 02.
  const uint32_t id = field.field_id();
  bytes_[0] = static_cast<uint8_t>(id >> 24);
  bytes_[1] = static_cast<uint8_t>(id >> 16);
  bytes_[2] = static_cast<uint8_t>(id >> 8);
  bytes_[3] = static_cast<uint8_t>(id);
  bytes_[4] = to_code(type);
}

Term Term::with_type_and_field(ValueType type, Field field) {
  std::vector<uint8_t> bytes;
  // The header is zero-filled by resize and then overwritten by write_header.
  bytes.reserve(kTermHeaderLen + 8);  // room for any fixed-width value without a second allocation
  bytes.resize(kTermHeaderLen);
  Term term(std::move(bytes));
  term.write_header(field, type);
  return term;
}

Term Term::from_field_text(Field field, std::string_view text) {
  // The vector is sized exactly for the header and the text. memcpy is skipped for empty text,
  // whose data pointer may be null.
  Term term(std::vector<uint8_t>(kTermHeaderLen + text.size()));
  term.write_header(field, ValueType::Str);
  if (!text.empty()) std::memcpy(term.bytes_.data() + kTermHeaderLen, text.data(), text.size());
  return term;
}

namespace {

// A term of a fixed-width kind, from the value's order-preserving image.
Term fixed_width_term(ValueType type, Field field, uint64_t image) {
  // append_u64 writes the image as eight big-endian bytes, which is what ValueBytes::fixed_value
  // expects.
  Term term = Term::with_type_and_field(type, field);
  term.append_u64(image);
  return term;
}

Term byte_string_term(ValueType type, Field field, std::span<const uint8_t> bytes) {
  Term term = Term::with_type_and_field(type, field);
  term.append_bytes(bytes);
  return term;
}

}  // namespace

Term Term::from_field_u64(Field field, uint64_t value) { return fixed_width_term(ValueType::U64, field, value); }

Term Term::from_field_i64(Field field, int64_t value) {
  return fixed_width_term(ValueType::I64, field, i64_to_u64(value));
}

Term Term::from_field_f64(Field field, double value) {
  return fixed_width_term(ValueType::F64, field, f64_to_u64(value));
}

// A bool takes a full eight-byte slot, holding 1 or 0.
Term Term::from_field_bool(Field field, bool value) { return fixed_width_term(ValueType::Bool, field, value ? 1 : 0); }

Term Term::from_field_date(Field field, DateTime value) {
  return fixed_width_term(ValueType::Date, field, i64_to_u64(value.into_timestamp_nanos()));
}

Term Term::from_field_date_seconds(Field field, DateTime value) {
  // Truncating before encoding means every instant within the same second maps to one term.
  // Truncation is toward zero, so -1.5 s becomes -1 s.
  return from_field_date(field, value.truncate(DateTimePrecision::Seconds));
}

Term Term::from_facet(Field field, const Facet& facet) {
  return byte_string_term(ValueType::Facet, field, as_byte_span(facet.encoded_str()));
}

Term Term::from_field_bytes(Field field, std::span<const uint8_t> bytes) {
  return byte_string_term(ValueType::Bytes, field, bytes);
}

Term Term::from_field_ip_addr(Field field, const Ipv6Addr& addr) {
  return byte_string_term(ValueType::IpAddr, field, addr.octets());
}

Term Term::from_field_json_path(Field field, std::string_view json_path) {
  Term term = byte_string_term(ValueType::Json, field, as_byte_span(json_path));
  // The end marker is appended after the path so that a leaf can be added afterwards with append_*
  // calls.
  term.bytes_.push_back(kJsonPathEnd);
  return term;
}

Term Term::wrap(std::vector<uint8_t> bytes) {
  // A wrapped buffer must at least hold a full header; the value part may be empty.
  QUORLIN_ASSERT(bytes.size() >= kTermHeaderLen);
  return Term(std::move(bytes));
}

void Term::set_field_and_type(Field field, ValueType type) {
  // Drops any value bytes but keeps the vector's capacity, so a term can be reused for another
  // field or type.
  bytes_.resize(kTermHeaderLen);
  write_header(field, type);
}

void Term::truncate_value_bytes(size_t len) {
  // len counts value bytes only, not the header.
  QUORLIN_ASSERT(len <= bytes_.size() - kTermHeaderLen);
  bytes_.resize(kTermHeaderLen + len);
}

void Term::append_u64(uint64_t value) {
  // Writes the most significant byte first, mirroring load_u64_be.
  for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

void Term::append_text(std::string_view text) { append_bytes(as_byte_span(text)); }

void Term::append_bytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

void Term::append_ip_addr(const Ipv6Addr& addr) { append_bytes(addr.octets()); }

Field Term::field() const {
  // Reassembles the big-endian id written by write_header.
  return Field(static_cast<uint32_t>(bytes_[0]) << 24 | static_cast<uint32_t>(bytes_[1]) << 16 |
               static_cast<uint32_t>(bytes_[2]) << 8 | bytes_[3]);
}

std::string Term::debug() const {
  // For a U64 term holding 5 in field 1, the result is "Term(field=1, type=U64, 5)".
  std::string out = fmt::format("Term(field={}, ", field().field_id());
  value().append_debug(out);
  out += ')';
  return out;
}

// ---------------------------------------------------------------- float text

void append_f64_text(std::string& out, double value) {
  // NaN is printed without a sign.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  // The sign comes from signbit, so -0.0 prints "-0.0" and negative infinity prints "-inf".
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) {
    out += "inf";
    return;
  }
  if (magnitude == 0) {
    out += "0.0";
    return;
  }

  // fmt's "{}" gives the shortest digits that read back exactly, in a form
  // of its own choosing; take the digits and the decimal exponent from it.
  const std::string shortest = fmt::format("{}", magnitude);
  const size_t e = shortest.find('e');
  const std::string_view mantissa = std::string_view(shortest).substr(0, e);
  // No 'e' in fmt's output means the digits already stand in plain position. std::stoi accepts a
  // leading '+' in the exponent.
  const int exponent = e == std::string::npos ? 0 : std::stoi(shortest.substr(e + 1));
  std::string digits;
  // int_len counts the digits before the decimal point; together with the exponent it fixes where
  // the point falls.
  int int_len = 0;
  bool seen_point = false;
  for (const char c : mantissa) {
    if (c == '.') {
      seen_point = true;
    } else {
      digits += c;
      if (!seen_point) ++int_len;
    }
  }
  // value = 0.d1d2d3... * 10^point
  int point = int_len + exponent;
  // Stripping leading zeros moves the point. For example, "0.001" gives digits 0001 with point 1;
  // after stripping, the digits are 1 with point -2, which is 0.1 * 10^-2.
  const size_t first = digits.find_first_not_of('0');
  digits.erase(0, first);
  point -= static_cast<int>(first);
  // Stripping trailing zeros turns "100" into digits 1 with point 3, which the third branch prints
  // as "100.0".
  digits.erase(digits.find_last_not_of('0') + 1);
  const int count = static_cast<int>(digits.size());

  // Scientific form is used for very large or very small magnitudes. For 0.00015, the digits are
  // 15 with point -3, so this branch prints "1.5e-4", with an unpadded exponent.
  if (magnitude >= 1e16 || magnitude < 1e-4) {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    fmt::format_to(std::back_inserter(out), "e{}", point - 1);
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

}  // namespace quorlin
