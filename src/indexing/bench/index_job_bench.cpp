// The indexing job end to end: a generated folder of mixed formats indexed
// through the real job and the engine's writer; files/s, MB/s of document
// bytes and the process's peak memory. A second benchmark measures a run
// that finds every file unchanged (metadata and stamps only).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/pdf_writer.h"
#include "../tests/xls_writer.h"
#include "../tests/zip_writer.h"
#include "quorlin/testing/temp_folder.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/core/folder_registry.h"
#include "tarnwick/core/setup.h"
#include "tarnwick/indexing/index_job.h"

namespace tarnwick {
namespace {

class QuietApp final : public AppHandle {
 public:
  explicit QuietApp(Runtime& runtime) : AppHandle(runtime, WorkServices{}) {}
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  std::expected<void, std::string> open_path(const std::string&) override { return {}; }
  std::optional<std::string> app_data_dir() const override { return std::nullopt; }
};

// Deterministic prose of about `bytes` bytes.
std::string prose(size_t bytes, uint32_t seed) {
  static constexpr const char* kWords[] = {"contract", "hearing", "witness", "affidavit", "clause",  "tribunal",
                                           "appeal",   "counsel", "damages", "evidence",  "statute", "precedent",
                                           "motion",   "verdict", "lease",   "tenant",    "property", "caf\xC3\xA9"};
  std::string out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out += kWords[x % std::size(kWords)];
    out += (x % 11 == 0) ? ".\n" : " ";
  }
  return out;
}

std::string docx_of(const std::string& text) {
  return testing::make_docx(testing::word_document("<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"));
}

std::string xlsx_of(const std::string& text) {
  std::string rows;
  // One cell per run of about 64 bytes, cut at spaces so that no character is split.
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find(' ', at + 64), text.size());
    rows += "<row><c t=\"inlineStr\"><is><t>" + text.substr(at, end - at) + "</t></is></c><c><v>" +
            std::to_string(at) + "</v></c></row>";
    at = end + 1;
  }
  return testing::make_zip(
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", testing::ZipMethod::Deflate},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>",
        testing::ZipMethod::Deflate}});
}

// Writes `files` documents in folders of 100: 40% text, 20% Markdown, 20%
// HTML, 10% DOCX, 10% XLSX, 2 to 16 KiB of text each. Result: their bytes.
uint64_t write_corpus(const std::filesystem::path& root, int files) {
  uint64_t bytes = 0;
  for (int i = 0; i < files; ++i) {
    std::filesystem::path folder = root / fmt::format("d{:03}", i / 100);
    std::filesystem::create_directories(folder);
    std::string text = prose(2048 + static_cast<size_t>(i % 8) * 2048, static_cast<uint32_t>(i));
    std::string name;
    std::string content;
    switch (i % 10) {
      case 0: case 1: case 2: case 3: name = "note.txt"; content = text; break;
      case 4: case 5: name = "memo.md"; content = "# Memo\n\n" + text; break;
      case 6: case 7: name = "page.html"; content = "<html><body><p>" + text + "</p></body></html>"; break;
      case 8: name = "brief.docx"; content = docx_of(text); break;
      default: name = "sheet.xlsx"; content = xlsx_of(text); break;
    }
    std::ofstream(folder / fmt::format("{:05}-{}", i, name), std::ios::binary) << content;
    bytes += content.size();
  }
  return bytes;
}

struct Session {
  std::shared_ptr<QuietApp> app;
  std::shared_ptr<AppState> state;
};

// The generated documents in a temporary folder, and a fresh application
// over a new index of them per session.
struct BenchFolder {
  explicit BenchFolder(int file_count) : files(file_count), bytes(write_corpus(root / "docs", file_count)) {}
  BenchFolder(int file_count, uint64_t (*write)(const std::filesystem::path&))
      : files(file_count), bytes(write(root / "docs")) {}

  Session open_session() {
    std::filesystem::remove_all(root / "index");
    std::filesystem::create_directories(root / "index");
    quorlin::Schema schema = build_app_schema();
    auto index = IndexBackend().create_in_dir((root / "index").string(), schema);
    if (!index) quorlin::panic("cannot create the index: " + index.error());
    Session session{std::make_shared<QuietApp>(runtime), nullptr};
    const std::vector<std::string> folders = {(root / "docs").string()};
    if (!write_folder_file(dir.join("folders.json"), folders)) quorlin::panic("cannot write the folder list");
    session.state = std::make_shared<AppState>(dir.join("folders.json"), *usable_index_fields(schema), *index,
                                               folders, false);
    session.app->states().manage(session.state);
    return session;
  }

  void report(benchmark::State& state) const {
    state.SetItemsProcessed(state.iterations() * files);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }

