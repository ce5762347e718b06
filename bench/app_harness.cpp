/*
 * Builds the benchmark inputs and runs the measured work. make_folder turns a corpus of .txt files
 * into generated documents plus a parallel tree of their plain text. run_command and
 * index_with_job time a child process and read its peak memory from wait4. The search helpers time
 * queries either in process against an opened index or as whole external commands. Query texts are
 * drawn with fixed seeds, so repeated runs ask the same questions, and each call blocks until its
 * children have exited.
 */
#include "app_harness.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "mixed_formats.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/core/folder_registry.h"
#include "tarnwick/core/setup.h"
#include "tarnwick/indexing/index_job.h"
#include "tarnwick/search/search_run.h"

extern char** environ;

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

// Wall-clock cap on the forked indexing job: 3600 s, one hour, after which the parent kills it and
// the result carries status 128.
constexpr double kJobLimitSeconds = 3600;

}  // namespace

GeneratedFolder make_folder(const std::string& corpus, const std::string& work, const std::string& name, size_t files,
                            FolderFormats formats) {
  std::vector<fs::path> all;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") all.push_back(entry.path());
  }
  std::ranges::sort(all);
  GeneratedFolder folder{work + "/" + name, work + "/" + name + "-extracted", 0, 0};
  fs::remove_all(folder.root), fs::remove_all(folder.extracted);
  if (all.empty()) return folder;
  // Stride that spreads the picks over the corpus: with 1000 corpus files and 100 wanted, step is
  // 10 and files 0, 10, ..., 990 are used; with fewer corpus files than twice the wanted count it
  // is 1 and the loop wraps.
  const size_t step = std::max<size_t>(1, all.size() / std::max<size_t>(1, files));
  for (size_t at = 0, round = 0; folder.files < files; at += step) {
    // Past the end, a stride above 1 stops, so the folder can hold fewer files than asked when
    // some corpus files yield no lines; with stride 1 the corpus is walked again, at most 64 more
    // rounds.
    if (at >= all.size()) {
      if (step > 1 || ++round > 64) break;  // a corpus of files without text
      at = 0;
    }
    std::ifstream in(all[at], std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines = ascii_lines(raw, 100);
    if (lines.empty()) continue;
    std::rotate(lines.begin(), lines.begin() + static_cast<ptrdiff_t>((round * 7) % lines.size()), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    const size_t n = folder.files++;
    const std::string title = all[at].stem().string();
    // Names put 100 files per subfolder: file 1234 titled x becomes d012/01234-x.
    const std::string stem = fmt::format("d{:03}/{:05}-{}", n / 100, n, title);
    std::string file_name, content;
    // Text always takes case 0; Mixed cycles by file number, so files 0 to 4 are TXT, HTML, DOCX,
    // XLSX and PDF.
    switch (formats == FolderFormats::Text ? 0 : n % 5) {
      case 0: file_name = stem + ".txt", content = text; break;
      case 1: file_name = stem + ".html", content = make_html(title, lines); break;
      case 2: file_name = stem + ".docx", content = make_docx(lines); break;
      case 3: file_name = stem + ".xlsx", content = make_xlsx(lines); break;
      default: file_name = stem + ".pdf", content = make_pdf(lines); break;
    }
    // The generated file goes under root and its plain text under extracted with the same stem and
    // .txt, so both trees name each file alike; pointers keep the strings from being copied into
    // the list.
    for (const auto& [path, bytes] : {std::pair{folder.root + "/" + file_name, &content},
                                      std::pair{folder.extracted + "/" + stem + ".txt", &text}}) {
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << *bytes;
    }
    folder.bytes += content.size();
  }
  return folder;
}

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
  // The parent must close its write end, otherwise read below would never see end of file, since
  // this copy would keep the pipe open.
  close(pipe_fds[1]);
  // On spawn failure the result keeps status -1 and zero time, which have_tool reads as not found.
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  // Output is read to end of file before waiting, so a child writing more than the pipe holds
  // cannot stall against an unread pipe.
  char buffer[65536];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  rusage usage{};
  int status = 0;
  // wait4 reaps this child alone and fills usage with its resources, so the peak memory is the
  // command's own, not the harness's.
  wait4(pid, &status, 0, &usage);
  result.seconds = elapsed_us(start) / 1e6;
  // ru_maxrss is taken as KiB, the unit Linux uses, so dividing by 1024 gives MiB.
  result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return result;
}

bool have_tool(const char* name) { return run_command({"sh", "-c", fmt::format("command -v {}", name)}).status == 0; }

size_t count_lines(const std::string& text) { return static_cast<size_t>(std::ranges::count(text, '\n')); }

