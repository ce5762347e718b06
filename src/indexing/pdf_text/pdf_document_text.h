// The text of a PDF by poppler, in the process that calls it, with no limit
// of memory or time: only the reader process (`tarnwick-pdf-text`, which
// runs under limits) and the benchmarks that compare with it call this. The
// indexing run reads PDFs through `PdfTextProcess`. Thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tarnwick/indexing/extract_result.h"

namespace tarnwick {

// The plain text of every page of the PDF `bytes`, as UTF-8, pages separated
// by a line feed. A document that needs a password or that cannot be parsed
// fails; one whose text exceeds `text_limit` bytes fails beyond the bound.
// An allocation that fails throws std::bad_alloc; poppler's own exceptions
// become failures.
ExtractResult<std::string> pdf_document_text(std::span<const uint8_t> bytes, uint64_t text_limit);

}  // namespace tarnwick
