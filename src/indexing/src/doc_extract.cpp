// extract_doc: the Word reader behind the public reader interface.
#include "doc_reader.h"
#include "tarnwick/indexing/legacy_formats.h"

namespace tarnwick {

ExtractResult<std::string> extract_doc(std::span<const uint8_t> bytes) {
  auto text = detail::read_word_text(bytes);
  if (!text && text.error() == detail::WordFailure::TooLarge)
    return bound_failure(std::string(detail::word_failure_text(text.error())));
  if (!text) return extract_failure(std::string(detail::word_failure_text(text.error())));
  return std::move(*text);
}

}  // namespace tarnwick
