/*
 * Holds an owned tokenizer pipeline that is never null, and copy assignment replaces it with a
 * deep clone from box_clone.
 */
#include "quorlin/tokenizer/text_analyzer.h"

#include "quorlin/common/panic.h"

namespace quorlin {

TextAnalyzer::TextAnalyzer(std::unique_ptr<BoxTokenizer> pipeline) : pipeline_(std::move(pipeline)) {
  QUORLIN_ASSERT(pipeline_ != nullptr);
}

TextAnalyzer& TextAnalyzer::operator=(const TextAnalyzer& other) {
  if (this != &other) pipeline_ = other.pipeline_->box_clone();
  return *this;
}

}  // namespace quorlin
