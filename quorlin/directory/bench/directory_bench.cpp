// Costs on the read and write paths of the directories.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "quorlin/directory/mmap_directory.h"
#include "quorlin/directory/write_handle.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

// A reader opening a file whose map is live: the cache lookup and the check
// that the name still denotes the mapped file.
void BM_MmapGetFileHandleHit(benchmark::State& state) {
  TempFolder folder;
  std::ofstream(folder.join("seg.idx")) << std::string(1 << 16, 'x');
  auto dir = std::move(*MmapDirectory::open(folder.path()));
  auto held = dir->get_file_handle("seg.idx");
  for (auto _ : state) {
    auto handle = dir->get_file_handle("seg.idx");
    benchmark::DoNotOptimize(handle);
  }
}
BENCHMARK(BM_MmapGetFileHandleHit);

class NullWriter final : public TerminatingWrite {
 public:
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override { return {}; }
};

// Small writes, as the encoders of the segment files make them.
void BM_WriteHandleSmallWrites(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const std::string value(size, 'v');
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(value.data()), size);
  WriteHandle handle(std::make_unique<NullWriter>());
  for (auto _ : state) {
    benchmark::DoNotOptimize(handle.write_all(bytes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteHandleSmallWrites)->Arg(1)->Arg(4)->Arg(64);

}  // namespace
}  // namespace quorlin
