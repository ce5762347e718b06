// Encoding chunk documents into the store's block buffer (once per added
// document) and decoding them back (once per search hit), and building the
// text terms of queries.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "quorlin/schema/document/document_deserializer.h"
#include "quorlin/schema/document/document_serializer.h"
#include "quorlin/schema/term.h"

namespace quorlin {
namespace {

Schema chunk_schema() {
  SchemaBuilder builder;
  for (const char* name : {"file_name", "file_path", "root", "has_quote", "file_stamp", "body"}) {
    const bool stored = std::string_view(name) != "has_quote" && std::string_view(name) != "file_stamp";
    builder.add_text_field(name, stored ? FULL_TEXT_PRESET.with_stored() : FULL_TEXT_PRESET);
  }
  return std::move(builder).build();
}

// A chunk of `body_len` bytes of prose; one in `accent_every` words accented.
Document chunk(size_t body_len, int accent_every) {
  std::mt19937 rng(5);
  std::string body;
  while (body.size() < body_len) {
    body += (accent_every > 0 && rng() % accent_every == 0) ? "d\xc3\xa9" "cision " : "contract clause ";
  }
  Document doc;
  doc.add_text(Field(0), "agreement.docx");
  doc.add_text(Field(1), "C:\\Users\\me\\Cases\\2024\\agreement.docx");
  doc.add_value(Field(5), OwnedValue::str(std::move(body)));
  doc.add_text(Field(2), "C:\\Users\\me\\Cases");
  doc.add_value(Field(3), OwnedValue::str("0"));
  doc.add_value(Field(4), OwnedValue::str("1700000000:1234"));
  return doc;
}

void BM_SerializeChunk(benchmark::State& state) {
  const Schema schema = chunk_schema();
  const Document doc = chunk(static_cast<size_t>(state.range(0)), 0);
  std::vector<uint8_t> block;
  for (auto _ : state) {
    block.clear();
    benchmark::DoNotOptimize(serialize_document(schema, doc, block));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_SerializeChunk)->Arg(64)->Arg(4096)->Arg(65536);

void BM_DeserializeChunk(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  (void)serialize_document(chunk_schema(), chunk(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1))),
                           bytes);
  for (auto _ : state) benchmark::DoNotOptimize(deserialize_document(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
// ASCII prose, and prose with an accented word in about one of eight.
BENCHMARK(BM_DeserializeChunk)->Args({64, 0})->Args({4096, 0})->Args({65536, 0})->Args({65536, 8});

void BM_TextTerm(benchmark::State& state) {
  const std::string word = "contract";
  for (auto _ : state) benchmark::DoNotOptimize(Term::from_field_text(Field(5), word));
}
BENCHMARK(BM_TextTerm);

}  // namespace
}  // namespace quorlin
