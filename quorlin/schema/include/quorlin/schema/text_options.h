// Options of text fields: whether and how the text is analyzed and indexed,
// stored, and kept in a fast column. `TextFieldIndexing` and
// `FastFieldTextOptions` are shared with JSON-object fields.
//
// Read by the segment writer, the readers and the fast-field writers; built
// by the application at start-up and by the schema JSON reader.
// Plain value types; thread-safe to share once built. The setters return a
// modified copy, so presets can be refined in one expression:
//   FULL_TEXT_PRESET.with_stored().set_fast("raw")
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quorlin/schema/index_record_option.h"

namespace quorlin {

// The name of an analyzer registered with the index's analyzer registry.
class TokenizerName {
 public:
  explicit TokenizerName(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Diagnostic form: TokenizerName("default").
  void append_debug(std::string& out) const;
  std::string debug() const;

  friend bool operator==(const TokenizerName&, const TokenizerName&) = default;

 private:
  std::string name_;
};

// How the text of a text or JSON-object field is indexed.
struct TextFieldIndexing {
  IndexRecordOption record = IndexRecordOption::Basic;
  bool fieldnorms = true;
  TokenizerName tokenizer{"default"};

  [[nodiscard]] TextFieldIndexing set_index_option(IndexRecordOption option) const;
  [[nodiscard]] TextFieldIndexing set_fieldnorms(bool on) const;
  [[nodiscard]] TextFieldIndexing set_tokenizer(std::string name) const;

  // Diagnostic form: TextFieldIndexing { record: .., fieldnorms: .., tokenizer: .. }.
  void append_debug(std::string& out) const;
  std::string debug() const;

  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;
};

// Whether a text or JSON-object field has a fast column: the plain flag
// (`IsEnabled`), or a column whose text values go through a named analyzer
// (`EnabledWithTokenizer`). The default is `IsEnabled(false)`.
class FastFieldTextOptions {
 public:
  FastFieldTextOptions() = default;
  static FastFieldTextOptions is_enabled(bool on) { return FastFieldTextOptions(Variant(on)); }
  static FastFieldTextOptions enabled_with_tokenizer(TokenizerName tokenizer) {
    return FastFieldTextOptions(Variant(std::move(tokenizer)));
  }

  // True for `EnabledWithTokenizer` and for `IsEnabled(true)`.
  bool is_fast() const;
  // The analyzer of `EnabledWithTokenizer`; null for `IsEnabled`. Borrowed from this object.
  const TokenizerName* tokenizer() const { return std::get_if<TokenizerName>(&value_); }

  // Diagnostic form: IsEnabled(false) or EnabledWithTokenizer { with_tokenizer: TokenizerName("raw") }.
  void append_debug(std::string& out) const;
  std::string debug() const;

  friend bool operator==(const FastFieldTextOptions&, const FastFieldTextOptions&) = default;

 private:
  using Variant = std::variant<bool, TokenizerName>;
  explicit FastFieldTextOptions(Variant value) : value_(std::move(value)) {}

  Variant value_{false};
};

// Options of a text (`Str`) field.
struct TextOptions {
  std::optional<TextFieldIndexing> indexing;  // absent: not indexed
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;  // carried and persisted; nothing consults it

  // The indexing options, or null when the field is not indexed. Borrowed from this object.
  const TextFieldIndexing* indexing_options() const { return indexing ? &*indexing : nullptr; }

  [[nodiscard]] TextOptions with_stored() const;
  [[nodiscard]] TextOptions set_stored() const { return with_stored(); }
  [[nodiscard]] TextOptions set_indexing_options(TextFieldIndexing indexing) const;
  // A fast column; with an analyzer name it is `EnabledWithTokenizer`, else `IsEnabled(true)`.
  [[nodiscard]] TextOptions set_fast(std::optional<std::string> tokenizer = std::nullopt) const;
  [[nodiscard]] TextOptions set_coerce() const;

  // Diagnostic form: TextOptions { indexing: .., stored: .., fast: .., coerce: .. }.
  void append_debug(std::string& out) const;
  std::string debug() const;

  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};

// Analyzed full text: "default" analyzer, frequencies and positions, field norms.
inline const TextOptions FULL_TEXT_PRESET{
    .indexing = TextFieldIndexing{IndexRecordOption::WithFreqsAndPositions, true, TokenizerName("default")},
    .stored = false,
    .fast = FastFieldTextOptions(),
    .coerce = false,
};
// One term per value: "raw" analyzer, document ids only, field norms.
inline const TextOptions RAW_STRING_PRESET{
    .indexing = TextFieldIndexing{IndexRecordOption::Basic, true, TokenizerName("raw")},
    .stored = false,
    .fast = FastFieldTextOptions(),
    .coerce = false,
};

}  // namespace quorlin
