// The application side by side with desktop search tools: a generated folder
// of mixed formats (TXT, HTML, DOCX, XLSX, PDF) made from the corpus is
// indexed by the indexing job and by Recoll's indexer (files/s, peak memory
// of the indexing process), then searched by the search service, by recollq
// and, for exact passages, by a ripgrep scan of the extracted text (the
// floor of a search without an index). Prints one Markdown table.
//
//   tarnwick_compare_app <corpus folder> <work folder> [files] [queries per kind]
//
// A tool that is not installed is left out of the table.
#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "compare_corpus.h"
#include "mixed_formats.h"
#include "quorlin/index/index.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/core/setup.h"
#include "tarnwick/indexing/index_job.h"
#include "tarnwick/search/search_run.h"

extern char** environ;

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kJobLimitSeconds = 1800;

class QuietApp final : public AppHandle {
 public:
  explicit QuietApp(Runtime& runtime) : AppHandle(runtime, WorkServices{}) {}
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  std::expected<void, std::string> open_path(const std::string&) override { return {}; }
  std::optional<std::string> app_data_dir() const override { return std::nullopt; }
};

// The generated folder: `files` corpus files spread evenly over the corpus,
// one format each in turn, in folders of 100; and beside it the plain text
// each format holds, for the scan.
struct MixedFolder {
  std::string root;
  std::string extracted;
  size_t files = 0;
  uint64_t bytes = 0;
};

MixedFolder make_mixed_folder(const std::string& corpus, const std::string& work, size_t files) {
  std::vector<fs::path> all;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") all.push_back(entry.path());
  }
  std::ranges::sort(all);
  MixedFolder folder{work + "/mixed", work + "/extracted", 0, 0};
  fs::remove_all(folder.root), fs::remove_all(folder.extracted);
  const size_t step = std::max<size_t>(1, all.size() / std::max<size_t>(1, files));
  for (size_t i = 0; i < all.size() && folder.files < files; i += step) {
    std::ifstream in(all[i], std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> lines = ascii_lines(raw, 100);
    if (lines.empty()) continue;
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    const size_t n = folder.files++;
    const std::string stem = fmt::format("d{:03}/{:05}-{}", n / 100, n, all[i].stem().string());
    std::string name, content;
    switch (n % 5) {
      case 0: name = stem + ".txt", content = text; break;
      case 1: name = stem + ".html", content = make_html(all[i].stem().string(), lines); break;
      case 2: name = stem + ".docx", content = make_docx(lines); break;
      case 3: name = stem + ".xlsx", content = make_xlsx(lines); break;
      default: name = stem + ".pdf", content = make_pdf(lines); break;
    }
    for (const auto& [dir, bytes] : {std::pair{folder.root + "/" + name, &content},
                                     std::pair{folder.extracted + "/" + stem + ".txt", &text}}) {
      fs::create_directories(fs::path(dir).parent_path());
      std::ofstream(dir, std::ios::binary) << *bytes;
    }
    folder.bytes += content.size();
  }
  return folder;
}

struct Command {
  std::string output;
  double seconds = 0;
  double peak_mib = 0;
  int status = -1;
};

// Runs `argv` with its standard output captured and standard error dropped.
Command run_command(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  Command result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buffer[65536];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  rusage usage{};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  result.seconds = elapsed_us(start) / 1e6;
  result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return result;
}

bool have_tool(const char* name) { return run_command({"sh", "-c", fmt::format("command -v {}", name)}).status == 0; }

size_t count_lines(const std::string& text) { return static_cast<size_t>(std::ranges::count(text, '\n')); }

