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

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "app_harness.h"
#include "compare_corpus.h"
#include "quorlin/index/index.h"
#include "tarnwick/core/setup.h"
#include "tarnwick/search/search_run.h"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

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
void report_passage_coverage(const quorlin::Index& index, const IndexFields& fields, const GeneratedFolder& folder,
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

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <corpus folder> <work folder> [files] [queries per kind]\n", argv[0]);
    return 2;
  }
  const std::string corpus = argv[1], work = fs::absolute(argv[2]).string();
  const size_t files = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 2000;
  const size_t per_kind = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 20;
  fs::create_directories(work);

  const GeneratedFolder folder = make_folder(corpus, work, "mixed", files, FolderFormats::Mixed);
  std::fprintf(stderr, "mixed folder: %zu files, %.1f MB\n", folder.files, static_cast<double>(folder.bytes) / 1e6);

  const std::string index_dir = work + "/tarnwick-index";
  const Command ours = index_with_job({folder.root}, index_dir, work + "/indexed-folders.json", true,
                                      static_cast<int64_t>(folder.files));
  if (ours.status != 0) {
    throw std::runtime_error(fmt::format("the indexing job failed (status {}, {:.0f} s)", ours.status, ours.seconds));
  }

  const bool recoll = have_tool("recollindex") && have_tool("recollq");
  const bool ripgrep = have_tool("rg");
  const std::string conf = work + "/recoll";
  Command theirs;
  if (recoll) theirs = index_with_recoll(folder.root, conf);

  // The queries come from the extracted text, so every tool is asked about the same words.
  const std::vector<CorpusDoc> docs = read_corpus(folder.extracted, 1 << 30);
  const std::vector<std::string> keywords = keyword_queries(docs, per_kind);
  const std::vector<std::string> passages = exact_passages(docs, per_kind);

  auto index = quorlin::Index::open_in_dir(index_dir);
  if (!index) throw std::runtime_error("cannot open the job's index");
  const IndexFields fields = *usable_index_fields(index->schema());
  const char* passes_text = std::getenv("TARNWICK_BENCH_SEARCH_PASSES");
  // The first pass warms the caches; TARNWICK_BENCH_SEARCH_PASSES adds
  // timed passes of our searches (for a profiler to attach).
  const int search_passes = std::max(2, passes_text != nullptr ? std::atoi(passes_text) : 2);
  auto search_ours = [&](const std::vector<std::string>& queries, bool exact) {
    return search_in_process(*index, fields, folder.root, queries, exact, search_passes);
  };
  auto recollq = [&](bool exact) {
    return [&, exact](const std::string& query) { return recollq_argv(conf, query, exact); };
  };
  auto rg = [&](const std::string& query) {
    return std::vector<std::string>{"rg", "-F", "-l", "--no-messages", "--", query, folder.extracted};
  };

  const SearchFigures ours_keyword = search_ours(keywords, false), ours_exact = search_ours(passages, true);
  SearchFigures recoll_keyword{{-1, -1}, 0}, recoll_exact{{-1, -1}, 0}, rg_exact{{-1, -1}, 0};
  if (recoll) recoll_keyword = search_with_commands(keywords, recollq(false)), recoll_exact = search_with_commands(passages, recollq(true));
  if (ripgrep) rg_exact = search_with_commands(passages, rg);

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
