// Fuzz target: one stored document's bytes, as the document store hands them
// to the deserializer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorlin/schema/document/document_deserializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quorlin::deserialize_document(std::span<const uint8_t>(data, size));
  return 0;
}
