// Postings decoding, the engine's hot loop: whole blocks (integers per
// second), document-at-a-time iteration and seeks (documents per second).
#include <benchmark/benchmark.h>

#include <random>

#include "quorlin/directory/composite_file.h"
#include "quorlin/postings/inverted_index_serializer.h"
#include "quorlin/postings/segment_postings.h"
#include "quorlin/schema/schema.h"
#include "quorlin/termdict/term_dictionary.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

// One term written and reopened: its dictionary entry, the byte slices the postings readers take,
// and its document ids in order, which BM_Seek uses as seek targets.
struct Term {
  TermInfo info;
  FileSlice postings_data;
  FileSlice positions_data;
  std::vector<DocId> docs;
};

// One term of `num_docs` documents with gaps up to `max_gap` in a WithFreqs
// (or, with `positions`, WithFreqsAndPositions) field.
Term build_term(uint32_t num_docs, uint32_t max_gap, bool positions) {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{};
  // With positions the field also stores a position record per term, which
  // BM_IterateDocsAndPositions reads.
  text.indexing->record = positions ? IndexRecordOption::WithFreqsAndPositions : IndexRecordOption::WithFreqs;
  builder.add_text_field("body", text);
  const Schema schema = std::move(builder).build();
  RamDirectory dir;
  // Each of the serializer's three outputs is a composite file in the RAM directory, reopened by
  // the same name below.
  auto composite = [&](const char* path) { return CompositeWrite(std::move(*dir.open_write(path))); };
  Term term;
  {
    InvertedIndexSerializer serializer(composite("t"), composite("i"), composite("p"), schema);
    auto field = serializer.new_field(Field(0), 0, std::nullopt);
    (void)field->new_term("term", num_docs, true);
    std::mt19937 rng(1);
    DocId doc = 0;
    std::vector<uint32_t> deltas;
    for (uint32_t i = 0; i < num_docs; ++i) {
      // Ids start at 0 and grow by 1 to max_gap, so max_gap 1 gives consecutive ids and 1000 gives
      // sparse ones.
      doc += i == 0 ? 0 : 1 + rng() % max_gap;
      const uint32_t tf = 1 + rng() % 4;
      // Each document gets tf deltas of 3 when positions are recorded, otherwise none.
      deltas.assign(positions ? tf : 0, 3);
      field->write_doc(doc, tf, deltas);
      term.docs.push_back(doc);
    }
    (void)std::move(*field).close();
    (void)std::move(serializer).close();
  }
  // Read back only after the field and the serializer are closed; field 0 is the only field in
  // each file.
  const CompositeFile terms = *CompositeFile::open(*dir.open_read("t"));
  const CompositeFile idx = *CompositeFile::open(*dir.open_read("i"));
  const CompositeFile pos = *CompositeFile::open(*dir.open_read("p"));
  term.info = **open_term_dictionary_file(*terms.open_read(0))->get("term");
  term.postings_data = idx.open_read(0)->skip(8);
  term.positions_data = *pos.open_read(0);
  return term;
}

// 524,288 documents, filling 4096 blocks of 128.
constexpr uint32_t kNumDocs = 128 * 4096;

void BM_BlockDecode(benchmark::State& state) {
  const Term term = build_term(kNumDocs, static_cast<uint32_t>(state.range(0)), false);
  const bool read_freqs = state.range(1) != 0;
  // The field always has freqs; the second argument only chooses whether the reader is asked for
  // them, and integers counts each doc id plus its frequency when asked.
  const IndexRecordOption requested = read_freqs ? IndexRecordOption::WithFreqs : IndexRecordOption::Basic;
  uint64_t integers = 0;
  for (auto _ : state) {
    auto block = *open_block_postings_for_term(term.info, term.postings_data, IndexRecordOption::WithFreqs, requested);
    while (!block.docs().empty()) {
      benchmark::DoNotOptimize(block.docs().back());
      integers += block.docs().size() * (read_freqs ? 2 : 1);
      block.advance();
    }
  }
  state.counters["integers/s"] = benchmark::Counter(static_cast<double>(integers), benchmark::Counter::kIsRate);
}
// Gaps of 1, 16 and 1000 crossed with freqs off and on: six runs.
BENCHMARK(BM_BlockDecode)->ArgsProduct({{1, 16, 1000}, {0, 1}});

void BM_IterateDocs(benchmark::State& state) {
  const Term term = build_term(kNumDocs, static_cast<uint32_t>(state.range(0)), false);
  uint64_t docs = 0;
  for (auto _ : state) {
    auto postings = *open_postings_for_term(term.info, term.postings_data, term.positions_data,
                                            IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
    uint64_t sum = 0;
    // Summing term_freq makes each step read the frequency, and DoNotOptimize keeps the sum from
    // being dropped.
    for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) sum += postings.term_freq();
    benchmark::DoNotOptimize(sum);
    docs += kNumDocs;
  }
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(docs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IterateDocs)->Arg(1)->Arg(16);

void BM_IterateDocsAndPositions(benchmark::State& state) {
  // An eighth of the documents, 65,536, since each one also carries 1 to 4 positions.
  const Term term = build_term(kNumDocs / 8, 16, true);
  std::vector<uint32_t> positions;
  uint64_t docs = 0;
  for (auto _ : state) {
    auto postings = *open_postings_for_term(term.info, term.postings_data, term.positions_data,
                                            IndexRecordOption::WithFreqsAndPositions,
                                            IndexRecordOption::WithFreqsAndPositions);
    for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
      // One vector is reused for every document's positions.
      postings.positions(positions);
      benchmark::DoNotOptimize(positions.data());
    }
    docs += kNumDocs / 8;
  }
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(docs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IterateDocsAndPositions);

// Seeks that skip `stride` documents of the term each time.
void BM_Seek(benchmark::State& state) {
  const Term term = build_term(kNumDocs, 16, false);
  const size_t stride = static_cast<size_t>(state.range(0));
  uint64_t seeks = 0;
  for (auto _ : state) {
    // Postings are reopened each pass so seeks always start from the first document.
    auto postings = *open_postings_for_term(term.info, term.postings_data, term.positions_data,
                                            IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
    // Targets every stride-th document from index stride on: 52,428 seeks per pass for stride 10
    // and 524 for stride 1000.
    for (size_t i = stride; i < term.docs.size(); i += stride) {
      benchmark::DoNotOptimize(postings.seek(term.docs[i]));
      ++seeks;
    }
  }
  state.counters["seeks/s"] = benchmark::Counter(static_cast<double>(seeks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Seek)->Arg(10)->Arg(1000);

}  // namespace
}  // namespace quorlin
