// libFuzzer target: Word text. A compound file goes through the whole
// reader; any other input is a "WordDocument" stream read on its own: a
// Word 6.0 or 95 stream holds everything, a Word 97 one here holds its own
// piece table too, so that mutations reach the FIB and the piece table directly.
// Build and run from the repository root:
//   clang++ -std=c++23 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc/indexing/src
//     -Iquorlin-common/include quorlin-common/src/utf8.cpp fuzz/doc_reader/fuzz_doc_reader.cpp
//     src/indexing/src/doc_reader.cpp src/indexing/src/cfb_reader.cpp src/indexing/src/code_page_text.cpp
//     -licuuc -o /tmp/fuzz_doc_reader
//   /tmp/fuzz_doc_reader -max_len=65536 fuzz/doc_reader/corpus
// The ordinary tests replay the corpus (LegacyDamage.FuzzCorporaReplay).
#include <cstddef>
#include <cstdint>
#include <span>

#include "doc_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  (void)tarnwick::detail::read_word_text(input);
  if (auto fib = tarnwick::detail::parse_word_fib(input)) (void)tarnwick::detail::word_story_text(input, *fib, input);
  return 0;
}
