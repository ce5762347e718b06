// JsonValue: the document tree built by the strict JSON reader (json_reader.h).
//
// Stored formats ("meta.json", ".managed.json", pre-tokenized text, the
// folder registry) are read into this tree and then walked by the record
// readers (json_record.h). The tree keeps what a general JSON library drops:
// object members in document order with duplicate keys kept, numbers with
// their kind and raw text, and the start and end position of every value, so
// that semantic errors can name where they happened.
//
// A value type; immutable once built, so it may be read from any number of
// threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

// A place in the JSON text: line counted from 1, column in bytes counted
// from 1 on that line. A value's start is its first byte, its end its last
// byte. (Reader errors may report column 0: see JsonError.)
struct JsonPosition {
  uint64_t line = 1;
  uint64_t column = 0;
  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

enum class JsonKind : uint8_t { Null, Bool, Number, String, Array, Object };

// How a number was read. A JSON integer that fits in 64 unsigned bits is
// U64; a negative integer that fits in 64 signed bits is I64; every other
// number (a fraction, an exponent, an integer out of both ranges, and -0) is
// F64. These are the kinds the error messages name ("integer", "floating
// point").
enum class JsonNumberKind : uint8_t { U64, I64, F64 };

struct JsonMember;

class JsonValue {
 public:
  // A null at position {1, 0}.
  JsonValue() = default;

  static JsonValue null();
  static JsonValue boolean(bool value);
  static JsonValue u64(uint64_t value);
  static JsonValue i64(int64_t value);
  static JsonValue f64(double value);
  static JsonValue string(std::string value);
  static JsonValue array(std::vector<JsonValue> elements);
  static JsonValue object(std::vector<JsonMember> members);
  // `number` with the raw text it was read from.
  static JsonValue number_with_text(JsonValue number, std::string text);

  JsonKind kind() const { return kind_; }
  bool is_null() const { return kind_ == JsonKind::Null; }
  bool is_bool() const { return kind_ == JsonKind::Bool; }
  bool is_number() const { return kind_ == JsonKind::Number; }
  bool is_string() const { return kind_ == JsonKind::String; }
  bool is_array() const { return kind_ == JsonKind::Array; }
  bool is_object() const { return kind_ == JsonKind::Object; }

  // Accessors; each requires the matching kind (QUORLIN_ASSERT).
  bool as_bool() const;
  JsonNumberKind number_kind() const;
  uint64_t as_u64() const;  // number_kind() == U64
  int64_t as_i64() const;   // number_kind() == I64
  double as_f64() const;    // any number kind, converted
  // The decoded text of a string (valid UTF-8).
  const std::string& as_string() const;
  std::span<const JsonValue> elements() const;
  // Members in document order; a key given twice appears twice.
  std::span<const JsonMember> members() const;

  // The number as it stood in the text ("" for numbers built in code).
  std::string_view number_text() const;

  // The first member with `key`, or null. Record readers use
  // JsonRecordReader instead, which also sees duplicates.
  const JsonValue* find(std::string_view key) const;

  // Same kind and content, members in the same order; positions and raw
  // number texts are ignored. Numbers compare by kind and value.
  bool same_content(const JsonValue& other) const;

  JsonPosition start() const { return start_; }
  JsonPosition end() const { return end_; }
  void set_span(JsonPosition start, JsonPosition end) {
    start_ = start;
    end_ = end;
  }

 private:
  JsonKind kind_ = JsonKind::Null;
  JsonNumberKind number_kind_ = JsonNumberKind::U64;
  union {
    bool boolean_;
    uint64_t u64_;
    int64_t i64_;
    double f64_ = 0;
  };
  std::string text_;  // the string, or the raw number text
  std::vector<JsonValue> elements_;
  std::vector<JsonMember> members_;
  JsonPosition start_{};
  JsonPosition end_{};
};

struct JsonMember {
  std::string key;
  JsonPosition key_start;  // the opening quote
  JsonPosition key_end;    // the closing quote
  JsonValue value;
};

}  // namespace quorlin
