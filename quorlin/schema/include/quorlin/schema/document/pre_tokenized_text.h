// PreTokenizedText: a pre-tokenized text value as documents hold it: the
// plain text together with the compact JSON form of the whole value
//   {"text":"hello","tokens":[{"offset_from":0,"offset_to":5,"position":0,
//    "text":"hello","position_length":1}]}
//
// Documents carry pre-tokenized values without knowing about tokens: the
// store keeps a nested one as its JSON form and a top-level one as its plain
// text; the indexing layer, which owns tokens, reads the JSON form back
// into tokens (and builds values from tokens through from_json of its own
// JSON text).
// Immutable value type; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlin {

class PreTokenizedText {
 public:
  // Reads the JSON form of a pre-tokenized value: an object with "text" and
  // "tokens" (any order, each exactly once, other keys skipped) or the array
  // [text, tokens]; each token an object with "offset_from", "offset_to",
  // "position", "text" and "position_length" (same rules) or the array of
  // these five in that order; the numbers non-negative integers of at most
  // 64 bits; whitespace only around the value. Empty on any failure.
  // The value keeps the compact JSON form, keys in the order above.
  static std::optional<PreTokenizedText> from_json(std::string_view json);

  // The plain text; borrowed from this value.
  const std::string& text() const { return text_; }
  // The compact JSON form; borrowed from this value.
  const std::string& json() const { return json_; }

  friend bool operator==(const PreTokenizedText&, const PreTokenizedText&) = default;

 private:
  PreTokenizedText(std::string text, std::string json) : text_(std::move(text)), json_(std::move(json)) {}

  std::string text_;
  std::string json_;
};

}  // namespace quorlin
