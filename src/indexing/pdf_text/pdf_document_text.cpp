// pdf_document_text: poppler's C++ interface behind one boundary that turns
// its failures (and any exception but a failed allocation) into values.
#include "pdf_document_text.h"

#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace tarnwick {
namespace {

// Poppler reports syntax problems of damaged files on standard error; the
// extraction must stay silent, so its messages are dropped.
void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

ExtractResult<std::string> pdf_text(std::span<const uint8_t> bytes, uint64_t text_limit) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return extract_failure("PDF too large");
  silence_poppler();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (!document) return extract_failure("PDF could not be loaded");
  if (document->is_locked()) return extract_failure("PDF needs a password");
  std::string text;
  const int pages = document->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text().to_utf8();
    // Compressed page contents let a small file hold far more text than
    // the extraction bound.
    if (text.size() + utf8.size() + 1 > text_limit) return bound_failure("PDF text beyond the extraction limit");
    // Pages are separated by a line feed so that words never join across them.
    if (i > 0) text.push_back('\n');
    text.append(utf8.begin(), utf8.end());
  }
  return text;
}

}  // namespace

ExtractResult<std::string> pdf_document_text(std::span<const uint8_t> bytes, uint64_t text_limit) {
  try {
    return pdf_text(bytes, text_limit);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return extract_failure(std::string("PDF reader failed: ") + e.what());
  }
}

}  // namespace tarnwick
