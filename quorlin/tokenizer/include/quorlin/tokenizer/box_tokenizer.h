// BoxTokenizer: the interface of one analyzer pipeline, and the adapters
// that put a compile-time pipeline (a tokenizer with filters fused around
// its stream) behind it.
//
// A pipeline type T is any copyable type with
//   T::token_stream(std::string_view) -> a TokenStreamLike value
// (SimpleTokenizer, a tokenizer wrapped in filters by TextAnalyzerBuilder,
// FacetTokenizer, ...). Its stream is one object in which every stage is
// inlined; boxing it costs one heap allocation per analyzed text, none per
// token. Used through TextAnalyzer; one thread at a time per pipeline.
#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <utility>

#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

template <class T>
concept Tokenizer = std::copy_constructible<T> && requires(T& tokenizer, std::string_view text) {
  { tokenizer.token_stream(text) } -> TokenStreamLike;
};

template <Tokenizer T>
using TokenizerStream = decltype(std::declval<T&>().token_stream(std::string_view()));

class BoxTokenizer {
 public:
  virtual ~BoxTokenizer() = default;
  // A stream over `text`, borrowing `text` and this pipeline (see
  // token_stream.h for the lifetimes).
  virtual std::unique_ptr<TokenStream> token_stream(std::string_view text) = 0;
  // An independent copy: own Token, own scratch buffers, same settings.
  virtual std::unique_ptr<BoxTokenizer> box_clone() const = 0;

 protected:
  BoxTokenizer() = default;
  BoxTokenizer(const BoxTokenizer&) = default;
  BoxTokenizer& operator=(const BoxTokenizer&) = default;
};

namespace detail {

template <TokenStreamLike S>
class BoxedStream final : public TokenStream {
 public:
  explicit BoxedStream(S stream) : stream_(std::move(stream)) {}

  bool advance() override { return stream_.advance(); }
  const Token& token() const override { return stream_.token(); }
  Token& token_mut() override { return stream_.token_mut(); }
  Token* next() override { return stream_.advance() ? &stream_.token_mut() : nullptr; }
  void process(TokenSink sink) override {
    while (stream_.advance()) sink(stream_.token());
  }

 private:
  S stream_;
};

template <Tokenizer T>
class BoxedTokenizer final : public BoxTokenizer {
 public:
  explicit BoxedTokenizer(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  std::unique_ptr<TokenStream> token_stream(std::string_view text) override {
    using S = TokenizerStream<T>;
    if constexpr (std::derived_from<S, TokenStream>) {
      return std::make_unique<S>(tokenizer_.token_stream(text));
    } else {
      return std::make_unique<BoxedStream<S>>(tokenizer_.token_stream(text));
    }
  }
  std::unique_ptr<BoxTokenizer> box_clone() const override { return std::make_unique<BoxedTokenizer>(tokenizer_); }

 private:
  T tokenizer_;
};

}  // namespace detail
}  // namespace quorlin
