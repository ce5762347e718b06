// The indexing job end to end: a generated folder of mixed formats indexed
// through the real job and the engine's writer; files/s, MB/s of document
// bytes and the process's peak memory. A second benchmark measures a run
// that finds every file unchanged (metadata and stamps only).
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <memory>
#include <sstream>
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

  Session open_session() { return open_session(root / "docs"); }

  // A fresh application over a new index of `documents` alone.
  Session open_session(const std::filesystem::path& documents) {
    std::filesystem::remove_all(root / "index");
    std::filesystem::create_directories(root / "index");
    quorlin::Schema schema = build_app_schema();
    auto index = IndexBackend().create_in_dir((root / "index").string(), schema);
    if (!index) quorlin::panic("cannot create the index: " + index.error());
    Session session{std::make_shared<QuietApp>(runtime), nullptr};
    const std::vector<std::string> folders = {documents.string()};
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

// Documents made to exhaust memory or time, one recipe each: files at the
// size limit, packages that claim or inflate to far more than they hold,
// references that grow the text, shared strings and tiny cells that
// multiply a workbook, string tables of millions of empty strings, a
// workbook of 30,000 sheets each in a part of its own, PDFs that take
// poppler gigabytes or minutes from a few KB; beside them large ordinary
// workbooks, which must be read whole.
struct HostileRecipe {
  const char* name;
  std::string (*make)();
};

constexpr uint64_t kFileLimit = uint64_t{64} << 20;

std::string prose_at_the_limit() { return prose(kFileLimit - 16, 7); }

std::string workbook_part(std::string_view sheets) {
  return fmt::format(
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>{}</sheets></workbook>",
      sheets);
}

// An .xlsx as openpyxl writes one: its content types, the workbook and its
// relationships, the shared strings when there are any, and one sheet.
std::string openpyxl_package(std::string sheet_xml, std::string shared_strings_xml) {
  using testing::ZipMethod;
  constexpr std::string_view kRelationship = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string relationships = fmt::format(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\" Type=\"{}worksheet\"/>",
      kRelationship);
  if (!shared_strings_xml.empty()) {
    relationships +=
        fmt::format("<Relationship Id=\"rId2\" Target=\"sharedStrings.xml\" Type=\"{}sharedStrings\"/>", kRelationship);
  }
  std::vector<testing::ZipInput> parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>",
       ZipMethod::Deflate},
      {"xl/workbook.xml", workbook_part("<sheet name=\"Sheet\" sheetId=\"1\" r:id=\"rId1\"/>"), ZipMethod::Deflate},
      {"xl/_rels/workbook.xml.rels", relationships + "</Relationships>", ZipMethod::Deflate},
      {"xl/worksheets/sheet1.xml", std::move(sheet_xml), ZipMethod::Deflate}};
  if (!shared_strings_xml.empty()) parts.push_back({"xl/sharedStrings.xml", std::move(shared_strings_xml)});
  return testing::make_zip(parts);
}

// A sheet of 60,000 rows by 16 columns, `cell` giving a cell's XML from its
// reference and number.
template <typename Cell>
std::string sheet_of_960k_cells(Cell cell) {
  std::string xml =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int row = 1, i = 0; row <= 60'000; ++row) {
    fmt::format_to(std::back_inserter(xml), "<row r=\"{}\">", row);
    for (char column = 'A'; column < 'A' + 16; ++column, ++i) xml += cell(fmt::format("{}{}", column, row), i);
    xml += "</row>";
  }
  return xml + "</sheetData></worksheet>";
}

