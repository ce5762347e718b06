// Reading and writing speed of JSON shaped like the stored formats: a
// "meta.json" with many segments (pretty, short strings and integers) and a
// pre-tokenized text (compact, many small objects).
//
// Measured (release, this machine): about 180 MB/s for "meta.json" shapes and
// 60-90 MB/s for token lists once the heap is warm; run to run, most of the
// time of the larger cases goes to page faults of the freshly grown heap. A
// shared element stack in place of one growing vector per container showed
// no gain and was dropped.
#include <benchmark/benchmark.h>

#include <string>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_record.h"
#include "quorlin/common/json_writer.h"

namespace quorlin {
namespace {

std::string make_meta(int segments, JsonStyle style) {
  std::string out;
  JsonWriter w(out, style);
  w.begin_object().key("segments").begin_array();
  for (int i = 0; i < segments; ++i) {
    w.begin_object();
    w.key("segment_id").string("0f5c4e2a-9d1b-4c7e-8a3f-" + std::to_string(100000000000 + i));
    w.key("max_doc").u64(static_cast<uint64_t>(i) * 1000);
    w.key("deletes").begin_object().key("num_deleted_docs").u64(3).key("opstamp").u64(77).end_object();
    w.end_object();
  }
  w.end_array().key("opstamp").u64(12).end_object();
  return out;
}

std::string make_tokens(int tokens) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("text").string("lorem ipsum dolor").key("tokens").begin_array();
  for (int i = 0; i < tokens; ++i) {
    w.begin_object().key("offset_from").u64(i * 6).key("offset_to").u64(i * 6 + 5).key("position").u64(i);
    w.key("text").string("lorem").key("position_length").u64(1).end_object();
  }
  w.end_array().end_object();
  return out;
}

void BM_ParseMeta(benchmark::State& state) {
  const std::string text = make_meta(static_cast<int>(state.range(0)), JsonStyle::Pretty);
  for (auto _ : state) {
    JsonResult<JsonValue> value = parse_json(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseMeta)->Arg(10)->Arg(1000);

void BM_ParseTokens(benchmark::State& state) {
  const std::string text = make_tokens(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    JsonResult<JsonValue> value = parse_json(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTokens)->Arg(100)->Arg(1000)->Arg(10000);

// Record reading on top of a parsed tree.
void BM_ReadTokenRecords(benchmark::State& state) {
  const JsonValue value = *parse_json(make_tokens(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const JsonValue& token : value.find("tokens")->elements()) {
      uint64_t from = 0, to = 0, position = 0, length = 0;
      std::string text;
      JsonStatus status = JsonRecordReader("struct Token")
                              .required("offset_from", json_to(from))
                              .required("offset_to", json_to(to))
                              .required("position", json_to(position))
                              .required("text", json_to(text))
                              .required("position_length", json_to(length))
                              .read(token);
      sum += status ? from + to + position + length : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadTokenRecords)->Arg(10000);

void BM_WriteMeta(benchmark::State& state) {
  const JsonStyle style = state.range(0) == 0 ? JsonStyle::Compact : JsonStyle::Pretty;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = make_meta(1000, style);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteMeta)->Arg(0)->Arg(1);

}  // namespace
}  // namespace quorlin
