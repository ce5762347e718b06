// TextAnalyzer: a tokenizer followed by filters, behind one owned pipeline.
//
// Built-in analyzers come from TokenizerManager; custom ones are composed
// at compile time, each filter fused around the stream of the stage before:
//
//   TextAnalyzer en = TextAnalyzer::builder(SimpleTokenizer())
//                         .filter(RemoveLongFilter::limit(40))
//                         .filter(LowerCaser())
//                         .filter(Stemmer(Language::English))
//                         .build();
//
// A stream borrows its analyzer exclusively, so one analyzer runs one stream
// at a time: every thread (every concurrent user) takes its own copy.
// Copying clones the pipeline (own Token, scratch buffers and stemmer).
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "quorlin/tokenizer/box_tokenizer.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

// A tokenizer with one more filter fused around its stream. A filter F has
// `template <TokenStreamLike S> auto wrap(S)`, which builds the filtered
// stream; the stream may borrow the filter's own state (scratch buffers).
template <Tokenizer T, class F>
class FilteredTokenizer {
 public:
  FilteredTokenizer(T tokenizer, F filter) : tokenizer_(std::move(tokenizer)), filter_(std::move(filter)) {}

  auto token_stream(std::string_view text) { return filter_.wrap(tokenizer_.token_stream(text)); }

 private:
  T tokenizer_;
  F filter_;
};

template <Tokenizer T>
class TextAnalyzerBuilder;

class TextAnalyzer {
 public:
  explicit TextAnalyzer(std::unique_ptr<BoxTokenizer> pipeline);
  // A pipeline of just `tokenizer`.
  template <Tokenizer T>
  explicit TextAnalyzer(T tokenizer)
      : pipeline_(std::make_unique<detail::BoxedTokenizer<T>>(std::move(tokenizer))) {}

  template <Tokenizer T>
  static TextAnalyzerBuilder<T> builder(T tokenizer);

  TextAnalyzer(const TextAnalyzer& other) : pipeline_(other.pipeline_->box_clone()) {}
  TextAnalyzer& operator=(const TextAnalyzer& other);
  TextAnalyzer(TextAnalyzer&&) noexcept = default;
  TextAnalyzer& operator=(TextAnalyzer&&) noexcept = default;
  ~TextAnalyzer() = default;

  // An independent copy of the pipeline.
  TextAnalyzer clone() const { return TextAnalyzer(*this); }

  // A stream over `text`; it borrows `text` and this analyzer and must be
  // dropped before either, and before the next token_stream call.
  std::unique_ptr<TokenStream> token_stream(std::string_view text) { return pipeline_->token_stream(text); }

 private:
  std::unique_ptr<BoxTokenizer> pipeline_;
};

template <Tokenizer T>
class TextAnalyzerBuilder {
 public:
  explicit TextAnalyzerBuilder(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // Appends a filter after the stages so far.
  template <class F>
  TextAnalyzerBuilder<FilteredTokenizer<T, F>> filter(F filter) && {
    return TextAnalyzerBuilder<FilteredTokenizer<T, F>>(
        FilteredTokenizer<T, F>(std::move(tokenizer_), std::move(filter)));
  }

  TextAnalyzer build() && { return TextAnalyzer(std::move(tokenizer_)); }

 private:
  T tokenizer_;
};

template <Tokenizer T>
TextAnalyzerBuilder<T> TextAnalyzer::builder(T tokenizer) {
  return TextAnalyzerBuilder<T>(std::move(tokenizer));
}

}  // namespace quorlin
