// PreTokenizedString: a text that comes with its own tokens, and the
// stream over them; plus its JSON form, in which the document store keeps
// pre-tokenized values nested inside arrays and objects:
//
//   {"text":"hello","tokens":[{"offset_from":0,"offset_to":5,"position":0,
//    "text":"hello","position_length":1}]}
//
// Value types and pure functions; a stream is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/io_error.h"
#include "quorlin/common/json_error.h"
#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  friend bool operator==(const PreTokenizedString&, const PreTokenizedString&) = default;
};

// What the document store reports when writing or reading the JSON form
// fails (I/O errors of kind Other).
inline constexpr std::string_view kPreTokenizedDumpFailure = "Failed to dump PreTokenizedString to json.";
inline constexpr std::string_view kPreTokenizedParseFailure = "Failed to parse string data as PreTokenizedString.";

// Appends the compact JSON form of `value` to `out`: keys "text", "tokens";
// each token with "offset_from", "offset_to", "position", "text",
// "position_length" in that order. A text (the value's or a token's) that is
// not well-formed UTF-8 would make JSON that no reader accepts, so it fails
// instead with IoError{Other, kPreTokenizedDumpFailure}, leaving `out`
// unchanged.
[[nodiscard]] IoResult<void> append_pre_tokenized_json(std::string& out, const PreTokenizedString& value);
[[nodiscard]] IoResult<std::string> write_pre_tokenized_json(const PreTokenizedString& value);

// Reads the JSON form: an object with "text" and "tokens" (any order, each
// once, other keys skipped) or the array [text, tokens]; each token an
// object with its five keys (same rules) or an array of the five values in
// the order above. Numbers are non-negative integers of at most 64 bits.
// Only whitespace may surround the value. Errors are the JSON reader's,
// naming "struct PreTokenizedString" and "struct Token"; callers report
// kPreTokenizedParseFailure instead.
[[nodiscard]] JsonResult<PreTokenizedString> parse_pre_tokenized_json(std::string_view text);

// The stream over a pre-tokenized value: its own tokens, unchanged.
class PreTokenizedStream final : public TokenStream {
 public:
  // Owns the value (the segment writer passes a copy).
  explicit PreTokenizedStream(PreTokenizedString value) : value_(std::move(value)) {}

  bool advance() override {
    const auto count = static_cast<int64_t>(value_.tokens.size());
    if (current_ < count) ++current_;  // stops one past the end: never overflows
    return current_ < count;
  }
  // Before the first advance: panics with "TokenStream not initialized. You
  // should call advance() at least once."; past the end: panics with an
  // index-out-of-range message.
  const Token& token() const override { return value_.tokens[checked_index()]; }
  Token& token_mut() override { return value_.tokens[checked_index()]; }

 private:
  size_t checked_index() const;

  PreTokenizedString value_;
  int64_t current_ = -1;
};

}  // namespace quorlin
