#include "quorlin/tokenizer/facet_tokenizer.h"

namespace quorlin {

FacetTokenStream::FacetTokenStream(std::string_view encoded_path, Token& token) : path_(encoded_path), token_(&token) {
  token.reset();
  token.position = 0;
}

bool FacetTokenStream::advance() {
  switch (state_) {
    case State::RootPending:
      // The root's text is empty: the token as reset.
      state_ = path_.empty() ? State::Finished : State::Emitted;
      emitted_to_ = 0;
      return true;
    case State::Emitted: {
      // The token already holds the path up to emitted_to_; each step adds
      // one more step (with its leading separator after the first).
      const size_t separator = path_.find('\0', emitted_to_ + 1);
      const size_t to = separator == std::string_view::npos ? path_.size() : separator;
      token_->text.append(path_.substr(emitted_to_, to - emitted_to_));
      emitted_to_ = to;
      if (separator == std::string_view::npos) state_ = State::Finished;
      return true;
    }
    case State::Finished:
      return false;
  }
  return false;
}

}  // namespace quorlin