  quorlin::TempFolder dir;
  std::filesystem::path root{dir.path()};
  Runtime runtime;
  int files;
  uint64_t bytes;
};

void BM_IndexJobFreshIndex(benchmark::State& state) {
  BenchFolder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Session session = folder.open_session();
    state.ResumeTiming();
    auto summary = run_index_job(session.app);
    if (!summary) {
      std::fprintf(stderr, "%s\n", summary.error().c_str());
      state.SkipWithError("the run failed");
    } else if (summary->indexed != static_cast<uint64_t>(folder.files)) {
      std::fprintf(stderr, "%s\n", index_summary_json(*summary).c_str());
      state.SkipWithError("the run did not index every file");
    }
  }
  folder.report(state);
}
BENCHMARK(BM_IndexJobFreshIndex)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexJobUnchanged(benchmark::State& state) {
  BenchFolder folder(static_cast<int>(state.range(0)));
  Session session = folder.open_session();
  if (!run_index_job(session.app)) state.SkipWithError("the first run failed");
  for (auto _ : state) {
    auto summary = run_index_job(session.app);
    if (!summary || summary->unchanged != static_cast<uint64_t>(folder.files)) {
      state.SkipWithError("a file was not unchanged");
    }
  }
  folder.report(state);
}
BENCHMARK(BM_IndexJobUnchanged)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Short notes four folders deep, 25 to a folder: a run that finds them
// unchanged is mostly metadata, where looking at every folder of every path
// once per file shows. Result: their bytes.
constexpr int kDeepFiles = 20'000;
uint64_t write_deep_notes(const std::filesystem::path& root) {
  uint64_t bytes = 0;
  for (int i = 0; i < kDeepFiles; ++i) {
    const int folder = i / 25;
    const std::filesystem::path path =
        root / fmt::format("p{}", folder / 100) / fmt::format("q{}", folder / 10 % 10) / fmt::format("r{}", folder % 10);
    std::filesystem::create_directories(path);
    const std::string text = fmt::format("note {} of the case file", i);
    std::ofstream(path / fmt::format("n{:05}.txt", i), std::ios::binary) << text;
    bytes += text.size();
  }
  return bytes;
}

