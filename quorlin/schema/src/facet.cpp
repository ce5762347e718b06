/*
 * Converts facets between three forms: a list of steps, a slash-separated text form, and the
 * encoded string kept in encoded_, in which steps are joined by kFacetSep. from_text and
 * append_facet_text_form translate between the text form and the encoding, with a backslash on
 * input taking the next character literally.
 */
#include "quorlin/schema/facet.h"

#include "quorlin/common/panic.h"

namespace quorlin {

Facet Facet::from_path(std::span<const std::string_view> steps) {
  std::string encoded;
  for (size_t i = 0; i < steps.size(); ++i) {
    // A step holding kFacetSep would split into two steps once encoded, so it is rejected
    // outright.
    QUORLIN_ASSERT_MSG(steps[i].find(kFacetSep) == std::string_view::npos, "facet steps may not hold a 0 byte");
    if (i > 0) encoded += kFacetSep;
    encoded += steps[i];
  }
  return Facet(std::move(encoded));
}

std::optional<Facet> Facet::from_text(std::string_view text) {
  // Rejects empty text, text that does not start with '/', and text that already holds kFacetSep.
  if (text.empty() || text[0] != '/' || text.find(kFacetSep) != std::string_view::npos) return std::nullopt;
  if (text.size() == 1) return Facet();
  std::string encoded;
  encoded.reserve(text.size() - 1);
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    // The escaped character is copied as is, so "/a\/b" yields one step "a/b". A backslash as the
    // last character falls through and is kept.
    if (c == '\\' && i + 1 < text.size()) {
      encoded += text[++i];
    } else if (c == '/') {
      encoded += kFacetSep;
    } else {
      encoded += c;
    }
  }
  return Facet(std::move(encoded));
}

std::string Facet::to_string() const {
  std::string out;
  append_facet_text_form(out, encoded_);
  return out;
}

void append_facet_text_form(std::string& out, std::string_view encoded) {
  out += '/';
  for (const char c : encoded) {
    if (c == kFacetSep) {
      out += '/';
    } else if (c == '/' || c == '\\') {
      out += "\\/";
    } else {
      out += c;
    }
  }
}

}  // namespace quorlin
