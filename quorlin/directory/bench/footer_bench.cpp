// Cost of the footer's CRC on the write path, and of opening a composite
// file's table.
#include <benchmark/benchmark.h>

#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/common/vint.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/directory/footer.h"
#include "quorlin/directory/write_handle.h"

namespace quorlin {
namespace {

// Takes every byte and keeps none.
class NullSink final : public TerminatingWrite {
 public:
  IoResult<size_t> write(std::span<const uint8_t> bytes) override { return bytes.size(); }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override { return {}; }
};

// Deterministic, non-constant bytes: each is i * 131 + 17 truncated to 8 bits, so byte 0 is 17,
// byte 1 is 148 and byte 2 is 279 mod 256 = 23.
std::vector<uint8_t> payload(size_t len) {
  std::vector<uint8_t> bytes(len);
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 17);
  return bytes;
}

// 1 MiB in 100-byte writes, the shape of a segment writer's output.
void write_file(benchmark::State& state, bool with_footer) {
  const std::vector<uint8_t> bytes = payload(1 << 20);
  for (auto _ : state) {
    // A fresh sink each iteration, since terminate finishes the writer; the footer wrapper then
    // adds only its CRC and trailer, which is the whole difference between the two benchmarks.
    std::unique_ptr<TerminatingWrite> sink = std::make_unique<NullSink>();
    if (with_footer) sink = std::make_unique<FooterProxy>(std::move(sink));
    WriteHandle handle(std::move(sink));
    for (size_t at = 0; at < bytes.size(); at += 100) {
      // The last write is shorter: 1 MiB is 1048576 bytes, which gives 10485 full writes and a
      // final one of 76 bytes.
      const size_t n = std::min<size_t>(100, bytes.size() - at);
      benchmark::DoNotOptimize(handle.write_all(std::span(bytes).subspan(at, n)));
    }
    benchmark::DoNotOptimize(handle.terminate());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_WriteThroughFooter(benchmark::State& state) { write_file(state, true); }
void BM_WriteWithoutFooter(benchmark::State& state) { write_file(state, false); }
BENCHMARK(BM_WriteThroughFooter);
BENCHMARK(BM_WriteWithoutFooter);

// A composite body of `fields` sub-files of 1000 bytes each.
void BM_CompositeOpen(benchmark::State& state) {
  const auto fields = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> body = payload(size_t{fields} * 1000);
  std::vector<uint8_t> table;
  // Table in the composite layout: the count, then per field an offset delta (0 for the first
  // sub-file, 1000 after), the field id and idx 0.
  write_vint(fields, table);
  for (uint32_t field = 0; field < fields; ++field) {
    write_vint(field == 0 ? 0 : 1000, table);
    append_u32_le(table, field);
    write_vint(0, table);
  }
  body.insert(body.end(), table.begin(), table.end());
  // The table length counts the bytes from the count to the last idx, not itself.
  append_u32_le(body, static_cast<uint32_t>(table.size()));
  const FileSlice slice(SharedBytes::from_vec(std::move(body)));
  for (auto _ : state) {
    auto file = CompositeFile::open(slice);
    benchmark::DoNotOptimize(file->open_read(fields - 1));
  }
}
BENCHMARK(BM_CompositeOpen)->Arg(6)->Arg(100);

}  // namespace
}  // namespace quorlin
