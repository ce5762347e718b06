// The application as the case files grow: folders of corpus files of
// several sizes, each indexed by the indexing job and by Recoll's indexer,
// then searched in process (the search service; Recoll's Python API), by a
// new process per search (our search probe; recollq) and, for exact
// passages, by a ripgrep scan of the extracted text. Also per size: our
// segments, index size, the descriptors open while searching, and the job
// that removes the whole folder. Prints one Markdown table and the ratios
// between the largest and the smallest size.
//
//   tarnwick_compare_scale <corpus folder> <work folder> [sizes, default 2000,12000,50000]
//                          [queries per kind, default 15] [mixed|text, default mixed]
//
// TARNWICK_BENCH_SCALE_PEERS=0 leaves Recoll and ripgrep out (for a quick
// before/after of our own figures). The queries are drawn from the text of
// the smallest folder, whose files every larger folder holds too.
#include <dirent.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app_harness.h"
#include "compare_corpus.h"
#include "quorlin/index/index.h"
#include "tarnwick/core/setup.h"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

// Searches timed as a new process per size: enough for a median, few
// enough that process starts do not dominate the run.
constexpr size_t kNewProcessQueries = 10;

// Counts the entries of /proc/self/fd other than "." and "..", then subtracts one for the
// descriptor opendir itself holds; 0 when the directory cannot be opened.
size_t open_descriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return count > 0 ? count - 1 : 0;  // the listing's own
}

