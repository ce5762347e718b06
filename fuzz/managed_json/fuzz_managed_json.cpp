// Fuzz target: ".managed.json" as the managed directory reads it when it
// opens a folder (over an in-memory directory).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "quorlin/directory/managed_directory.h"
#include "quorlin/testing/ram_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlin;
  auto ram = std::make_unique<RamDirectory>();
  if (!ram->atomic_write(".managed.json", std::span<const uint8_t>(data, size))) return 0;
  auto managed = ManagedDirectory::open(std::move(ram));
  if (managed) (void)managed->list_managed_files();
  return 0;
}
