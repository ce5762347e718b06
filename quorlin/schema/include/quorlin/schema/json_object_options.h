// Options of a JSON-object field: stored, indexed through an analyzer, fast
// column, and whether dots in keys split them into path segments.
//
// Plain value type; thread-safe to share once built. Setters return a
// modified copy.
#pragma once

#include <optional>
#include <string>

#include "quorlin/schema/text_options.h"

namespace quorlin {

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;  // absent: not indexed
  FastFieldTextOptions fast;
  bool expand_dots_enabled = false;

  // The indexing options, or null when the field is not indexed. Borrowed from this object.
  const TextFieldIndexing* indexing_options() const { return indexing ? &*indexing : nullptr; }

  [[nodiscard]] JsonObjectOptions set_stored() const;
  [[nodiscard]] JsonObjectOptions set_indexing_options(TextFieldIndexing indexing) const;
  [[nodiscard]] JsonObjectOptions set_fast(std::optional<std::string> tokenizer = std::nullopt) const;
  [[nodiscard]] JsonObjectOptions set_expand_dots_enabled() const;

  // Diagnostic form: JsonObjectOptions { stored: .., indexing: .., fast: .., expand_dots_enabled: .. }.
  void append_debug(std::string& out) const;
  std::string debug() const;

  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;
};

}  // namespace quorlin
