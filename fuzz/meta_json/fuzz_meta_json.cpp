// Fuzz target: "meta.json" bytes as the index opener reads them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorlin/index/meta_json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quorlin::parse_meta_json(std::span<const uint8_t>(data, size));
  return 0;
}
