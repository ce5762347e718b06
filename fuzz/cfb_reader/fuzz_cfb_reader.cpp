// libFuzzer target: compound files, every stream the document readers open.
// Build and run from the repository root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc/indexing/src
//     fuzz/cfb_reader/fuzz_cfb_reader.cpp src/indexing/src/cfb_reader.cpp -o /tmp/fuzz_cfb_reader
//   /tmp/fuzz_cfb_reader -max_len=65536 fuzz/cfb_reader/corpus
// The ordinary tests replay the corpus (LegacyDamage.FuzzCorporaReplay).
#include <cstddef>
#include <cstdint>
#include <span>

#include "cfb_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = tarnwick::detail::CompoundFile::open(std::span(data, size));
  if (file) {
    for (const char* name : {"WordDocument", "Workbook", "1Table", "0Table"}) (void)file->read_stream(name);
  }
  return 0;
}
