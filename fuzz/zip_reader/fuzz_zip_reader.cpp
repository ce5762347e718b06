// Fuzz target: ZIP archives, and the DOCX and XLSX readers on top of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnwick/indexing/docx_text.h"
#include "tarnwick/indexing/spreadsheet.h"
#include "tarnwick/indexing/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto archive = tarnwick::ZipArchive::open(bytes)) {
    for (const tarnwick::ZipEntry& entry : archive->entries()) (void)archive->read(entry, 1 << 20);
  }
  (void)tarnwick::extract_docx_bytes(bytes);
  if (auto workbook = tarnwick::read_xlsx_workbook(bytes)) (void)tarnwick::extract_workbook_text(**workbook);
  return 0;
}