Command index_with_job(const std::vector<std::string>& folders, const std::string& index_dir,
                       const std::string& registry, bool fresh, int64_t expected_indexed) {
  const auto start = std::chrono::steady_clock::now();
  // The job runs in a forked child, so its index, allocations and peak memory are separate from
  // the harness; the child always ends with _exit and never returns into the caller.
  const pid_t pid = fork();
  if (pid == 0) {
    Runtime runtime;
    const quorlin::Schema schema = build_app_schema();
    if (fresh) fs::remove_all(index_dir), fs::create_directories(index_dir);
    std::shared_ptr<OpenedIndex> index;
    if (fresh) {
      index = IndexBackend().create_in_dir(index_dir, schema).value_or(nullptr);
    } else {
      index = IndexBackend().open_in_dir(index_dir).value_or(nullptr);
    }
    // Child exit codes: 3 when the index cannot be created or opened or the folder registry cannot
    // be written, 4 when the job fails, 5 when the indexed count differs from expected_indexed.
    if (!index) _exit(3);
    auto app = std::make_shared<QuietApp>(runtime);
    if (!write_folder_file(registry, folders)) _exit(3);
    auto state = std::make_shared<AppState>(registry, *usable_index_fields(schema), index, folders, false);
    app->states().manage(state);
    auto summary = run_index_job(app);
    if (!summary) {
      std::fprintf(stderr, "indexing job: %s\n", summary.error().c_str());
      _exit(4);
    }
    std::fprintf(stderr, "indexing job: %llu indexed, %llu removed\n", static_cast<unsigned long long>(summary->indexed),
                 static_cast<unsigned long long>(summary->removed));
    // _exit does not flush stdio buffers, so the summary line is flushed here or it could be lost.
    std::fflush(stderr);
    _exit(expected_indexed < 0 || summary->indexed == static_cast<uint64_t>(expected_indexed) ? 0 : 5);
  }
  rusage usage{};
  int status = 0;
  // Polls every 20 ms without blocking so the time limit can be enforced; after a kill the
  // blocking wait4 reaps the child and fills usage and status.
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

Command index_with_recoll(const std::string& root, const std::string& conf) {
  fs::remove_all(conf);
  fs::create_directories(conf);
  std::ofstream(conf + "/recoll.conf") << "topdirs = " << root << "\ndbdir = " << conf
                                       << "/xapiandb\nnoaspell = 1\nloglevel = 1\n";
  Command indexed = run_command({"recollindex", "-c", conf, "-z"});
  std::ifstream missing(conf + "/missing");
  const std::string helpers((std::istreambuf_iterator<char>(missing)), std::istreambuf_iterator<char>());
  if (!helpers.empty()) std::fprintf(stderr, "Recoll is missing helpers:\n%s\n", helpers.c_str());
  std::fprintf(stderr, "recollindex: %.1f s, status %d\n", indexed.seconds, indexed.status);
  return indexed;
}

std::vector<std::string> recollq_argv(const std::string& conf, const std::string& query, bool exact) {
  return {"recollq", "-c", conf, "-n", "25", "-b", exact ? '"' + query + '"' : query};
}

std::vector<std::string> keyword_queries(const std::vector<CorpusDoc>& docs, size_t per_kind) {
  std::vector<std::string> keywords;
  // Seed 12 fixes the draw; only middle-frequency single terms and two-term AND lists are kept, a
  // pair joined by a space, and a list holds one term when no distinct second term was found.
  for (const QuerySpec& spec : make_queries(docs, per_kind, 12)) {
    if (spec.kind == QueryKind::TermMid || spec.kind == QueryKind::And2) {
      keywords.push_back(spec.terms.size() == 1 ? spec.terms[0] : spec.terms[0] + " " + spec.terms[1]);
    }
  }
  return keywords;
}

std::vector<std::string> exact_passages(const std::vector<CorpusDoc>& docs, size_t count) {
  std::mt19937 rng(12);
  std::vector<std::string> out;
  // At most 1000 draws per wanted passage, so documents with short lines yield fewer than count
  // passages instead of looping forever.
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
    // The passage ends just before the space in front of the word after it, or at the line end: in
    // "a bb ccc dd" starts are 0, 2, 5, 9, and len 3 from word 0 ends at 8, giving "a bb ccc".
    const size_t end = first + len < starts.size() ? starts[first + len] - 1 : line.size();
    std::string passage = line.substr(starts[first], end - starts[first]);
    // Recoll's query language and the shell-free argv take it as it is, but
    // quotes inside would end Recoll's phrase early.
    if (passage.find('"') != std::string::npos || passage.find("  ") != std::string::npos) continue;
    out.push_back(std::move(passage));
  }
  return out;
}

SearchFigures search_in_process(const quorlin::Index& index, const IndexFields& fields, const std::string& root,
                                const std::vector<std::string>& queries, bool exact, int passes) {
  auto generation = std::make_shared<std::atomic<uint64_t>>(1);
  // As the application holds its index: the searcher kept between searches.
  EngineIndex engine(index);
  SearchFigures figures;
  std::vector<double> samples;
  // At least two passes: pass 0 only warms caches, every later pass is timed in milliseconds, and
  // hits are counted on pass 1 alone so extra passes do not inflate the sum.
  for (int pass = 0; pass < std::max(2, passes); ++pass) {
    for (const std::string& query : queries) {
      const SearchRequest request{.query = query, .folders = {root}, .exact = exact};
      const std::optional<SearchPlan> plan = plan_search(request);
      if (!plan) continue;
      const auto start = std::chrono::steady_clock::now();
      auto searcher = engine.searcher();
      if (!searcher) throw std::runtime_error("search: " + searcher.error());
      auto hits = search_index(**searcher, fields, *plan, GenerationWatch{generation, 1});
      if (pass >= 1) samples.push_back(elapsed_us(start) / 1000.0);
      if (!hits) throw std::runtime_error("search: " + hits.error());
      if (pass == 1) figures.hits += hits->size();
    }
  }
  figures.latency = summarize(std::move(samples));
  return figures;
}

SearchFigures search_with_commands(const std::vector<std::string>& queries,
                                   const std::function<std::vector<std::string>(const std::string&)>& make_argv) {
  SearchFigures figures;
  std::vector<double> samples;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& query : queries) {
      const Command command = run_command(make_argv(query));
      // Each second-pass run adds its whole wall time in milliseconds and its count of
      // newline-terminated output lines as hits.
      if (pass == 1) samples.push_back(command.seconds * 1000.0), figures.hits += count_lines(command.output);
    }
  }
  figures.latency = summarize(std::move(samples));
  return figures;
}

}  // namespace tarnwick::bench
