// Fuzz target: a schema's JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorlin/schema/schema_json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quorlin::deserialize_schema(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
