/*
 * Writes and reads the JSON form of PreTokenizedString, and checks the index of the stream's
 * current token. Writing tests every text for valid UTF-8 before anything is emitted, then writes
 * the compact form with JsonWriter. Reading builds one Token per element with JsonRecordReader,
 * collects them with read_json_vector, and then fills the value's two fields. The stream's token
 * accessors go through checked_index, which panics before the first advance and past the end.
 */
#include "quorlin/tokenizer/tokenized_string.h"

#include <fmt/format.h>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_record.h"
#include "quorlin/common/json_writer.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/utf8.h"

namespace quorlin {
namespace {

// All five keys are required, and a failed read passes the reader's error up unchanged.
JsonResult<Token> read_token(const JsonValue& value) {
  Token token;
  JsonStatus status = JsonRecordReader("struct Token")
                          .required("offset_from", json_to(token.offset_from))
                          .required("offset_to", json_to(token.offset_to))
                          .required("position", json_to(token.position))
                          .required("text", json_to(token.text))
                          .required("position_length", json_to(token.position_length))
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return token;
}

JsonResult<std::vector<Token>> read_tokens(const JsonValue& value) {
  return read_json_vector<Token>(value, read_token);
}

JsonResult<PreTokenizedString> read_pre_tokenized(const JsonValue& value) {
  PreTokenizedString out;
  JsonStatus status = JsonRecordReader("struct PreTokenizedString")
                          .required("text", json_to(out.text))
                          .required("tokens", json_into(out.tokens, read_tokens))
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

}  // namespace

IoResult<void> append_pre_tokenized_json(std::string& out, const PreTokenizedString& value) {
  // Every text is checked before the writer starts, so one bad token text among many still leaves
  // out untouched.
  bool ok = is_valid_utf8(value.text);
  for (const Token& token : value.tokens) ok = ok && is_valid_utf8(token.text);
  if (!ok) return std::unexpected(IoError(IoErrorKind::Other, std::string(kPreTokenizedDumpFailure)));

  JsonWriter writer(out, JsonStyle::Compact);
  writer.begin_object().key("text").string(value.text).key("tokens").begin_array();
  for (const Token& token : value.tokens) {
    writer.begin_object()
        .key("offset_from")
        .u64(token.offset_from)
        .key("offset_to")
        .u64(token.offset_to)
        .key("position")
        .u64(token.position)
        .key("text")
        .string(token.text)
        .key("position_length")
        .u64(token.position_length)
        .end_object();
  }
  writer.end_array().end_object();
  return {};
}

IoResult<std::string> write_pre_tokenized_json(const PreTokenizedString& value) {
  std::string out;
  QUORLIN_TRY(append_pre_tokenized_json(out, value));
  return out;
}

JsonResult<PreTokenizedString> parse_pre_tokenized_json(std::string_view text) {
  return parse_json_as(text, read_pre_tokenized);
}

size_t PreTokenizedStream::checked_index() const {
  // current_ stays at -1 until the first advance, so this catches any read made before it.
  QUORLIN_ASSERT_MSG(current_ >= 0, "TokenStream not initialized. You should call advance() at least once.");
  const auto index = static_cast<size_t>(current_);
  // advance stops current_ at the token count, so after the end the index equals the size. With 2
  // tokens, a third advance leaves index 2, and reading the token then panics here.
  if (index >= value_.tokens.size()) {
    panic(fmt::format("index out of bounds: the len is {} but the index is {}", value_.tokens.size(), index));
  }
  return index;
}

}  // namespace quorlin
