// Stemmer: reduces each token's text to its stem with a Snowball algorithm.
//
// Expects lower-cased text (it is the last stage of "en_stem"). Offsets and
// positions are unchanged. The Snowball stemmer object is not thread-safe,
// so every copy of a Stemmer owns its own, and a Stemmer serves one stream
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

struct sb_stemmer;

namespace quorlin {

// The Snowball algorithms on offer.
enum class Language : uint8_t {
  Arabic,
  Danish,
  Dutch,
  English,
  Finnish,
  French,
  German,
  Greek,
  Hungarian,
  Italian,
  Norwegian,
  Portuguese,
  Romanian,
  Russian,
  Spanish,
  Swedish,
  Tamil,
  Turkish,
};

// The algorithm's name in lower case ("english").
std::string_view language_name(Language language);

class Stemmer;

template <TokenStreamLike Inner>
class StemmerStream {
 public:
  StemmerStream(Inner inner, Stemmer& stemmer) : inner_(std::move(inner)), stemmer_(&stemmer) {}

  bool advance();
  const Token& token() const { return inner_.token(); }
  Token& token_mut() { return inner_.token_mut(); }

 private:
  Inner inner_;
  Stemmer* stemmer_;
};

class Stemmer {
 public:
  // English, as in "en_stem".
  Stemmer() : Stemmer(Language::English) {}
  explicit Stemmer(Language language);
  // A copy builds its own stemming state for the same language.
  Stemmer(const Stemmer& other) : Stemmer(other.language_) {}
  Stemmer& operator=(const Stemmer& other);
  Stemmer(Stemmer&&) noexcept = default;
  Stemmer& operator=(Stemmer&&) noexcept = default;
  ~Stemmer() = default;

  Language language() const { return language_; }

  // Replaces `text` by its stem; no allocation once `text` has room for it.
  void stem(std::string& text);

  // The stream borrows this stemmer.
  template <TokenStreamLike Inner>
  StemmerStream<Inner> wrap(Inner inner) {
    return StemmerStream<Inner>(std::move(inner), *this);
  }

 private:
  struct Release {
    void operator()(sb_stemmer* stemmer) const;
  };

  Language language_;
  std::unique_ptr<sb_stemmer, Release> stemmer_;
};

template <TokenStreamLike Inner>
bool StemmerStream<Inner>::advance() {
  if (!inner_.advance()) return false;
  stemmer_->stem(inner_.token_mut().text);
  return true;
}

}  // namespace quorlin