constexpr HostileRecipe kHostileRecipes[] = {
    {"at-the-limit.txt", [] { return prose_at_the_limit(); }},
    {"at-the-limit.html", [] { return "<p>" + prose_at_the_limit() + "</p>"; }},
    {"growing-references.html",
     [] {
       std::string references;
       while (references.size() + 5 <= kFileLimit) references += "&nGt;";
       return references;
     }},
    {"at-the-limit.docx",
     [] {
       return testing::make_docx(testing::word_document("<w:p><w:r><w:t>" + prose(kFileLimit - 400, 7) +
                                                        "</w:t></w:r></w:p>"));
     }},
    {"claims-256-MiB.docx",
     [] {
       using testing::ZipMethod;
       testing::RawEntry claim{testing::compress(std::string(800, ' '), ZipMethod::Zstd), 256u << 20, 0};
       return testing::make_zip({{"word/document.xml", "", ZipMethod::Zstd, claim}});
     }},
    {"inflates-to-1-GiB.docx",
     [] {
       return testing::make_zip(
           {{"word/document.xml", "", testing::ZipMethod::Zstd,
             testing::zstd_repeated("<w:document><w:body>", "<w:p><w:r><w:t>lorem ipsum</w:t></w:r></w:p>",
                                    (uint64_t{1} << 30) / 44, "</w:body></w:document>")}});
     }},
    {"shared-strings.xlsx",
     [] {
       using testing::ZipMethod;
       std::string cells;
       for (int i = 0; i < 100'000; ++i) cells += "<c t=\"s\"><v>0</v></c>";
       return testing::make_zip(
           {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", ZipMethod::Deflate},
            {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(32'768, 'w') + "</t></si></sst>", ZipMethod::Deflate},
            {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>" + cells + "</row></sheetData></worksheet>",
             ZipMethod::Deflate}});
     }},
    {"tiny-cells.xlsx",
     [] {
       using testing::ZipMethod;
       std::string tiny;
       while (tiny.size() < kFileLimit - 1024) tiny += "<c><v>1</v></c>";
       return testing::make_zip(
           {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", ZipMethod::Deflate},
            {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>" + tiny + "</row></sheetData></worksheet>",
             ZipMethod::Deflate}});
     }},
    {"empty-shared-strings.xlsx",
     [] {
       using testing::ZipMethod;
       std::string empty_items;
       for (int i = 0; i < 13'000'000; ++i) empty_items += "<si/>";
       return testing::make_zip(
           {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", ZipMethod::Deflate},
            {"xl/sharedStrings.xml", "<sst>" + empty_items + "</sst>", ZipMethod::Deflate},
            {"xl/worksheets/sheet1.xml",
             "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>", ZipMethod::Deflate}});
     }},
    {"empty-shared-strings.xls", [] { return testing::make_xls_of_empty_strings(22'000'000); }},
    // Each sheet in a part of its own, their names long and alike, so that
    // finding the parts one by one costs quadratic time unless they are indexed.
    {"many-sheets.xlsx",
     [] {
       using testing::ZipMethod;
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
       return testing::make_zip(sheet_parts);
     }},
    // A table of Polish text as a spreadsheet program saves it (14,000 rows
    // by 20 columns, every cell a distinct string in UTF-16: a 32 MB file).
    {"polish-table.xls",
     [] {
       static constexpr const char* kPolish[] = {"zażółć",   "gęślą",         "jaźń",     "łódź",
                                                 "pełnomocnik", "świadek",     "wierzyciel", "dłużnik",
                                                 "należność",   "odszkodowanie", "apelacja", "umowa"};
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
       return testing::make_compound_file("Workbook", testing::biff_workbook_of_sheets(table, 20));
     }},
    // 960,000 distinct short strings as libraries write them, in one sheet
    // of 16 columns by 60,000 rows: in the shared-string table of an .xls
    // (python3-xlwt, 39 MB), inline in the sheet of an .xlsx (openpyxl: 70 MB
    // of XML, 23 MB of text), and in the shared-string table of an .xlsx,
    // whose part then inflates past 64 MiB.
    {"short-strings.xls",
     [] {
       std::vector<std::vector<std::string>> short_strings(1);
       for (int i = 0; i < 960'000; ++i) short_strings[0].push_back(fmt::format("item {:07} lorem ipsum", i));
       return testing::make_compound_file("Workbook", testing::biff_workbook_of_sheets(short_strings, 16));
     }},
    {"inline-strings.xlsx",
     [] {
       return openpyxl_package(sheet_of_960k_cells([](const std::string& reference, int i) {
                                 return fmt::format("<c r=\"{}\" t=\"inlineStr\"><is><t>item {:07} lorem ipsum</t></is></c>",
                                                    reference, i);
                               }),
                               "");
     }},
    {"shared-strings-past-64-MiB.xlsx",
     [] {
       std::string table = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"960000\" "
                           "uniqueCount=\"960000\">";
       for (int i = 0; i < 960'000; ++i) {
         fmt::format_to(std::back_inserter(table),
                        "<si><t xml:space=\"preserve\">item {:07} lorem ipsum dolor sit amet</t></si>", i);
       }
       return openpyxl_package(sheet_of_960k_cells([](const std::string& reference, int i) {
                                 return fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", reference, i);
                               }),
                               table + "</sst>");
     }},
    // 5,000,000 graphics-state saves (15 KB; 4.6 GB in the indexing process
    // before it had a reader process), the same stored in a file of 62 MB
    // (the run held it all while its reader was at its limit), one line of
    // text drawn at one place 3.6 million times (0.9 MB) and 29 million
    // times (7 MB); and an ordinary one.
    {"saved-states.pdf", [] { return testing::pdf_of_saved_states(5'000'000); }},
    {"saved-states-62MB.pdf", [] { return testing::large_pdf_of_saved_states(62); }},
    {"one-line-3.6M.pdf", [] { return testing::pdf_of_one_line_repeated(3'600'000); }},
    {"one-line-29M.pdf", [] { return testing::pdf_of_one_line_repeated(29'000'000); }},
    {"ordinary.pdf", [] { return testing::pdf_of_lines({"An ordinary lease agreement"}); }},
    {"small.txt", [] { return std::string("an ordinary note"); }},
};
constexpr int kHostileFiles = static_cast<int>(std::size(kHostileRecipes));

// The folder of the hostile file `i`: one file each, so that a run can hold
// one alone.
std::filesystem::path hostile_folder(const std::filesystem::path& root, size_t i) {
  return root / fmt::format("{:02}", i);
}

// Writes every recipe's file. Result: their bytes.
uint64_t write_hostile_documents(const std::filesystem::path& root) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < std::size(kHostileRecipes); ++i) {
    std::filesystem::create_directories(hostile_folder(root, i));
    const std::string content = kHostileRecipes[i].make();
    std::ofstream(hostile_folder(root, i) / kHostileRecipes[i].name, std::ios::binary) << content;
    bytes += content.size();
  }
  // What the documents took to make goes back to the system: the child
  // that runs the job starts from this process's pages, which its peak
  // counts.
  ::malloc_trim(0);
  return bytes;
}

// Adds to `readers` the PDF readers that `run` has started since the last
// look. The processes in `looked_at` are not looked at again while they
// last; a process of the run is, until it runs the reader's program: till
// then it shares the run's memory, whose high-water mark it shows.
void find_readers(pid_t run, std::set<pid_t>& looked_at, std::set<pid_t>& readers) {
  std::set<pid_t> present;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    present.insert(pid);
    if (looked_at.contains(pid)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state ppid ...: the name (15 bytes at most) may hold
    // spaces and parentheses.
    const size_t end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos) continue;
    std::istringstream rest(line.substr(end_of_name + 1));
    std::string state;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid)) continue;
    if (ppid != run) {
      looked_at.insert(pid);
    } else if (line.find("(tarnwick-pdf-te)") != std::string::npos) {
      looked_at.insert(pid);
      readers.insert(pid);
    }
  }
  // A number that has gone may come back as a new process.
  std::erase_if(looked_at, [&](pid_t pid) { return !present.contains(pid); });
}

