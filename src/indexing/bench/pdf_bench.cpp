// PDFs read in the indexing process by poppler (as before the reader
// process) and through the reader process (tarnwick-pdf-text), side by
// side, over the same folder of ordinary one-page PDFs on disk: each file is
// read and its text extracted, as the indexing run does. One-page files are
// the reader process's worst case: its cost per file (a request and a reply
// over a socket) weighs most against a small document.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/pdf_writer.h"
#include "pdf_document_text.h"
#include "quorlin/testing/temp_folder.h"
#include "tarnwick/indexing/extract_text.h"
#include "tarnwick/indexing/pdf_text_process.h"

namespace tarnwick {
namespace {

constexpr const char* kWords[] = {"contract", "hearing", "witness", "affidavit", "clause", "tribunal", "appeal",
                                  "counsel",  "damages", "evidence", "statute",  "lease",  "tenant",   "property"};

// `files` one-page PDFs of about 40 lines of prose each.
struct PdfFolder {
  explicit PdfFolder(int files) {
    uint32_t x = 12345;
    for (int i = 0; i < files; ++i) {
      std::vector<std::string> lines;
      for (int l = 0; l < 40; ++l) {
        std::string line;
        while (line.size() < 70) {
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          line += kWords[x % std::size(kWords)];
          line += ' ';
        }
        lines.push_back(std::move(line));
      }
      std::string pdf = testing::pdf_of_lines(lines);
      bytes += pdf.size();
      paths.push_back(fmt::format("{}/{:04}.pdf", dir.path(), i));
      std::ofstream(paths.back(), std::ios::binary) << pdf;
    }
  }
  void report(benchmark::State& state) const {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  }
  quorlin::TempFolder dir;
  std::vector<std::string> paths;
  uint64_t bytes = 0;
};

void BM_PdfFolderInProcess(benchmark::State& state) {
  PdfFolder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& path : folder.paths) {
      auto bytes = read_whole_file(path);
      auto text = pdf_document_text({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}, kMaxExtractedSize);
      if (!text) state.SkipWithError("a PDF was not read");
      benchmark::DoNotOptimize(text);
    }
  }
  folder.report(state);
}
BENCHMARK(BM_PdfFolderInProcess)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// One reader for the whole folder, as a run keeps it (second argument 0),
// or one started for each file (1): what keeping it for the run saves.
void BM_PdfFolderReaderProcess(benchmark::State& state) {
  PdfFolder folder(static_cast<int>(state.range(0)));
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  const double readers_before_ms = static_cast<double>(before.ru_utime.tv_sec + before.ru_stime.tv_sec) * 1000.0 +
                                   static_cast<double>(before.ru_utime.tv_usec + before.ru_stime.tv_usec) / 1000.0;
  const bool per_file = state.range(1) != 0;
  for (auto _ : state) {
    PdfTextProcess run_reader;
    for (const std::string& path : folder.paths) {
      ExtractOutcome outcome = extract_text(path, {per_file ? nullptr : &run_reader, {}});
      if (outcome.kind != ExtractOutcome::Kind::Text) state.SkipWithError("a PDF was not read");
      benchmark::DoNotOptimize(outcome);
    }
  }
  folder.report(state);
  // The readers' CPU time (they are reaped by now), beside the run's own in
  // the CPU column: on a loaded machine the wall-clock time also holds the
  // wait of each wake-up of the reader and of the run.
  rusage readers{};
  ::getrusage(RUSAGE_CHILDREN, &readers);
  const double seconds = static_cast<double>(readers.ru_utime.tv_sec + readers.ru_stime.tv_sec) +
                         static_cast<double>(readers.ru_utime.tv_usec + readers.ru_stime.tv_usec) / 1e6;
  state.counters["reader_cpu_ms_per_iteration"] =
      benchmark::Counter(seconds * 1000.0 - readers_before_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PdfFolderReaderProcess)->Args({500, 0})->Args({500, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnwick
