/*
 * Writes JSON text: append_json_string and append_json_f64 format single scalars, and JsonWriter
 * streams a whole document into a caller's string. The writer keeps a stack of open containers.
 * Each Level records whether it is an object, whether it has items yet and whether a key awaits
 * its value. before_value and key use that stack to place commas and indentation and to enforce
 * key/value alternation, asserting on misuse. One top-level value may be written, and value
 * replays a JsonValue tree through the same calls.
 */
#include "quorlin/common/json_writer.h"

#include <cmath>

#include <fmt/format.h>

#include "quorlin/common/panic.h"
#include "quorlin/common/utf8.h"

namespace quorlin {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Bytes that need no escape are copied in batches from run up to i, not one at a time.
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      const size_t length = utf8_sequence_length(bytes + i, text.size() - i);
      if (length != 0) {
        i += length;
        continue;
      }
      // A file the reader would refuse must never be written (an unreadable
      // "meta.json" loses the index), so a stray byte becomes U+FFFD.
      out.append(text.substr(run, i - run));
      out += kUtf8ReplacementCharacter;
      run = ++i;
      continue;
    }
    // Bytes 0x20 and above, other than quote and backslash, pass through unchanged, including
    // 0x7F.
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0xF]);
        break;
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void append_json_f64(std::string& out, double value) {
  // NaN and the infinities have no JSON form and become null, so they do not read back as numbers.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // fmt's shortest round-trip text, with the exponent written without '+'
  // or leading zeros ("1e+20" -> "1e20", "1e-05" -> "1e-5").
  const std::string text = fmt::format("{}", value);
  const size_t e = text.find('e');
  // Without an exponent, an integral value gets ".0" so it stays a float: 3.0 formats as "3" and
  // is written "3.0". Exponent forms get no dot.
  if (e == std::string::npos) {
    out += text;
    if (text.find('.') == std::string::npos) out += ".0";
    return;
  }
  out.append(text, 0, e + 1);
  size_t i = e + 1;
  if (text[i] == '+') {
    ++i;
  } else if (text[i] == '-') {
    out.push_back('-');
    ++i;
  }
  while (i + 1 < text.size() && text[i] == '0') ++i;
  out.append(text, i);
}

std::string format_json_f64(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}

JsonWriter::JsonWriter(std::string& out, JsonStyle style) : out_(out), style_(style) {}

// Indents two spaces per open level; close calls this after popping, so the closing bracket lines
// up with its opener.
void JsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * stack_.size(), ' ');
}

void JsonWriter::before_value() {
  if (stack_.empty()) {
    QUORLIN_ASSERT_MSG(!wrote_top_, "JsonWriter: a second top-level value");
    wrote_top_ = true;
    return;
  }
  Level& level = stack_.back();
  // In an object, key already wrote the comma and indentation, so a value only consumes the
  // pending key.
  if (level.is_object) {
    QUORLIN_ASSERT_MSG(level.expects_value, "JsonWriter: an object member without a key");
    level.expects_value = false;
    return;
  }
  // Arrays place a comma before every element but the first.
  if (level.has_items) out_.push_back(',');
  level.has_items = true;
  if (style_ == JsonStyle::Pretty) newline_indent();
}

JsonWriter& JsonWriter::key(std::string_view name) {
  QUORLIN_ASSERT_MSG(!stack_.empty() && stack_.back().is_object && !stack_.back().expects_value,
                     "JsonWriter: a key outside an object or after another key");
  Level& level = stack_.back();
  if (level.has_items) out_.push_back(',');
  level.has_items = true;
  level.expects_value = true;
  if (style_ == JsonStyle::Pretty) newline_indent();
  append_json_string(out_, name);
  out_ += style_ == JsonStyle::Pretty ? ": " : ":";
  return *this;
}

void JsonWriter::open(bool is_object) {
  before_value();
  out_.push_back(is_object ? '{' : '[');
  stack_.push_back(Level{is_object});
}

void JsonWriter::close(bool is_object) {
  // Also refuses to close an object whose last key has no value.
  QUORLIN_ASSERT_MSG(!stack_.empty() && stack_.back().is_object == is_object && !stack_.back().expects_value,
                     "JsonWriter: an end that does not match");
  const bool has_items = stack_.back().has_items;
  stack_.pop_back();
  // An empty container stays on one line as {} or [] even in Pretty style.
  if (has_items && style_ == JsonStyle::Pretty) newline_indent();
  out_.push_back(is_object ? '}' : ']');
}

JsonWriter& JsonWriter::begin_object() {
  open(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close(true);
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  open(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(false);
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::u64(uint64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

JsonWriter& JsonWriter::i64(int64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

JsonWriter& JsonWriter::f64(double value) {
  before_value();
  append_json_f64(out_, value);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
  return *this;
}

JsonWriter& JsonWriter::value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: return null();
    case JsonKind::Bool: return boolean(value.as_bool());
    case JsonKind::Number:
      switch (value.number_kind()) {
        case JsonNumberKind::U64: return u64(value.as_u64());
        case JsonNumberKind::I64: return i64(value.as_i64());
        case JsonNumberKind::F64: return f64(value.as_f64());
      }
      // Reached only for a number kind outside the three handled above, and then nothing is
      // written.
      break;
    case JsonKind::String: return string(value.as_string());
    case JsonKind::Array:
      begin_array();
      // this->value is needed because the parameter named value hides the member function.
      for (const JsonValue& element : value.elements()) this->value(element);
      return end_array();
    case JsonKind::Object:
      begin_object();
      for (const JsonMember& member : value.members()) key(member.key).value(member.value);
      return end_object();
  }
  return *this;
}

std::string write_json(const JsonValue& value, JsonStyle style) {
  std::string out;
  JsonWriter(out, style).value(value);
  return out;
}

}  // namespace quorlin
