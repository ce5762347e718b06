// Placeholders until the readers of PDF, .doc and .xls files land.
#include "tarnwick/indexing/legacy_formats.h"

namespace tarnwick {

ExtractResult<std::string> extract_pdf(std::span<const uint8_t>) {
  return extract_failure("PDF reading is not available");
}

ExtractResult<std::string> extract_doc(std::span<const uint8_t>) {
  return extract_failure("Word document reading is not available");
}

ExtractResult<std::unique_ptr<Workbook>> read_xls_workbook(std::span<const uint8_t>) {
  return extract_failure("BIFF workbook reading is not available");
}

}  // namespace tarnwick
