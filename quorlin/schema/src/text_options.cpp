/*
 * Builders and debug text for the options of text and JSON-object fields. Every setter is const
 * and returns a modified copy, so a chain such as RAW_STRING_PRESET.set_fast(...).set_coerce()
 * leaves the preset untouched. Debug forms are written by append_debug into a caller's string,
 * using DebugRecord for the "Name { key: value }" layout. Each debug() wrapper only creates that
 * string. Both set_fast methods share fast_option, so text and JSON-object fields map a tokenizer
 * to the fast setting the same way.
 */
#include "quorlin/schema/text_options.h"

#include "quorlin/common/debug_form.h"
#include "quorlin/schema/json_object_options.h"

namespace quorlin {

std::string_view debug_name(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::Basic:
      return "Basic";
    case IndexRecordOption::WithFreqs:
      return "WithFreqs";
    case IndexRecordOption::WithFreqsAndPositions:
      return "WithFreqsAndPositions";
  }
  // Reached only for a value outside the three enumerators; it falls back to "Basic".
  return "Basic";
}

void TokenizerName::append_debug(std::string& out) const {
  out += "TokenizerName(";
  append_quoted(out, name_);
  out += ')';
}

std::string TokenizerName::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

// Returns a copy and leaves *this unchanged, as the other setters here do.
TextFieldIndexing TextFieldIndexing::set_index_option(IndexRecordOption option) const {
  TextFieldIndexing copy = *this;
  copy.record = option;
  return copy;
}

TextFieldIndexing TextFieldIndexing::set_fieldnorms(bool on) const {
  TextFieldIndexing copy = *this;
  copy.fieldnorms = on;
  return copy;
}

TextFieldIndexing TextFieldIndexing::set_tokenizer(std::string name) const {
  TextFieldIndexing copy = *this;
  copy.tokenizer = TokenizerName(std::move(name));
  return copy;
}

void TextFieldIndexing::append_debug(std::string& out) const {
  DebugRecord(out, "TextFieldIndexing")
      .field("record", debug_name(record))
      .field("fieldnorms", debug_bool(fieldnorms))
      .field("tokenizer", tokenizer.debug())
      .finish();
}

std::string TextFieldIndexing::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

bool FastFieldTextOptions::is_fast() const {
  // A variant holding a tokenizer rather than a bool always counts as fast. Only the bool
  // alternative can be false.
  const bool* flag = std::get_if<bool>(&value_);
  return flag == nullptr || *flag;
}

void FastFieldTextOptions::append_debug(std::string& out) const {
  if (const bool* flag = std::get_if<bool>(&value_)) {
    out += "IsEnabled(";
    out += debug_bool(*flag);
    out += ')';
    return;
  }
  // Reached only when the variant does not hold a bool. It prints, for example,
  // EnabledWithTokenizer { with_tokenizer: TokenizerName("raw") }.
  DebugRecord(out, "EnabledWithTokenizer").field("with_tokenizer", tokenizer()->debug()).finish();
}

std::string FastFieldTextOptions::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

namespace {

std::string optional_indexing_debug(const std::optional<TextFieldIndexing>& indexing) {
  // An absent indexing prints as None; a present one is wrapped as Some(TextFieldIndexing { ...
  // }).
  if (!indexing) return "None";
  std::string out = "Some(";
  indexing->append_debug(out);
  out += ')';
  return out;
}

FastFieldTextOptions fast_option(std::optional<std::string> tokenizer) {
  // With a tokenizer, the result is the tokenizer variant; without one, it is the plain flag true.
  // No call through here turns fast off.
  if (tokenizer) return FastFieldTextOptions::enabled_with_tokenizer(TokenizerName(std::move(*tokenizer)));
  return FastFieldTextOptions::is_enabled(true);
}

}  // namespace

TextOptions TextOptions::with_stored() const {
  TextOptions copy = *this;
  copy.stored = true;
  return copy;
}

TextOptions TextOptions::set_indexing_options(TextFieldIndexing options) const {
  TextOptions copy = *this;
  copy.indexing = std::move(options);
  return copy;
}

// Passing nullopt enables fast without a tokenizer and never sets it back to false.
TextOptions TextOptions::set_fast(std::optional<std::string> tokenizer) const {
  TextOptions copy = *this;
  copy.fast = fast_option(std::move(tokenizer));
  return copy;
}

TextOptions TextOptions::set_coerce() const {
  TextOptions copy = *this;
  copy.coerce = true;
  return copy;
}

void TextOptions::append_debug(std::string& out) const {
  // The key order is part of the tested text. JsonObjectOptions lists stored first, while this
  // form starts with indexing.
  DebugRecord(out, "TextOptions")
      .field("indexing", optional_indexing_debug(indexing))
      .field("stored", debug_bool(stored))
      .field("fast", fast.debug())
      .field("coerce", debug_bool(coerce))
      .finish();
}

std::string TextOptions::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

JsonObjectOptions JsonObjectOptions::set_stored() const {
  JsonObjectOptions copy = *this;
  copy.stored = true;
  return copy;
}

JsonObjectOptions JsonObjectOptions::set_indexing_options(TextFieldIndexing options) const {
  JsonObjectOptions copy = *this;
  copy.indexing = std::move(options);
  return copy;
}

JsonObjectOptions JsonObjectOptions::set_fast(std::optional<std::string> tokenizer) const {
  JsonObjectOptions copy = *this;
  copy.fast = fast_option(std::move(tokenizer));
  return copy;
}

JsonObjectOptions JsonObjectOptions::set_expand_dots_enabled() const {
  JsonObjectOptions copy = *this;
  copy.expand_dots_enabled = true;
  return copy;
}

void JsonObjectOptions::append_debug(std::string& out) const {
  DebugRecord(out, "JsonObjectOptions")
      .field("stored", debug_bool(stored))
      .field("indexing", optional_indexing_debug(indexing))
      .field("fast", fast.debug())
      .field("expand_dots_enabled", debug_bool(expand_dots_enabled))
      .finish();
}

std::string JsonObjectOptions::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

}  // namespace quorlin
