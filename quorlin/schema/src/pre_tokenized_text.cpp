/*
 * Parses and re-serializes pre-tokenized text: JSON holding a text and a list of tokens, each with
 * offset_from, offset_to, position, text and position_length. Both the outer record and each token
 * may be an object keyed by name, or an array of exactly its values in a fixed order. from_json
 * validates everything first and only then writes a compact copy in object form. The stored JSON
 * therefore has the same shape whichever input form was given.
 */
#include "quorlin/schema/document/pre_tokenized_text.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_writer.h"

namespace quorlin {
namespace {

struct ParsedToken {
  uint64_t offset_from = 0;
  uint64_t offset_to = 0;
  uint64_t position = 0;
  // Points into the parsed JSON tree, so a ParsedToken is only valid while that tree lives.
  // from_json finishes using the token before root goes out of scope.
  const std::string* text = nullptr;
  uint64_t position_length = 0;
};

// This order fixes both the array positions accepted on input and the key order written on output.
constexpr std::array<std::string_view, 5> kTokenKeys = {"offset_from", "offset_to", "position", "text",
                                                         "position_length"};

// The members of `object` named by `keys`, in key order: each exactly once,
// other keys skipped. Empty when a key is missing or repeated.
template <size_t N>
std::optional<std::array<const JsonValue*, N>> pick_members(const JsonValue& object,
                                                            const std::array<std::string_view, N>& keys) {
  std::array<const JsonValue*, N> found{};
  for (const JsonMember& member : object.members()) {
    for (size_t i = 0; i < N; ++i) {
      if (member.key != keys[i]) continue;
      if (found[i] != nullptr) return std::nullopt;
      found[i] = &member.value;
    }
  }
  for (const JsonValue* value : found) {
    if (value == nullptr) return std::nullopt;
  }
  return found;
}

// The N values of a record given as an object (by `keys`) or as an array of exactly N.
template <size_t N>
std::optional<std::array<const JsonValue*, N>> record_values(const JsonValue& value,
                                                             const std::array<std::string_view, N>& keys) {
  if (value.is_object()) return pick_members(value, keys);
  // In array form a token must have exactly five elements, e.g. [0, 5, 0, "hello", 1].
  if (!value.is_array() || value.elements().size() != N) return std::nullopt;
  std::array<const JsonValue*, N> found{};
  for (size_t i = 0; i < N; ++i) found[i] = &value.elements()[i];
  return found;
}

bool read_u64(const JsonValue* value, uint64_t& out) {
  // Numbers the reader classes as I64 or F64 fail, so for example a fractional offset rejects the
  // token.
  if (!value->is_number() || value->number_kind() != JsonNumberKind::U64) return false;
  out = value->as_u64();
  return true;
}

std::optional<ParsedToken> read_token(const JsonValue& value) {
  const auto fields = record_values(value, kTokenKeys);
  if (!fields) return std::nullopt;
  ParsedToken token;
  // The indices follow kTokenKeys: 0 offset_from, 1 offset_to, 2 position, 3 text, 4
  // position_length.
  if (!read_u64((*fields)[0], token.offset_from) || !read_u64((*fields)[1], token.offset_to) ||
      !read_u64((*fields)[2], token.position) || !(*fields)[3]->is_string() ||
      !read_u64((*fields)[4], token.position_length)) {
    return std::nullopt;
  }
  token.text = &(*fields)[3]->as_string();
  return token;
}

}  // namespace

std::optional<PreTokenizedText> PreTokenizedText::from_json(std::string_view json) {
  const auto root = parse_json(json);
  // Bad JSON, a wrong shape or any single bad token gives an empty result; no partially parsed
  // record is returned.
  if (!root) return std::nullopt;
  // The outer record takes text first and tokens second, so [text, tokens] is accepted as an
  // array.
  const auto fields = record_values(*root, std::array<std::string_view, 2>{"text", "tokens"});
  if (!fields) return std::nullopt;
  const JsonValue& text = *(*fields)[0];
  const JsonValue& tokens = *(*fields)[1];
  if (!text.is_string() || !tokens.is_array()) return std::nullopt;

  std::vector<ParsedToken> parsed;
  parsed.reserve(tokens.elements().size());
  for (const JsonValue& element : tokens.elements()) {
    auto token = read_token(element);
    if (!token) return std::nullopt;
    parsed.push_back(*token);
  }

  std::string compact;
  JsonWriter writer(compact);
  // Keys are written in one fixed order whatever order the input used, so equal inputs produce
  // identical compact text.
  writer.begin_object().key("text").string(text.as_string()).key("tokens").begin_array();
  for (const ParsedToken& token : parsed) {
    writer.begin_object()
        .key(kTokenKeys[0])
        .u64(token.offset_from)
        .key(kTokenKeys[1])
        .u64(token.offset_to)
        .key(kTokenKeys[2])
        .u64(token.position)
        .key(kTokenKeys[3])
        .string(*token.text)
        .key(kTokenKeys[4])
        .u64(token.position_length)
        .end_object();
  }
  writer.end_array().end_object();
  return PreTokenizedText(text.as_string(), std::move(compact));
}

}  // namespace quorlin
