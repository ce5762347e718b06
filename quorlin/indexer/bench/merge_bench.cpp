// Merge throughput: N committed segments of generated text documents (a
// stored, positional body, a raw group tag and a fast u64 field) merged
// into one by the Merger, the way a merge thread runs it, in an index folder
// on the disk (the RAM directory copies a file whole when its writer ends,
// which would dwarf the store step). The segments are indexed once per
// segment count; the timed loop opens the merger over them, writes the
// merged segment and deletes its files again.
//
// The total corpus is the same for every segment count, so the figures
// show what splitting it costs. "deletes" merges the same segments after
// every tenth document (one group) was deleted, which turns store stacking
// into re-adding and renumbers the postings. Counters: bytes/s (the input
// segments' file bytes), docs/s (documents written to the merged segment).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/index/index.h"
#include "quorlin/index/segment.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/indexer/merger.h"
#include "quorlin/indexer/segment_serializer.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

constexpr uint32_t kTotalDocs = 32'768;
constexpr uint32_t kGroups = 10;
constexpr uint64_t kBudget = 256 * 1024 * 1024;

struct Fields {
  Field body;
  Field group;
  Field number;
};

Schema merge_schema(Fields& f) {
  SchemaBuilder builder;
  f.body = builder.add_text_field("body", FULL_TEXT_PRESET.with_stored());
  f.group = builder.add_text_field("group", RAW_STRING_PRESET);
  f.number = builder.add_u64_field("number", NumericOptions{}.set_fast().set_stored());
  return std::move(builder).build();
}

// Words with frequencies ~ 1/rank, bodies of 40 to 360 words (about 0.3 to
// 2.5 KB), the same for every run.
class BodyGenerator {
 public:
  BodyGenerator() : rng_(42) {
    static const char* kSyllables[] = {"ca", "se", "lo", "ra", "ti", "mon", "ver", "al", "de", "pro",
                                       "ju", "ris", "na", "tor", "ex", "pe", "li", "gan", "um", "cor"};
    constexpr size_t kVocabulary = 30'000;
    words_.resize(kVocabulary);
    for (std::string& word : words_) {
      for (size_t i = 0, n = 1 + rng_() % 4; i < n; ++i) word += kSyllables[rng_() % std::size(kSyllables)];
    }
    std::vector<double> weights(kVocabulary);
    for (size_t i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    pick_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }

  std::string next() {
    std::string body;
    for (size_t i = 0, n = 40 + rng_() % 321; i < n; ++i) {
      body += words_[pick_(rng_)];
      body += i % 17 == 16 ? ". " : " ";
    }
    return body;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::discrete_distribution<size_t> pick_;
};

// One index of `num_segments` committed segments, before and after the
// deletion of one group. Segments are immutable, so the metas taken before
// the deletes still name whole segments afterwards.
struct SegmentsFixture {
  TempFolder folder;
  Index index;
  std::vector<Segment> whole;
  std::vector<Segment> with_deletes;
  size_t input_bytes = 0;
};

size_t bytes_of(const TempFolder& folder, const std::vector<SegmentMeta>& metas) {
  size_t bytes = 0;
  for (const SegmentMeta& meta : metas) {
    for (const std::string& name : meta.list_files()) {
      std::error_code error;
      const auto size = std::filesystem::file_size(folder.join(name), error);
      if (!error) bytes += size;
    }
  }
  return bytes;
}

std::vector<std::string> file_names(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

std::unique_ptr<SegmentsFixture> build_fixture(uint32_t num_segments) {
  Fields f;
  TempFolder folder;
  auto index = Index::create_in_dir(folder.path(), merge_schema(f));
  QUORLIN_ASSERT(index.has_value());
  auto writer = IndexWriter::create(*index, 1, kBudget);
  QUORLIN_ASSERT(writer.has_value());
  writer->set_merge_policy(std::make_unique<NoMergePolicy>());
  BodyGenerator bodies;
  const uint32_t per_segment = kTotalDocs / num_segments;
  for (uint32_t n = 0; n < per_segment * num_segments; ++n) {
    Document doc;
    doc.add_text(f.body, bodies.next());
    doc.add_text(f.group, "g" + std::to_string(n % kGroups));
    doc.add_value(f.number, OwnedValue::u64(1'700'000'000ULL + n * 37ULL));
    QUORLIN_ASSERT(writer->add_document(std::move(doc)).has_value());
    if ((n + 1) % per_segment == 0) QUORLIN_ASSERT(writer->commit().has_value());
  }
  auto fixture = std::make_unique<SegmentsFixture>(SegmentsFixture{std::move(folder), std::move(*index), {}, {}, 0});
  const std::vector<SegmentMeta> whole = fixture->index.searchable_segment_metas().value();
  QUORLIN_ASSERT(whole.size() == num_segments);
  writer->delete_term(Term::from_field_text(f.group, "g3"));
  QUORLIN_ASSERT(writer->commit().has_value());
  QUORLIN_ASSERT(IndexWriter::wait_merging_threads(std::move(*writer)).has_value());
  const std::vector<SegmentMeta> with_deletes = fixture->index.searchable_segment_metas().value();
  for (const SegmentMeta& meta : whole) fixture->whole.push_back(fixture->index.segment(meta));
  for (const SegmentMeta& meta : with_deletes) fixture->with_deletes.push_back(fixture->index.segment(meta));
  fixture->input_bytes = bytes_of(fixture->folder, whole);
  return fixture;
}

const SegmentsFixture& fixture(uint32_t num_segments) {
  static std::map<uint32_t, std::unique_ptr<SegmentsFixture>> fixtures;
  auto& slot = fixtures[num_segments];
  if (!slot) slot = build_fixture(num_segments);
  return *slot;
}

// Merges `segments` into a new segment of `index` and returns its number
// of documents.
uint32_t merge(const Index& index, const std::vector<Segment>& segments) {
  auto merger = Merger::open(index.settings(), index.schema(), segments);
  QUORLIN_ASSERT(merger.has_value());
  auto serializer = SegmentSerializer::open(index.new_segment(), true);
  QUORLIN_ASSERT(serializer.has_value());
  auto num_docs = std::move(*merger).write(std::move(*serializer));
  QUORLIN_ASSERT(num_docs.has_value());
  return *num_docs;
}

void BM_Merge(benchmark::State& state) {
  const auto num_segments = static_cast<uint32_t>(state.range(0));
  const bool deletes = state.range(1) != 0;
  const SegmentsFixture& f = fixture(num_segments);
  const std::vector<Segment>& segments = deletes ? f.with_deletes : f.whole;
  const std::vector<std::string> before = file_names(f.folder);
  uint64_t docs = 0;
  for (auto _ : state) {
    docs += merge(f.index, segments);
    state.PauseTiming();
    // Only the merged segment's files are new; dropping them keeps the
    // folder the same size from run to run.
    for (const std::string& name : file_names(f.folder)) {
      if (!std::ranges::binary_search(before, name)) std::filesystem::remove(f.folder.join(name));
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(f.input_bytes * state.iterations()));
  state.counters["docs"] = benchmark::Counter(static_cast<double>(docs), benchmark::Counter::kIsRate);
  state.counters["input_MiB"] = static_cast<double>(f.input_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Merge)
    ->ArgNames({"segments", "deletes"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
}  // namespace quorlin