// The indexing job over `folder` into a fresh index in `index_dir`, in a
// child process so that its peak memory is its own.
Command index_with_job(const MixedFolder& folder, const std::string& index_dir, const std::string& registry) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    fs::remove_all(index_dir);
    fs::create_directories(index_dir);
    Runtime runtime;
    const quorlin::Schema schema = build_app_schema();
    auto index = IndexBackend().create_in_dir(index_dir, schema);
    if (!index) _exit(3);
    auto app = std::make_shared<QuietApp>(runtime);
    auto state = std::make_shared<AppState>(registry, *usable_index_fields(schema), *index,
                                            std::vector<std::string>{folder.root}, false);
    app->states().manage(state);
    auto summary = run_index_job(app);
    if (!summary) {
      std::fprintf(stderr, "indexing job: %s\n", summary.error().c_str());
      _exit(4);
    }
    std::fprintf(stderr, "indexing job: %llu indexed\n", static_cast<unsigned long long>(summary->indexed));
    std::fflush(stderr);
    _exit(summary->indexed == folder.files ? 0 : 5);
  }
  // A job that never ends is stopped, so the run still prints its table.
  rusage usage{};
  int status = 0;
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (elapsed_us(start) > kJobLimitSeconds * 1e6) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    usleep(20'000);
  }
  Command result;
  result.seconds = elapsed_us(start) / 1e6;
  result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return result;
}

// Passages of 3 to 12 words as written on one line of the extracted text.
std::vector<std::string> exact_passages(const std::vector<CorpusDoc>& docs, size_t count) {
  std::mt19937 rng(12);
  std::vector<std::string> out;
  for (size_t attempts = 0; out.size() < count && attempts < 1000 * count; ++attempts) {
    const std::vector<std::string> lines = ascii_lines(docs[rng() % docs.size()].text, 100);
    if (lines.empty()) continue;
    const std::string& line = lines[rng() % lines.size()];
    std::vector<size_t> starts;  // word starts after single spaces
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ')) starts.push_back(i);
    }
    const size_t len = 3 + rng() % 10;
    if (starts.size() < len) continue;
    const size_t first = rng() % (starts.size() - len + 1);
    const size_t end = first + len < starts.size() ? starts[first + len] - 1 : line.size();
    std::string passage = line.substr(starts[first], end - starts[first]);
    // Recoll's query language and the shell-free argv take it as it is, but
    // quotes inside would end Recoll's phrase early.
    if (passage.find('"') != std::string::npos || passage.find("  ") != std::string::npos) continue;
    out.push_back(std::move(passage));
  }
  return out;
}

// A file of the mixed folder or of its extracted text, without folder and
// extension: both name the same corpus file alike.
std::string file_key(const std::string& path, const std::string& root) {
  std::string relative = path.starts_with(root + "/") ? path.substr(root.size() + 1) : path;
  const size_t dot = relative.rfind('.');
  if (dot != std::string::npos && relative.find('/', dot) == std::string::npos) relative.resize(dot);
  return relative;
}

// Per passage, on standard error: the files our exact search finds without
// the 25-hit cap, the files `rg -F -l` lists, and those it lists that we do
// not find, so that a difference in the hit sums can be told from a miss.
void report_passage_coverage(const quorlin::Index& index, const IndexFields& fields, const MixedFolder& folder,
                             const std::vector<std::string>& passages) {
  auto generation = std::make_shared<std::atomic<uint64_t>>(1);
  size_t missed_total = 0;
  for (const std::string& passage : passages) {
    const SearchRequest request{.query = passage, .folders = {folder.root}, .limit = 1'000'000, .exact = true};
    const std::optional<SearchPlan> plan = plan_search(request);
    if (!plan) continue;
    auto hits = search_index(index, fields, *plan, GenerationWatch{generation, 1});
    if (!hits) throw std::runtime_error("search: " + hits.error());
    std::set<std::string> ours;
    for (const SearchHit& hit : *hits) ours.insert(file_key(hit.file_path, folder.root));
    const Command rg = run_command({"rg", "-F", "-l", "--no-messages", "--", passage, folder.extracted});
    std::vector<std::string> missed;
    size_t listed = 0;
    for (size_t start = 0; start < rg.output.size();) {
      size_t end = rg.output.find('\n', start);
      if (end == std::string::npos) end = rg.output.size();
      const std::string key = file_key(rg.output.substr(start, end - start), folder.extracted);
      ++listed;
      if (!ours.contains(key)) missed.push_back(key);
      start = end + 1;
    }
    missed_total += missed.size();
    std::fprintf(stderr, "passage \"%s\": ours %zu, rg %zu, missed %zu%s%s\n", passage.c_str(), ours.size(), listed,
                 missed.size(), missed.empty() ? "" : ", e.g. ", missed.empty() ? "" : missed.front().c_str());
  }
  std::fprintf(stderr, "files rg lists that our exact search misses: %zu\n", missed_total);
}