// The most descriptors the process held while `body` ran, sampled by a
// second thread.
template <class Body>
size_t peak_descriptors_during(Body&& body) {
  // done stops the sampler; peak starts at the count taken before body runs.
  std::atomic<bool> done{false};
  std::atomic<size_t> peak{open_descriptors()};
  // The sampler polls every 200 µs, so a descriptor opened and closed between two samples may go
  // unseen.
  std::thread sampler([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const size_t now = open_descriptors();
      // Only the sampler thread writes peak, so a plain load then store is enough.
      if (now > peak.load(std::memory_order_relaxed)) peak.store(now, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  try {
    body();
  } catch (...) {
    done = true;
    sampler.join();
    throw;
  }
  done = true;
  sampler.join();
  // join orders the sampler's last store before this load.
  return peak.load();
}

// One line per entry, each ending in a newline; the path is returned so a caller can keep the file
// name in one step.
std::string write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << '\n';
  return path;
}

std::string program_folder() {
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so only len bytes are used; when the link cannot be read
  // the current folder "." is used.
  const ssize_t len = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (len <= 0) return ".";
  // The folder of the running executable, where the search probe is looked for.
  return fs::path(std::string(buffer, static_cast<size_t>(len))).parent_path().string();
}

// The per-query milliseconds and hits recoll_search.py prints, run by the
// system Python, where the Debian package installs the module.
SearchFigures recoll_api(const std::string& conf, const std::string& queries_file, bool exact) {
  // The arguments are the Recoll config folder, the queries file and "1" for exact passages; a
  // non-zero exit leaves the figures empty, zero hits and default latency.
  const Command command = run_command({"/usr/bin/python3", TARNWICK_BENCH_SOURCE_DIR "/recoll_search.py", conf, queries_file,
                                       exact ? "1" : "0"});
  SearchFigures figures;
  if (command.status != 0) return figures;
  std::vector<double> samples;
  std::istringstream lines(command.output);
  double ms = 0;
  uint64_t hits = 0;
  while (lines >> ms >> hits) samples.push_back(ms), figures.hits += hits;
  figures.latency = summarize(std::move(samples));
  return figures;
}

// One folder size's figures; Recoll and ripgrep ones keep their negative or empty defaults when
// the peers are not run.
struct SizeFigures {
  size_t files = 0;
  double megabytes = 0;
  size_t segments = 0;
  double index_mib = 0;
  double files_per_s = 0;
  double peak_mib = 0;
  SearchFigures keyword, exact, new_process;
  size_t descriptors = 0;
  double removal_s = -1;
  // Peers; negative when not run.
  double recoll_files_per_s = -1, recoll_peak_mib = -1, recoll_index_mib = -1;
  SearchFigures recoll_keyword, recoll_exact, recollq, rg_exact;
};

struct Queries {
  std::vector<std::string> keywords, passages;
  std::string keywords_file, passages_file;
  std::vector<std::string> single_files;  // one keyword each, for the new processes
};

Queries draw_queries(const GeneratedFolder& folder, const std::string& work, size_t per_kind) {
  // A chunk size of 1 GiB keeps each extracted file whole as one document.
  const std::vector<CorpusDoc> docs = read_corpus(folder.extracted, 1 << 30);
  Queries queries{keyword_queries(docs, per_kind), exact_passages(docs, per_kind), {}, {}, {}};
  queries.keywords_file = write_lines(work + "/keywords.txt", queries.keywords);
  queries.passages_file = write_lines(work + "/passages.txt", queries.passages);
  // At most 10 single-keyword files, keyword-0.txt onward, fewer when fewer keywords were drawn.
  for (size_t i = 0; i < std::min(kNewProcessQueries, queries.keywords.size()); ++i) {
    queries.single_files.push_back(write_lines(fmt::format("{}/keyword-{}.txt", work, i), {queries.keywords[i]}));
  }
  return queries;
}

SizeFigures measure_size(const std::string& corpus, const std::string& work, size_t size, FolderFormats formats,
                         size_t per_kind, bool peers, std::optional<Queries>& queries) {
  // For example "mixed-2000" or "text-12000"; it names the folder, the index, the job's file and
  // the Recoll config.
  const std::string name = fmt::format("{}-{}", formats == FolderFormats::Mixed ? "mixed" : "text", size);
  const GeneratedFolder folder = make_folder(corpus, work, name, size, formats);
  std::fprintf(stderr, "%s: %zu files, %.1f MB\n", name.c_str(), folder.files, static_cast<double>(folder.bytes) / 1e6);
  // Drawn only on the first call, the smallest size since run sorts sizes ascending; later sizes
  // reuse the same queries and files.
  if (!queries) queries = draw_queries(folder, work, per_kind);
  SizeFigures figures;
  figures.files = folder.files;
  figures.megabytes = static_cast<double>(folder.bytes) / 1e6;

  const std::string index_dir = work + "/" + name + "-index";
  const Command indexed = index_with_job({folder.root}, index_dir, work + "/" + name + "-folders.json", true,
                                         static_cast<int64_t>(folder.files));
  // A failed indexing job ends the whole run; nothing after it could be measured.
  if (indexed.status != 0) {
    throw std::runtime_error(fmt::format("the indexing job failed (status {}, {:.0f} s)", indexed.status, indexed.seconds));
  }
  // For example 2000 files indexed in 40 s give 50 files/s.
  figures.files_per_s = static_cast<double>(folder.files) / indexed.seconds;
  figures.peak_mib = indexed.peak_mib;
  figures.index_mib = static_cast<double>(disk_bytes(index_dir)) / (1024.0 * 1024.0);
  {
    auto index = quorlin::Index::open_in_dir(index_dir);
    if (!index) throw std::runtime_error("cannot open the job's index");
    auto metas = index->searchable_segment_metas();
    if (!metas) throw std::runtime_error("cannot read the job's segments");
    figures.segments = metas->size();
    const IndexFields fields = *usable_index_fields(index->schema());
    figures.keyword = search_in_process(*index, fields, folder.root, queries->keywords, false, 2);
    figures.exact = search_in_process(*index, fields, folder.root, queries->passages, true, 2);
    // Descriptors are taken on a separate rerun of both searches, so the sampler thread is not
    // running during the timed searches above.
    figures.descriptors = peak_descriptors_during([&] {
      (void)search_in_process(*index, fields, folder.root, queries->keywords, false, 2);
      (void)search_in_process(*index, fields, folder.root, queries->passages, true, 2);
    });
  }
  // The probe is expected next to this executable.
  const std::string probe = program_folder() + "/tarnwick_search_probe";
  figures.new_process = search_with_commands(queries->single_files, [&](const std::string& file) {
    return std::vector<std::string>{probe, index_dir, folder.root, file, "0", "1"};
  });
  figures.new_process.hits = 0;  // the probe prints a summary, not hits

  // Recoll needs both tools on the path; otherwise its figures stay negative or empty and print
  // "-".
  if (peers && have_tool("recollindex") && have_tool("recollq")) {
    const std::string conf = work + "/" + name + "-recoll";
    const Command theirs = index_with_recoll(folder.root, conf);
    figures.recoll_files_per_s = static_cast<double>(folder.files) / theirs.seconds;
    figures.recoll_peak_mib = theirs.peak_mib;
    // Recoll's index size is the xapiandb folder inside its config folder.
    figures.recoll_index_mib = static_cast<double>(disk_bytes(conf + "/xapiandb")) / (1024.0 * 1024.0);
    figures.recoll_keyword = recoll_api(conf, queries->keywords_file, false);
    figures.recoll_exact = recoll_api(conf, queries->passages_file, true);
    // The same first keywords as the probe's files, so recollq and the probe answer the same
    // queries.
    std::vector<std::string> first_keywords(queries->keywords.begin(),
                                            queries->keywords.begin() + static_cast<ptrdiff_t>(queries->single_files.size()));
    figures.recollq = search_with_commands(first_keywords, [&](const std::string& query) {
      return recollq_argv(conf, query, false);
    });
  }
  if (peers && have_tool("rg")) {
    figures.rg_exact = search_with_commands(queries->passages, [&](const std::string& query) {
      // -F takes the passage literally, -l prints only matching file names; each query scans the
      // extracted text again.
      return std::vector<std::string>{"rg", "-F", "-l", "--no-messages", "--", query, folder.extracted};
    });
  }

  // The folder's removal, from a copy of the index, so that the index stays
  // for the search probe.
  const std::string removal_dir = index_dir + "-removal";
  fs::remove_all(removal_dir);
  fs::copy(index_dir, removal_dir, fs::copy_options::recursive);
  // The job runs with no folders over the copy; its time is the figure reported for removing the
  // folder.
  const Command removed = index_with_job({}, removal_dir, work + "/" + name + "-removal.json", false, -1);
  fs::remove_all(removal_dir);
  // On failure removal_s stays -1, which number prints as "-".
  if (removed.status == 0) figures.removal_s = removed.seconds;
  return figures;
}

// One column per folder size, each cell "ours (peer)"; a negative peer figure prints as "-".
void print_tables(const std::vector<SizeFigures>& sizes, FolderFormats formats, const Queries& queries) {
  std::vector<std::string> header{"figure"};
  for (const SizeFigures& size : sizes) header.push_back(fmt::format("{} files", size.files));
  Table table(header);
  auto row = [&](const std::string& label, auto value) {
    std::vector<std::string> cells{label};
    for (const SizeFigures& size : sizes) cells.push_back(value(size));
    table.add(std::move(cells));
  };
  row("folder MB", [](const SizeFigures& s) { return number(s.megabytes, 1); });
  row("segments", [](const SizeFigures& s) { return std::to_string(s.segments); });
  row("index MiB (recoll)", [](const SizeFigures& s) {
    return fmt::format("{} ({})", number(s.index_mib, 1), number(s.recoll_index_mib, 1));
  });
  row("indexing files/s (recollindex)", [](const SizeFigures& s) {
    return fmt::format("{} ({})", number(s.files_per_s, 1), number(s.recoll_files_per_s, 1));
  });
  row("indexing peak MiB (recollindex)", [](const SizeFigures& s) {
    return fmt::format("{} ({})", number(s.peak_mib, 1), number(s.recoll_peak_mib, 1));
  });
  // The two member pointers pick which SearchFigures of a size feed our value and the peer's, so
  // one helper emits the median, p95 and hits rows for each kind of search.
  auto latency_rows = [&](const std::string& label, SearchFigures SizeFigures::*ours, SearchFigures SizeFigures::*peer) {
    row(label + " median ms", [&](const SizeFigures& s) {
      return fmt::format("{} ({})", number((s.*ours).latency.median_us, 2), number((s.*peer).latency.median_us, 2));
    });
    row(label + " p95 ms", [&](const SizeFigures& s) {
      return fmt::format("{} ({})", number((s.*ours).latency.p95_us, 2), number((s.*peer).latency.p95_us, 2));
    });
    row(label + " hits", [&](const SizeFigures& s) { return fmt::format("{} ({})", (s.*ours).hits, (s.*peer).hits); });
  };
  latency_rows("keyword, in process (recoll API)", &SizeFigures::keyword, &SizeFigures::recoll_keyword);
  latency_rows("exact, in process (recoll API)", &SizeFigures::exact, &SizeFigures::recoll_exact);
  row("exact median ms (rg -F scan)", [](const SizeFigures& s) {
    return fmt::format("{} ({})", number(s.exact.latency.median_us, 2), number(s.rg_exact.latency.median_us, 2));
  });
  row("keyword, new process median ms (recollq)", [](const SizeFigures& s) {
    return fmt::format("{} ({})", number(s.new_process.latency.median_us, 1), number(s.recollq.latency.median_us, 1));
  });
  row("keyword, new process p95 ms (recollq)", [](const SizeFigures& s) {
    return fmt::format("{} ({})", number(s.new_process.latency.p95_us, 1), number(s.recollq.latency.p95_us, 1));
  });
  row("descriptors open while searching", [](const SizeFigures& s) { return std::to_string(s.descriptors); });
  row("removing the folder s", [](const SizeFigures& s) { return number(s.removal_s, 2); });
  std::printf("%s folders (%s), %zu keyword and %zu exact queries; peers in parentheses; searches in process are "
              "median and 95th percentile of one timed pass after a warm-up pass, 25 hits; new processes: "
              "tarnwick_search_probe and recollq over the first %zu keyword queries\n\n%s",
              formats == FolderFormats::Mixed ? "Mixed-format" : "Plain-text",
              formats == FolderFormats::Mixed ? "TXT, HTML, DOCX, XLSX, PDF in turn" : "TXT", queries.keywords.size(),
              queries.passages.size(), queries.single_files.size(), table.markdown().c_str());
  // Growth ratios need at least two sizes.
  if (sizes.size() < 2) return;
  const SizeFigures &small = sizes.front(), &large = sizes.back();
  Table ratios({"ratio", "value"});
  auto add = [&](std::string label, double ours, double base) { ratios.add({std::move(label), ratio(ours, base)}); };
  // ratio gives large / small, for example 3.0 over 1.5 prints "2.00x"; it prints "-" when either
  // side is missing or zero, as in the peer rows of a run without peers.
  add(fmt::format("keyword median, {} / {} files", large.files, small.files), large.keyword.latency.median_us,
      small.keyword.latency.median_us);
  add(fmt::format("exact median, {} / {} files", large.files, small.files), large.exact.latency.median_us,
      small.exact.latency.median_us);
  add(fmt::format("new process median, {} / {} files", large.files, small.files), large.new_process.latency.median_us,
      small.new_process.latency.median_us);
  add(fmt::format("indexing files/s, {} / {} files", large.files, small.files), large.files_per_s, small.files_per_s);
  for (const SizeFigures& size : sizes) {
    add(fmt::format("{} files: keyword median / recoll API", size.files), size.keyword.latency.median_us,
        size.recoll_keyword.latency.median_us);
    add(fmt::format("{} files: exact median / recoll API", size.files), size.exact.latency.median_us,
        size.recoll_exact.latency.median_us);
    add(fmt::format("{} files: indexing files/s / recollindex", size.files), size.files_per_s, size.recoll_files_per_s);
    add(fmt::format("{} files: indexing peak memory / recollindex", size.files), size.peak_mib, size.recoll_peak_mib);
    add(fmt::format("{} files: exact median / rg scan", size.files), size.exact.latency.median_us,
        size.rg_exact.latency.median_us);
  }
  std::printf("\n%s", ratios.markdown().c_str());
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <corpus folder> <work folder> [sizes] [queries per kind] [mixed|text]\n", argv[0]);
    return 2;
  }
  // The work folder is made absolute, so every path built from it is absolute.
  const std::string corpus = argv[1], work = fs::absolute(argv[2]).string();
  std::vector<size_t> sizes;
  std::istringstream size_list(argc > 3 ? argv[3] : "2000,12000,50000");
  for (std::string item; std::getline(size_list, item, ',');) {
    // Items that parse to 0 are dropped: "2000,x,500" keeps 2000 and 500.
    if (const size_t size = std::strtoul(item.c_str(), nullptr, 10); size > 0) sizes.push_back(size);
  }
  // Ascending, so the first size is the smallest, the one queries are drawn from and the base of
  // the growth ratios.
  std::ranges::sort(sizes);
  const size_t per_kind = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 15;
  const FolderFormats formats = argc > 5 && std::string_view(argv[5]) == "text" ? FolderFormats::Text : FolderFormats::Mixed;
  const char* peers_text = std::getenv("TARNWICK_BENCH_SCALE_PEERS");
  // Peers run unless the variable is exactly "0".
  const bool peers = peers_text == nullptr || std::string_view(peers_text) != "0";
  fs::create_directories(work);

  std::optional<Queries> queries;
  std::vector<SizeFigures> figures;
  for (const size_t size : sizes) {
    figures.push_back(measure_size(corpus, work, size, formats, per_kind, peers, queries));
  }
  // With no valid sizes no queries are drawn and nothing is printed.
  if (queries) print_tables(figures, formats, *queries);
  return 0;
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  try {
    return tarnwick::bench::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return 1;
  }
}
