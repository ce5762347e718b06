// Fuzz target: a term dictionary file as the inverted index reader opens it,
// then lookups by key and ordinal and a full stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorlin/common/file_slice.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/termdict/term_dictionary.h"
#include "quorlin/termdict/term_streamer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlin;
  const FileSlice file(SharedBytes::from_vec(std::vector<uint8_t>(data, data + size)));
  auto dict = open_term_dictionary_file(file);
  if (!dict) return 0;
  for (const char* key : {"", "a", "ab", "b", "hello", "\xff"}) (void)dict->get(key);
  for (uint64_t ord : {uint64_t{0}, uint64_t{1}, uint64_t{127}, uint64_t{128}, uint64_t{1} << 40}) {
    (void)dict->term_info_from_ord(ord);
  }
  auto stream = dict->stream();
  if (!stream) return 0;
  for (int i = 0; i < 100000; ++i) {
    auto more = stream->advance();
    if (!more || !*more) break;
  }
  return 0;
}
