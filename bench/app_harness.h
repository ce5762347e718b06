// What the application benchmarks share: generated folders of corpus files,
// child commands timed with their peak memory, the indexing job run in a
// child process, and the exact passages drawn from the generated text.
// Single-threaded use only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compare_corpus.h"
#include "quorlin/index/index.h"
#include "tarnwick/core/app_handle.h"
#include "tarnwick/core/app_state.h"

namespace tarnwick::bench {

// An application that shows nothing: the benchmarks read the job's result.
class QuietApp final : public AppHandle {
 public:
  explicit QuietApp(Runtime& runtime) : AppHandle(runtime, WorkServices{}) {}
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  std::expected<void, std::string> open_path(const std::string&) override { return {}; }
  std::optional<std::string> app_data_dir() const override { return std::nullopt; }
};

enum class FolderFormats { Mixed, Text };

// A generated folder and beside it the plain text each of its files holds,
// for the scan; `root` and `extracted` hold the same relative names up to
// the extension.
struct GeneratedFolder {
  std::string root;
  std::string extracted;
  size_t files = 0;
  uint64_t bytes = 0;
};

// `files` files made from the corpus's .txt files in folders of 100 under
// `work`/`name`: while the corpus has enough, files spread evenly over it;
// past that every corpus file, then every one again with its lines turned
// round by a different amount each time, so that no two copies are equal.
// Mixed: TXT, HTML, DOCX, XLSX and PDF in turn; Text: TXT only. Whatever
// was there before is replaced.
GeneratedFolder make_folder(const std::string& corpus, const std::string& work, const std::string& name, size_t files,
                            FolderFormats formats);

struct Command {
  std::string output;
  double seconds = 0;
  double peak_mib = 0;
  int status = -1;
};

// Runs `argv` with its standard output captured and standard error dropped.
Command run_command(const std::vector<std::string>& argv);
bool have_tool(const char* name);
size_t count_lines(const std::string& text);

// The indexing job over `folders` (none: the removal of everything indexed)
// into the index in `index_dir`, created fresh when `fresh`, in a child
// process so that its peak memory is its own. Status 0 when the job
// succeeded, having indexed `expected_indexed` files unless that is
// negative. A job that never ends is stopped.
Command index_with_job(const std::vector<std::string>& folders, const std::string& index_dir,
                       const std::string& registry, bool fresh, int64_t expected_indexed);

// Recoll's indexer over `root` into a fresh configuration in `conf` (its
// index beside it); reports missing helpers on standard error.
Command index_with_recoll(const std::string& root, const std::string& conf);
// recollq's command for the first 25 hits of `query` (a phrase when exact).
std::vector<std::string> recollq_argv(const std::string& conf, const std::string& query, bool exact);

// Keyword queries drawn from `docs`: middle-frequency words and pairs.
std::vector<std::string> keyword_queries(const std::vector<CorpusDoc>& docs, size_t per_kind);
// Passages of 3 to 12 words as written on one line of the generated text.
std::vector<std::string> exact_passages(const std::vector<CorpusDoc>& docs, size_t count);

struct SearchFigures {
  Latency latency{-1, -1};
  uint64_t hits = 0;
};
// The search service's searches (search_index, 25 hits) of `queries` over
// the files under `root`, `passes` times over (at least 2); the first pass
// warms the caches and is not timed, hits are those of the second.
SearchFigures search_in_process(const quorlin::Index& index, const IndexFields& fields, const std::string& root,
                                const std::vector<std::string>& queries, bool exact, int passes);
// Each query's command run twice over, the second time timed as a whole,
// process start included; hits are the lines of its output.
SearchFigures search_with_commands(const std::vector<std::string>& queries,
                                   const std::function<std::vector<std::string>(const std::string&)>& make_argv);

}  // namespace tarnwick::bench
