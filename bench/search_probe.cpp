// Runs our searches alone over an index the application comparison built,
// for a profiler: search_probe <index folder> <searched folder> <queries
// file, one per line> <exact: 0|1> [passes]. Prints the median per search.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quorlin/index/index.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/core/setup.h"
#include "tarnwick/search/search_run.h"

// Reads the queries, opens the index, then times every planned search, pass by pass. Exits with 2
// on a usage error, and with 1 when the index, its fields or a search fail.
int main(int argc, char** argv) {
  using namespace tarnwick;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <index folder> <searched folder> <queries file> <exact 0|1> [passes]\n", argv[0]);
    return 2;
  }
  // atoi turns anything non-numeric into 0, so such an argument selects a non-exact search.
  const bool exact = std::atoi(argv[4]) != 0;
  // Passes default to 10 and are held at 1 or more, so a zero or negative count still runs once.
  const int passes = argc > 5 ? std::max(1, std::atoi(argv[5])) : 10;
  std::vector<std::string> queries;
  std::ifstream in(argv[3]);
  for (std::string line; std::getline(in, line);) {
    // Empty lines are skipped. An unreadable queries file leaves the list empty, and the run then
    // prints nothing.
    if (!line.empty()) queries.push_back(line);
  }
  auto index = quorlin::Index::open_in_dir(argv[1]);
  if (!index) {
    std::fprintf(stderr, "cannot open the index\n");
    return 1;
  }
  const auto fields = usable_index_fields(index->schema());
  if (!fields) {
    std::fprintf(stderr, "the index has not the application's fields\n");
    return 1;
  }
  // The generation stays 1 for the whole run, and each search gets a watch on it with that same
  // value.
  auto generation = std::make_shared<std::atomic<uint64_t>>(1);
  EngineIndex engine(*index);  // keeps its searcher between searches, as the application does
  std::vector<double> samples;
  size_t hits_total = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (const std::string& query : queries) {
      const SearchRequest request{.query = query, .folders = {argv[2]}, .exact = exact};
      const auto plan = plan_search(request);
      // A query that yields no plan is skipped and not timed.
      if (!plan) continue;
      // Timing covers fetching the searcher and running the search, but not the planning.
      const auto start = std::chrono::steady_clock::now();
      auto searcher = engine.searcher();
      if (!searcher) {
        std::fprintf(stderr, "search failed: %s\n", searcher.error().c_str());
        return 1;
      }
      auto hits = search_index(**searcher, *fields, *plan, GenerationWatch{generation, 1});
      samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!hits) {
        std::fprintf(stderr, "search failed: %s\n", hits.error().c_str());
        return 1;
      }
      // Hits are summed over the first pass only, so the total does not grow with the pass count.
      if (pass == 0) hits_total += hits->size();
    }
  }
  std::sort(samples.begin(), samples.end());
  // Checked before any indexing: with no samples there is nothing to print.
  if (samples.empty()) return 0;
  // Percentiles are read from the sorted samples: with 40 samples the median is index 20 and p95
  // is index 38. n × 95 / 100 stays below n for any n of at least 1.
  std::printf("%zu searches, %zu hits in the first pass, median %.2f ms, p95 %.2f ms\n", samples.size(), hits_total,
              samples[samples.size() / 2], samples[samples.size() * 95 / 100]);
  return 0;
}
