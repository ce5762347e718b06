// Facet: a path in a hierarchy of categories (/books/fiction), held as its
// encoded path: the steps joined by the byte 0x00, without a leading
// separator. The root facet is the empty encoded path.
//
// Facet values of documents, facet terms (whose value bytes are the encoded
// path) and the stored form all use the encoded path; the text form
// ("/a/b") shows facets in term descriptions.
// Plain value type; thread-safe.
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorlin {

inline constexpr char kFacetSep = '\0';

class Facet {
 public:
  // The root facet.
  Facet() = default;
  static Facet root() { return Facet(); }

  // Takes an encoded path as it is, unchecked (stored documents hand their
  // bytes over this way).
  static Facet from_encoded(std::string encoded) { return Facet(std::move(encoded)); }

  // The facet of these steps, in order; no steps gives the root.
  // Precondition: no step holds the byte 0x00.
  static Facet from_path(std::span<const std::string_view> steps);

  // Reads a text such as "/a/b": it must start with "/"; steps are
  // separated by "/", and a backslash makes the next character part of the
  // step ("/a\/b" has the one step "a/b"). "/" is the root. Empty when the
  // text does not start with "/" or holds the byte 0x00.
  static std::optional<Facet> from_text(std::string_view text);

  // The steps joined by 0x00; borrowed from this facet.
  std::string_view encoded_str() const { return encoded_; }
  bool is_root() const { return encoded_.empty(); }

  // The text form: "/" before each step, in which "/" and "\" are each
  // written as backslash and slash. The root gives "/".
  std::string to_string() const;

  friend bool operator==(const Facet&, const Facet&) = default;
  friend std::strong_ordering operator<=>(const Facet&, const Facet&) = default;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}

  std::string encoded_;
};

// The text form of an encoded path (see Facet::to_string).
void append_facet_text_form(std::string& out, std::string_view encoded);

}  // namespace quorlin