struct SearchFigures {
  Latency latency;
  uint64_t hits = 0;
};

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <corpus folder> <work folder> [files] [queries per kind]\n", argv[0]);
    return 2;
  }
  const std::string corpus = argv[1], work = fs::absolute(argv[2]).string();
  const size_t files = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 2000;
  const size_t per_kind = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 20;
  fs::create_directories(work);

  const MixedFolder folder = make_mixed_folder(corpus, work, files);
  std::fprintf(stderr, "mixed folder: %zu files, %.1f MB\n", folder.files, static_cast<double>(folder.bytes) / 1e6);

  const std::string index_dir = work + "/tarnwick-index";
  const Command ours = index_with_job(folder, index_dir, work + "/indexed-folders.json");
  if (ours.status != 0) {
    throw std::runtime_error(fmt::format("the indexing job failed (status {}, {:.0f} s)", ours.status, ours.seconds));
  }

  const bool recoll = have_tool("recollindex") && have_tool("recollq");
  const bool ripgrep = have_tool("rg");
  const std::string conf = work + "/recoll";
  Command theirs;
  if (recoll) {
    fs::remove_all(conf);
    fs::create_directories(conf);
    std::ofstream(conf + "/recoll.conf") << "topdirs = " << folder.root << "\ndbdir = " << conf
                                         << "/xapiandb\nnoaspell = 1\nloglevel = 1\n";
    theirs = run_command({"recollindex", "-c", conf, "-z"});
    std::ifstream missing(conf + "/missing");
    const std::string helpers((std::istreambuf_iterator<char>(missing)), std::istreambuf_iterator<char>());
    if (!helpers.empty()) std::fprintf(stderr, "Recoll is missing helpers:\n%s\n", helpers.c_str());
    std::fprintf(stderr, "recollindex: %.1f s, status %d\n", theirs.seconds, theirs.status);
  }

  // The queries come from the extracted text, so every tool is asked about the same words.
  const std::vector<CorpusDoc> docs = read_corpus(folder.extracted, 1 << 30);
  std::vector<std::string> keywords;
  for (const QuerySpec& spec : make_queries(docs, per_kind, 12)) {
    if (spec.kind == QueryKind::TermMid || spec.kind == QueryKind::And2) {
      keywords.push_back(spec.terms.size() == 1 ? spec.terms[0] : spec.terms[0] + " " + spec.terms[1]);
    }
  }
  const std::vector<std::string> passages = exact_passages(docs, per_kind);

  auto index = quorlin::Index::open_in_dir(index_dir);
  if (!index) throw std::runtime_error("cannot open the job's index");
  const IndexFields fields = *usable_index_fields(index->schema());
  auto generation = std::make_shared<std::atomic<uint64_t>>(1);
  const char* passes_text = std::getenv("TARNWICK_BENCH_SEARCH_PASSES");
  const int search_passes = std::max(2, passes_text != nullptr ? std::atoi(passes_text) : 2);
  auto search_ours = [&](const std::vector<std::string>& queries, bool exact) {
    SearchFigures figures;
    std::vector<double> samples;
    // The first pass warms the caches; TARNWICK_BENCH_SEARCH_PASSES adds
    // timed passes of our searches (for a profiler to attach).
    for (int pass = 0; pass < search_passes; ++pass) {
      for (const std::string& query : queries) {
        const SearchRequest request{.query = query, .folders = {folder.root}, .exact = exact};
        const std::optional<SearchPlan> plan = plan_search(request);
        if (!plan) continue;
        const auto start = std::chrono::steady_clock::now();
        auto hits = search_index(*index, fields, *plan, GenerationWatch{generation, 1});
        if (pass >= 1) samples.push_back(elapsed_us(start) / 1000.0);
        if (!hits) throw std::runtime_error("search: " + hits.error());
        if (pass == 1) figures.hits += hits->size();
      }
    }
    figures.latency = summarize(std::move(samples));
    return figures;
  };
  auto search_tool = [&](const std::vector<std::string>& queries, auto make_argv) {
    SearchFigures figures;
    std::vector<double> samples;
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& query : queries) {
        const Command command = run_command(make_argv(query));
        if (pass == 1) samples.push_back(command.seconds * 1000.0), figures.hits += count_lines(command.output);
      }
    }
    figures.latency = summarize(std::move(samples));
    return figures;
  };
  auto recollq = [&](bool exact) {
    return [&, exact](const std::string& query) {
      return std::vector<std::string>{"recollq", "-c", conf, "-n", "25", "-b", exact ? '"' + query + '"' : query};
    };
  };
  auto rg = [&](const std::string& query) {
    return std::vector<std::string>{"rg", "-F", "-l", "--no-messages", "--", query, folder.extracted};
  };

  const SearchFigures ours_keyword = search_ours(keywords, false), ours_exact = search_ours(passages, true);
  SearchFigures recoll_keyword{{-1, -1}, 0}, recoll_exact{{-1, -1}, 0}, rg_exact{{-1, -1}, 0};
  if (recoll) recoll_keyword = search_tool(keywords, recollq(false)), recoll_exact = search_tool(passages, recollq(true));
  if (ripgrep) rg_exact = search_tool(passages, rg);

  if (ripgrep) report_passage_coverage(*index, fields, folder, passages);

  Table table({"figure", "tarnwick", "peer", "peer value", "ratio"});
  const double our_rate = static_cast<double>(folder.files) / ours.seconds;
  const double their_rate = recoll ? static_cast<double>(folder.files) / theirs.seconds : -1;
  table.add({"indexing files/s (higher is better)", number(our_rate, 1), "recollindex", number(their_rate, 1),
             ratio(our_rate, their_rate)});
  table.add({"indexing peak memory MiB", number(ours.peak_mib, 1), "recollindex",
             number(recoll ? theirs.peak_mib : -1, 1), ratio(ours.peak_mib, recoll ? theirs.peak_mib : -1)});
  auto search_rows = [&](const char* label, const SearchFigures& mine, const char* peer, const SearchFigures& other) {
    table.add({fmt::format("{} median ms", label), number(mine.latency.median_us, 2), peer,
               number(other.latency.median_us, 2), ratio(mine.latency.median_us, other.latency.median_us)});
    table.add({fmt::format("{} p95 ms", label), number(mine.latency.p95_us, 2), peer, number(other.latency.p95_us, 2),
               ratio(mine.latency.p95_us, other.latency.p95_us)});
    table.add({fmt::format("{} hits (sum, at most 25 each)", label), std::to_string(mine.hits), peer,
               std::to_string(other.hits), ""});
  };
  search_rows("keyword search", ours_keyword, "recollq", recoll_keyword);
  search_rows("exact passage", ours_exact, "recollq", recoll_exact);
  search_rows("exact passage", ours_exact, "rg -F scan", rg_exact);
  std::printf("%zu files (%.1f MB; TXT, HTML, DOCX, XLSX, PDF in turn), %zu keyword and %zu exact queries; "
              "ratio = tarnwick / peer; peer searches are whole commands\n\n%s",
              folder.files, static_cast<double>(folder.bytes) / 1e6, keywords.size(), passages.size(),
              table.markdown().c_str());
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
