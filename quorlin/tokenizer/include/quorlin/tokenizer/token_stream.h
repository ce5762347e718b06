// TokenStream: the cursor over the tokens of one analyzed text.
//
// Built by TextAnalyzer::token_stream (one heap object per text), and
// directly for pre-tokenized values and facets. A stream borrows the
// analyzer that started it (its Token and scratch buffers) and the text: it
// must be dropped before either, and before the analyzer starts another
// stream. One thread at a time.
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorlin/tokenizer/token.h"

namespace quorlin {

// A borrowed callable taking each token: a non-owning reference to a
// function object, so handing a lambda to `process` never allocates. The
// callable must outlive the call it is passed to.
class TokenSink {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, TokenSink> && std::invocable<F&, const Token&>)
  TokenSink(F&& sink)  // NOLINT(google-explicit-constructor): passed like a callable
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(sink)))),
        call_([](void* object, const Token& token) { (*static_cast<std::remove_reference_t<F>*>(object))(token); }) {}

  void operator()(const Token& token) const { call_(object_, token); }

 private:
  void* object_;
  void (*call_)(void*, const Token&);
};

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token; false when there is none (and ever after).
  virtual bool advance() = 0;
  // The current token. Valid after an advance that returned true; before
  // the first advance, the reset token (pre-tokenized streams panic).
  virtual const Token& token() const = 0;
  virtual Token& token_mut() = 0;
  // Advances and returns the token, or null at the end. The pointer is
  // valid until the next call on this stream.
  virtual Token* next() { return advance() ? &token_mut() : nullptr; }
  // Calls `sink` with each remaining token in order.
  virtual void process(TokenSink sink) {
    while (advance()) sink(token());
  }

 protected:
  TokenStream() = default;
  TokenStream(const TokenStream&) = default;
  TokenStream& operator=(const TokenStream&) = default;
};

// What a concrete (non-virtual) stream offers, so that filters can be fused
// around it at compile time.
template <class S>
concept TokenStreamLike = std::move_constructible<S> && requires(S& stream, const S& view) {
  { stream.advance() } -> std::same_as<bool>;
  { view.token() } -> std::same_as<const Token&>;
  { stream.token_mut() } -> std::same_as<Token&>;
};

// A stream that can lower-case the letters of its all-ASCII tokens as it
// writes them, for a LowerCaser fused around it (directly or through
// filters that only look at token lengths): after lower_ascii_letters(), a
// token for which token_is_ascii() is true comes out lower-cased, and the
// lower-caser leaves it alone.
template <class S>
concept LowersAsciiTokens = TokenStreamLike<S> && requires(S& stream, const S& view) {
  stream.lower_ascii_letters();
  { view.token_is_ascii() } -> std::same_as<bool>;
};

// A tokenizer whose only state is the Token that its streams reuse; S is
// built from (text, Token&) and borrows both.
template <class S>
class StreamTokenizer {
 public:
  using Stream = S;
  S token_stream(std::string_view text) { return S(text, token_); }

 private:
  Token token_;
};

}  // namespace quorlin