void BM_IndexJobUnchangedDeepFolders(benchmark::State& state) {
  BenchFolder folder(kDeepFiles, write_deep_notes);
  Session session = folder.open_session();
  if (!run_index_job(session.app)) state.SkipWithError("the first run failed");
  for (auto _ : state) {
    auto summary = run_index_job(session.app);
    if (!summary || summary->unchanged != static_cast<uint64_t>(kDeepFiles)) {
      state.SkipWithError("a file was not unchanged");
    }
  }
  folder.report(state);
}
BENCHMARK(BM_IndexJobUnchangedDeepFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

// Documents made to exhaust memory: files at the size limit, packages that
// claim or inflate to far more than they hold, references that grow the
// text, shared strings and tiny cells that multiply a workbook, string
// tables of millions of empty strings, a workbook of 30,000 sheets each in a
// part of its own; beside them large ordinary workbooks, which must be read
// whole. Result: their bytes on disk.
constexpr int kHostileFiles = 14;
uint64_t write_hostile_documents(const std::filesystem::path& root) {
  using testing::ZipMethod;
  std::filesystem::create_directories(root);
  const uint64_t limit = uint64_t{64} << 20;
  uint64_t bytes = 0;
  auto put = [&](const char* name, const std::string& content) {
    std::ofstream(root / name, std::ios::binary) << content;
    bytes += content.size();
  };
  const std::string text = prose(limit - 16, 7);
  put("at-the-limit.txt", text);
  put("at-the-limit.html", "<p>" + text.substr(0, limit - 16) + "</p>");
  std::string references;
  while (references.size() + 5 <= limit) references += "&nGt;";
  put("growing-references.html", references);
  put("at-the-limit.docx", testing::make_docx(testing::word_document("<w:p><w:r><w:t>" + text.substr(0, limit - 400) +
                                                                     "</w:t></w:r></w:p>")));
  testing::RawEntry claim{testing::compress(std::string(800, ' '), ZipMethod::Zstd), 256u << 20, 0};
  put("claims-256-MiB.docx", testing::make_zip({{"word/document.xml", "", ZipMethod::Zstd, claim}}));
  put("inflates-to-1-GiB.docx",
      testing::make_zip({{"word/document.xml", "", ZipMethod::Zstd,
                          testing::zstd_repeated("<w:document><w:body>", "<w:p><w:r><w:t>lorem ipsum</w:t></w:r></w:p>",
                                                 (uint64_t{1} << 30) / 44, "</w:body></w:document>")}}));
  std::string cells;
  for (int i = 0; i < 100'000; ++i) cells += "<c t=\"s\"><v>0</v></c>";
  put("shared-strings.xlsx",
      testing::make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", ZipMethod::Deflate},
                         {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(32'768, 'w') + "</t></si></sst>",
                          ZipMethod::Deflate},
                         {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>" + cells + "</row></sheetData></worksheet>",
                          ZipMethod::Deflate}}));
  std::string tiny;
  while (tiny.size() < limit - 1024) tiny += "<c><v>1</v></c>";
  put("tiny-cells.xlsx",
      testing::make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", ZipMethod::Deflate},
                         {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>" + tiny + "</row></sheetData></worksheet>",
                          ZipMethod::Deflate}}));
  std::string empty_items;
  for (int i = 0; i < 13'000'000; ++i) empty_items += "<si/>";
  put("empty-shared-strings.xlsx",
      testing::make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", ZipMethod::Deflate},
                         {"xl/sharedStrings.xml", "<sst>" + empty_items + "</sst>", ZipMethod::Deflate},
                         {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>",
                          ZipMethod::Deflate}}));
  std::string().swap(empty_items);
  put("empty-shared-strings.xls", testing::make_xls_of_empty_strings(22'000'000));
  // Each sheet in a part of its own, their names long and alike, so that
  // finding the parts one by one costs quadratic time unless they are indexed.
  std::string sheets = "<workbook><sheets>";
  std::string relationships = "<Relationships>";
  std::vector<testing::ZipInput> sheet_parts;
  for (int i = 0; i < 30'000; ++i) {
    const std::string part = fmt::format("worksheets/{}{:06}.xml", std::string(150, 'p'), i);
    sheets += fmt::format("<sheet name=\"s{0}\" r:id=\"r{0}\"/>", i);
    relationships += fmt::format("<Relationship Id=\"r{}\" Target=\"{}\"/>", i, part);
    sheet_parts.push_back({"xl/" + part, "<worksheet/>", ZipMethod::Stored});
  }
  sheet_parts.push_back({"xl/workbook.xml", sheets + "</sheets></workbook>", ZipMethod::Deflate});
  sheet_parts.push_back({"xl/_rels/workbook.xml.rels", relationships + "</Relationships>", ZipMethod::Deflate});
  put("many-sheets.xlsx", testing::make_zip(sheet_parts));
  // A table of Polish text as a spreadsheet program saves it (14,000 rows
  // by 20 columns, every cell a distinct string in UTF-16: a 32 MB file),
  // and 960,000 distinct short strings as a library writes them, in one
  // sheet of 16 columns by 60,000 rows (39 MB).
  static constexpr const char* kPolish[] = {"zażółć",  "gęślą",   "jaźń",   "łódź",    "pełnomocnik", "świadek",
                                            "wierzyciel", "dłużnik", "należność", "odszkodowanie", "apelacja", "umowa"};
  std::vector<std::vector<std::string>> table(1);
  for (uint32_t i = 0, x = 1; i < 14'000 * 20; ++i) {
    std::string cell;
    for (int word = 0; word < 5; ++word) {
      x = x * 1103515245u + 12345u;
      cell += kPolish[(x >> 16) % std::size(kPolish)];
      cell += ' ';
    }
    table[0].push_back(cell + fmt::format("{}-{}", i / 20, i % 20));
  }
  put("polish-table.xls", testing::make_compound_file("Workbook", testing::biff_workbook_of_sheets(table, 20)));
  std::vector<std::vector<std::string>>().swap(table);
  std::vector<std::vector<std::string>> short_strings(1);
  for (int i = 0; i < 960'000; ++i) short_strings[0].push_back(fmt::format("item {:07} lorem ipsum", i));
  put("short-strings.xls", testing::make_compound_file("Workbook", testing::biff_workbook_of_sheets(short_strings, 16)));
  put("small.txt", "an ordinary note");
  // What the documents took to make goes back to the system: the child
  // that runs the job starts from this process's pages, which its peak
  // counts.
  ::malloc_trim(0);
  return bytes;
}

