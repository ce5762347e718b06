// Fuzz target: ZIP archives, each entry read whole and in pieces, and the
// DOCX and XLSX readers on top of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwick/indexing/docx_text.h"
#include "tarnwick/indexing/spreadsheet.h"
#include "tarnwick/indexing/zip_archive.h"

namespace {

constexpr uint64_t kMaxEntry = 1 << 20;

// Streams `entry` in small pieces of changing size: the joined pieces must
// be what `read` gives, and a stream must fail, and keep failing, where
// `read` fails.
void stream_entry(const tarnwick::ZipArchive& archive, const tarnwick::ZipEntry& entry) {
  auto whole = archive.read(entry, kMaxEntry);
  auto reader = archive.stream(entry, kMaxEntry);
  if (!reader) {
    if (whole) __builtin_trap();
    return;
  }
  constexpr size_t kPieces[] = {1, 7, 64, 4093};
  std::string joined;
  std::string piece;
  for (size_t i = 0;; ++i) {
    piece.clear();
    auto got = reader->read_more(piece, kPieces[i % 4]);
    if (!got) {
      if (whole) __builtin_trap();
      auto again = reader->read_more(piece, 1);
      if (again || again.error().reason != got.error().reason) __builtin_trap();
      return;
    }
    if (piece.size() != *got || *got > kPieces[i % 4]) __builtin_trap();
    if (*got == 0) break;
    joined += piece;
  }
  if (!whole || *whole != joined || reader->produced() != joined.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto archive = tarnwick::ZipArchive::open(bytes)) {
    for (const tarnwick::ZipEntry& entry : archive->entries()) stream_entry(*archive, entry);
  }
  (void)tarnwick::extract_docx_bytes(bytes);
  if (auto workbook = tarnwick::read_xlsx_workbook(bytes)) (void)tarnwick::extract_workbook_text(**workbook);
  return 0;
}
