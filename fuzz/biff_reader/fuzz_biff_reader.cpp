// libFuzzer target: BIFF5 and BIFF8 workbook streams, decrypted when they
// open with the default password, the globals and every sheet. Build and
// run from the repository root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc/indexing/src
//     -Iquorlin-common/include quorlin-common/src/utf8.cpp quorlin-common/src/panic.cpp
//     fuzz/biff_reader/fuzz_biff_reader.cpp src/indexing/src/biff_reader.cpp
//     src/indexing/src/biff_decrypt.cpp src/indexing/src/code_page_text.cpp -licuuc -licudata -lcrypto
//     -o /tmp/fuzz_biff_reader
//   /tmp/fuzz_biff_reader -max_len=65536 fuzz/biff_reader/corpus
// The ordinary tests replay the corpus (LegacyDamage.FuzzCorporaReplay).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "biff_decrypt.h"
#include "biff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stream(data, data + size);
  auto decrypted = tarnwick::detail::decrypt_workbook_stream(stream);
  if (!decrypted) return 0;
  if (auto globals = tarnwick::detail::read_biff_globals(stream, tarnwick::extraction_limit(), *decrypted)) {
    // As a workbook reads them: the data of a sheet once, every record
    // walked paid from one bound.
    tarnwick::ExtractionBudget walked(4 * uint64_t{size});
    for (const auto& sheet : globals->sheets) {
      if (!sheet.repeats)
        (void)tarnwick::detail::read_biff_sheet(stream, *globals, sheet.offset, tarnwick::extraction_limit(), &walked);
    }
  }
  return 0;
}