// One run over the hostile documents in a child process, so that the peak
// memory reported is the run's own (plus the bench's few MiB at the fork).
void BM_IndexJobHostileDocuments(benchmark::State& state) {
  BenchFolder folder(kHostileFiles, write_hostile_documents);
  double peak_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session session = folder.open_session();
    state.ResumeTiming();
    pid_t child = ::fork();
    if (child == 0) {
      auto summary = run_index_job(session.app);
      ::_exit(summary && summary->indexed + summary->skipped == kHostileFiles ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the run failed or missed a file");
    peak_mib = std::max(peak_mib, static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  state.SetItemsProcessed(state.iterations() * folder.files);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.bytes));
  state.counters["peak_rss_MiB"] = peak_mib;
}
BENCHMARK(BM_IndexJobHostileDocuments)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A folder of ordinary one-page PDFs, each about 40 lines of prose, indexed
// through the run's PDF reader process.
constexpr int kPdfFiles = 500;
uint64_t write_pdf_folder(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  uint64_t bytes = 0;
  for (int i = 0; i < kPdfFiles; ++i) {
    const std::string text = prose(2800, static_cast<uint32_t>(i));
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size(); at += 70) {
      std::string line = text.substr(at, 70);
      std::replace(line.begin(), line.end(), '\n', ' ');
      lines.push_back(std::move(line));
    }
    const std::string pdf = testing::pdf_of_lines(lines);
    std::ofstream(root / fmt::format("{:04}.pdf", i), std::ios::binary) << pdf;
    bytes += pdf.size();
  }
  return bytes;
}

void BM_IndexJobPdfFolder(benchmark::State& state) {
  BenchFolder folder(kPdfFiles, write_pdf_folder);
  for (auto _ : state) {
    state.PauseTiming();
    Session session = folder.open_session();
    state.ResumeTiming();
    auto summary = run_index_job(session.app);
    if (!summary || summary->indexed != static_cast<uint64_t>(kPdfFiles)) state.SkipWithError("a PDF was not indexed");
  }
  folder.report(state);
}
BENCHMARK(BM_IndexJobPdfFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// PDFs that take poppler gigabytes or minutes from a few KB: 5,000,000
// graphics-state saves (15 KB; 4.6 GB in the indexing process before it had
// a reader process), one line of text drawn at one place 3.6 million times
// (0.9 MB) and 29 million times (7 MB); and an ordinary one.
constexpr int kHostilePdfFiles = 4;
uint64_t write_hostile_pdfs(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  uint64_t bytes = 0;
  auto put = [&](const char* name, const std::string& content) {
    std::ofstream(root / name, std::ios::binary) << content;
    bytes += content.size();
  };
  put("saved-states.pdf", testing::pdf_of_saved_states(5'000'000));
  put("one-line-3.6M.pdf", testing::pdf_of_one_line_repeated(3'600'000));
  put("one-line-29M.pdf", testing::pdf_of_one_line_repeated(29'000'000));
  put("ordinary.pdf", testing::pdf_of_lines({"An ordinary lease agreement"}));
  return bytes;
}

// One run over the hostile PDFs in a child process: the peak of the run's
// process, that of its reader processes (the largest), and their sum, which
// bounds what the two held at once. A spawned reader's peak starts at the
// run's size when it was spawned, so the sum counts that part twice.
void BM_IndexJobHostilePdfs(benchmark::State& state) {
  BenchFolder folder(kHostilePdfFiles, write_hostile_pdfs);
  double run_mib = 0;
  double reader_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session session = folder.open_session();
    int report[2];
    if (::pipe(report) != 0) state.SkipWithError("no pipe");
    state.ResumeTiming();
    pid_t child = ::fork();
    if (child == 0) {
      auto summary = run_index_job(session.app);
      // Here, for wait4 would give the larger of the run's and its readers'.
      rusage run{};
      rusage readers{};
      ::getrusage(RUSAGE_SELF, &run);
      ::getrusage(RUSAGE_CHILDREN, &readers);
      const long peaks_kib[2] = {run.ru_maxrss, readers.ru_maxrss};
      (void)!::write(report[1], peaks_kib, sizeof peaks_kib);
      ::_exit(summary && summary->indexed == 1 && summary->skipped == kHostilePdfFiles - 1 ? 0 : 1);
    }
    ::close(report[1]);
    long peaks_kib[2] = {0, 0};
    if (::read(report[0], peaks_kib, sizeof peaks_kib) != static_cast<ssize_t>(sizeof peaks_kib)) {
      state.SkipWithError("the run gave no figures");
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the run failed or read a hostile file");
    run_mib = std::max(run_mib, static_cast<double>(peaks_kib[0]) / 1024.0);
    reader_mib = std::max(reader_mib, static_cast<double>(peaks_kib[1]) / 1024.0);
  }
  state.SetItemsProcessed(state.iterations() * folder.files);
  state.counters["run_peak_MiB"] = run_mib;
  state.counters["reader_peak_MiB"] = reader_mib;
  state.counters["together_MiB"] = run_mib + reader_mib;
  state.counters["s_per_file"] =
      benchmark::Counter(static_cast<double>(folder.files), benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_IndexJobHostilePdfs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnwick
