// Costs on the paths that run on every reader reload and every commit:
// registering and releasing segment metas, and reading and writing a
// "meta.json" of many segments.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorlin/index/meta_json_reader.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/schema/text_options.h"

namespace quorlin {
namespace {

// Builds an index meta with one stored text field and `num_segments` segments, each with a random
// id, max_doc 1000 and the same delete record, registered in `inventory`.
IndexMeta meta_of(const SegmentMetaInventory& inventory, int num_segments) {
  SchemaBuilder builder;
  builder.add_text_field("body", FULL_TEXT_PRESET.with_stored());
  IndexMeta meta = IndexMeta::with_schema(std::move(builder).build());
  for (int i = 0; i < num_segments; ++i) {
    meta.segments.push_back(SegmentMeta::track(
        inventory, InnerSegmentMeta::make(SegmentId::generate_random(), 1000, DeleteMeta{3, 9}, false)));
  }
  return meta;
}

// Each iteration registers 64 handles on copies of one segment record, then releases them all, so
// the timing covers both registration and deregistration.
void BM_TrackAndRelease(benchmark::State& state) {
  SegmentMetaInventory inventory;
  const InnerSegmentMeta inner = InnerSegmentMeta::make(SegmentId::generate_random(), 10, std::nullopt, false);
  std::vector<SegmentMeta> held;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) held.push_back(SegmentMeta::track(inventory, inner));
    // Dropping every handle deregisters each record; `clear` keeps the vector's capacity, so after
    // the first iteration no vector growth is timed.
    held.clear();
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_TrackAndRelease);

void BM_SerializeMeta(benchmark::State& state) {
  SegmentMetaInventory inventory;
  // The meta is built once, outside the loop, so only serialization of 1 or 100 segments is timed.
  const IndexMeta meta = meta_of(inventory, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(serialize_index_meta(meta));
}
BENCHMARK(BM_SerializeMeta)->Arg(1)->Arg(100);

void BM_ParseMeta(benchmark::State& state) {
  SegmentMetaInventory inventory;
  // Serialized once; every iteration parses the same text.
  const std::string text = serialize_index_meta(meta_of(inventory, static_cast<int>(state.range(0))));
  // Views the string's bytes without copying; `text` outlives `bytes` in this scope.
  const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (auto _ : state) benchmark::DoNotOptimize(parse_meta_json(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseMeta)->Arg(1)->Arg(100);

}  // namespace
}  // namespace quorlin