// The figure `field` ("VmHWM:" or "VmRSS:") of process `pid`, in KiB; 0
// once it has ended. The high-water mark is that of the program it runs,
// from its start (wait4's figure for a reader starts at the peak of the run
// that spawned it, whose pages it shared until it loaded its program).
long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return 0;
}

struct HostileRun {
  bool finished = false;  // the run succeeded and counted every file
  uint64_t indexed = 0;
  uint64_t skipped = 0;
  double run_peak_mib = 0;     // the run's own process
  double reader_peak_mib = 0;  // the largest of its PDF readers
  double together_mib = 0;     // the run and its readers at one moment, at most
  double held_mib = 0;         // the run's resident memory once its first run has ended
  std::string skip_lines;      // what the run wrote on standard error
};

// Runs in a child process over the folders `added`, one run after another
// with each folder added to the list before its run (as a user adds them
// one by one), so that the peak memory reported is the process's own (plus
// the bench's few MiB at the fork), while this process samples the run's PDF
// readers every 2 ms: a reader's peak in its last 2 ms before it is stopped
// may be missed. At each sample the resident memory of the run and of its
// readers is added up.
HostileRun run_hostile(BenchFolder& folder, const std::vector<std::filesystem::path>& added, uint64_t files) {
  Session session = folder.open_session(added.front());
  const std::filesystem::path errors = folder.root / "stderr.txt";
  int report[2];
  if (::pipe(report) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    const int error_file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (error_file >= 0) ::dup2(error_file, 2);
    uint64_t figures[5] = {1, 0, 0, 0, 0};
    std::vector<std::string> folders;
    for (const std::filesystem::path& documents : added) {
      folders.push_back(documents.string());
      if (folders.size() > 1 && !save_folders(*session.state, folders)) figures[0] = 0;
      auto summary = run_index_job(session.app);
      if (!summary) figures[0] = 0;
      figures[1] += summary ? summary->indexed : 0;
      figures[2] += summary ? summary->skipped : 0;
      if (folders.size() == 1) figures[4] = static_cast<uint64_t>(status_kib(::getpid(), "VmRSS:"));
    }
    rusage run{};
    ::getrusage(RUSAGE_SELF, &run);
    figures[3] = static_cast<uint64_t>(run.ru_maxrss);
    (void)!::write(report[1], figures, sizeof figures);
    ::_exit(0);
  }
  ::close(report[1]);
  // Readers still running; one that has ended is forgotten, so that its
  // number, used again, cannot bring another process's peak.
  std::set<pid_t> readers;
  std::set<pid_t> looked_at;
  long reader_peak_kib = 0;
  long together_kib = 0;
  while (::waitpid(child, nullptr, WNOHANG) == 0) {
    find_readers(child, looked_at, readers);
    long now_kib = status_kib(child, "VmRSS:");
    for (auto reader = readers.begin(); reader != readers.end();) {
      const long kib = status_kib(*reader, "VmHWM:");
      reader_peak_kib = std::max(reader_peak_kib, kib);
      now_kib += status_kib(*reader, "VmRSS:");
      reader = kib == 0 ? readers.erase(reader) : std::next(reader);
    }
    together_kib = std::max(together_kib, now_kib);
    ::usleep(2000);
  }
  HostileRun result;
  uint64_t figures[5] = {0, 0, 0, 0, 0};
  const bool reported = ::read(report[0], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  ::close(report[0]);
  result.indexed = figures[1];
  result.skipped = figures[2];
  result.finished = reported && figures[0] == 1 && result.indexed + result.skipped == files;
  result.run_peak_mib = static_cast<double>(figures[3]) / 1024.0;
  result.reader_peak_mib = static_cast<double>(reader_peak_kib) / 1024.0;
  result.together_mib = static_cast<double>(together_kib) / 1024.0;
  result.held_mib = static_cast<double>(figures[4]) / 1024.0;
  std::ifstream lines(errors);
  result.skip_lines.assign(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>());
  return result;
}

// The generated hostile documents, made once for every benchmark below.
BenchFolder& hostile_documents() {
  static BenchFolder folder(kHostileFiles, write_hostile_documents);
  return folder;
}

void report_hostile(benchmark::State& state, const HostileRun& run, uint64_t files, uint64_t bytes) {
  if (!run.finished) state.SkipWithError("the run failed or missed a file");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["run_peak_MiB"] = run.run_peak_mib;
  state.counters["reader_peak_MiB"] = run.reader_peak_mib;
  state.counters["together_MiB"] = run.together_mib;
  state.counters["held_MiB"] = run.held_mib;
  state.counters["read"] = static_cast<double>(run.indexed);
  state.counters["skipped"] = static_cast<double>(run.skipped);
  state.counters["s_per_file"] = benchmark::Counter(
      static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One file alone in a run: the label says whether it was read, or why it
// was skipped as the run named it on standard error.
void BM_IndexJobHostileDocument(benchmark::State& state, size_t i) {
  BenchFolder& folder = hostile_documents();
  const std::filesystem::path documents = hostile_folder(folder.root / "docs", i);
  HostileRun run;
  for (auto _ : state) run = run_hostile(folder, {documents}, 1);
  std::string outcome = run.indexed == 1 ? "read" : run.skip_lines;
  const std::string path = (documents / kHostileRecipes[i].name).string();
  if (auto at = outcome.find(path); at != std::string::npos) outcome.erase(at, path.size() + 1);
  if (outcome.starts_with("[tarnwick] ")) outcome.erase(0, 11);
  while (!outcome.empty() && (outcome.back() == '\n' || outcome.back() == ' ')) outcome.pop_back();
  state.SetLabel(outcome);
  report_hostile(state, run, 1, std::filesystem::file_size(documents / kHostileRecipes[i].name));
}

// Every hostile file in one run: the peak of a run that reads them one
// after another, and the mean time per file; each file skipped is named on
// standard error.
void BM_IndexJobHostileDocuments(benchmark::State& state) {
  BenchFolder& folder = hostile_documents();
  HostileRun run;
  for (auto _ : state) run = run_hostile(folder, {folder.root / "docs"}, kHostileFiles);
  std::fputs(run.skip_lines.c_str(), stderr);
  report_hostile(state, run, kHostileFiles, folder.bytes);
}

// The recipe of the file `name`'s position.
size_t hostile_recipe(std::string_view name) {
  const auto* found = std::find_if(std::begin(kHostileRecipes), std::end(kHostileRecipes),
                                   [&](const HostileRecipe& recipe) { return recipe.name == name; });
  if (found == std::end(kHostileRecipes)) quorlin::panic(fmt::format("no hostile recipe {}", name));
  return static_cast<size_t>(found - std::begin(kHostileRecipes));
}

// Two folders added one after the other, as a user adds them: what the
// program still holds after the first file's run stands beside the second
// file's PDF reader (held_MiB is taken between the two runs).
void BM_IndexJobHostileDocumentsOneAfterTheOther(benchmark::State& state, std::string_view first,
                                                 std::string_view second) {
  BenchFolder& folder = hostile_documents();
  std::vector<std::filesystem::path> added;
  uint64_t bytes = 0;
  for (std::string_view name : {first, second}) {
    added.push_back(hostile_folder(folder.root / "docs", hostile_recipe(name)));
    bytes += std::filesystem::file_size(added.back() / name);
  }
  HostileRun run;
  for (auto _ : state) run = run_hostile(folder, added, 2);
  report_hostile(state, run, 2, bytes);
}

const bool kHostileRegistered = [] {
  for (size_t i = 0; i < std::size(kHostileRecipes); ++i) {
    benchmark::RegisterBenchmark(fmt::format("BM_IndexJobHostileDocuments/{}", kHostileRecipes[i].name).c_str(),
                                 [i](benchmark::State& state) { BM_IndexJobHostileDocument(state, i); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_IndexJobHostileDocuments/all-in-one-run", BM_IndexJobHostileDocuments)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_IndexJobHostileDocuments/at-the-limit.html-then-saved-states.pdf",
                               [](benchmark::State& state) {
                                 BM_IndexJobHostileDocumentsOneAfterTheOther(state, "at-the-limit.html",
                                                                             "saved-states.pdf");
                               })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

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

}  // namespace
}  // namespace tarnwick
