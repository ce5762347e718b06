/*
 * Stems a token's text in place with a Snowball stemmer, one per Stemmer object, opened for the
 * UTF-8 encoding under the algorithm name that a Language maps to. The name comes from a fixed
 * table indexed by the enum's numeric value. stem rewrites the text only when the stem differs.
 * Copy assignment opens a new Snowball stemmer for the other object's language instead of sharing
 * its handle, and the Release deleter closes it.
 */
#include "quorlin/tokenizer/stemmer.h"

#include <libstemmer.h>

#include <array>
#include <climits>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// The order must follow Language's values, since language_name indexes this table by the enum's
// number.
constexpr std::array<std::string_view, 18> kAlgorithmNames = {
    "arabic",    "danish",     "dutch",    "english", "finnish", "french",  "german",  "greek", "hungarian",
    "italian",   "norwegian",  "portuguese", "romanian", "russian", "spanish", "swedish", "tamil", "turkish",
};

sb_stemmer* open_stemmer(Language language) {
  // The names are literals, so the view is terminated.
  sb_stemmer* stemmer = sb_stemmer_new(language_name(language).data(), "UTF_8");
  // A null handle from Snowball panics here, so a constructed Stemmer never holds one.
  QUORLIN_ASSERT_MSG(stemmer != nullptr, "the Snowball stemmer could not be created");
  return stemmer;
}

}  // namespace

std::string_view language_name(Language language) {
  const auto index = static_cast<size_t>(language);
  // A value outside the 18 names panics instead of reading past the table.
  QUORLIN_ASSERT(index < kAlgorithmNames.size());
  return kAlgorithmNames[index];
}

void Stemmer::Release::operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }

Stemmer::Stemmer(Language language) : language_(language), stemmer_(open_stemmer(language)) {}

// Each copy gets its own Snowball state, so the length that stem reads back after a call is never
// another copy's.
Stemmer& Stemmer::operator=(const Stemmer& other) {
  if (this != &other) {
    stemmer_.reset(open_stemmer(other.language_));
    language_ = other.language_;
  }
  return *this;
}

void Stemmer::stem(std::string& text) {
  QUORLIN_ASSERT(stemmer_ != nullptr);
  // Snowball takes the length as an int, so a longer text panics instead of being cut short.
  QUORLIN_ASSERT(text.size() <= static_cast<size_t>(INT_MAX));
  const sb_symbol* stemmed = sb_stemmer_stem(stemmer_.get(), reinterpret_cast<const sb_symbol*>(text.data()),
                                             static_cast<int>(text.size()));
  QUORLIN_ASSERT_MSG(stemmed != nullptr, "out of memory while stemming");
  // The length is part of the stemmer's state after this call, so it must be read before this
  // stemmer stems again.
  const auto length = static_cast<size_t>(sb_stemmer_length(stemmer_.get()));
  // assign reuses the token's buffer once it is large enough.
  if (length != text.size() || std::string_view(reinterpret_cast<const char*>(stemmed), length) != text) {
    text.assign(reinterpret_cast<const char*>(stemmed), length);
  }
}

}  // namespace quorlin
