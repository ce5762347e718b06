#include "tarnwick/search/chunked_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>

#include "quorlin/reader/index_reader.h"
#include "search_index_fixture.h"
#include "tarnwick/search/hit_from_document.h"

namespace tarnwick {
namespace {

using testing::kFields;
using testing::SearchIndex;
using Chunks = std::set<std::pair<uint32_t, quorlin::DocId>>;

const std::vector<std::string> kCases = {"/cases"};

std::shared_ptr<const quorlin::Searcher> open_searcher(const SearchIndex& idx) {
  auto reader = quorlin::IndexReader::open(idx.index());
  EXPECT_TRUE(reader.has_value());
  return reader->searcher();
}

// The slow way: every live stored document, grouped by its path.
std::set<Chunks> model_files(const quorlin::Searcher& searcher) {
  std::map<std::string, Chunks> by_path;
  const auto& readers = searcher.segment_readers();
  for (uint32_t ord = 0; ord < readers.size(); ++ord) {
    for (quorlin::DocId doc = 0; doc < readers[ord].max_doc(); ++doc) {
      if (readers[ord].alive_bitset() && readers[ord].alive_bitset()->is_deleted(doc)) continue;
      auto stored = searcher.doc({ord, doc});
      EXPECT_TRUE(stored.has_value());
      if (const std::string* path = first_text_value(*stored, kFields.file_path)) by_path[*path].emplace(ord, doc);
    }
  }
  std::set<Chunks> files;
  for (auto& [path, chunks] : by_path) {
    if (chunks.size() >= 2) files.insert(std::move(chunks));
  }
  return files;
}

std::set<Chunks> found_files(const ChunkedFiles& found, size_t segments) {
  std::vector<Chunks> files(found.file_count());
  for (uint32_t ord = 0; ord < segments; ++ord) {
    const std::span<const ChunkedFiles::Chunk> chunks = found.chunks(ord);
    EXPECT_EQ(std::adjacent_find(chunks.begin(), chunks.end(),
                                 [](const auto& a, const auto& b) { return a.doc >= b.doc; }),
              chunks.end())
        << "doc order in segment " << ord;
    for (const ChunkedFiles::Chunk& chunk : chunks) {
      files.at(chunk.file).emplace(ord, chunk.doc);
    }
  }
  return {files.begin(), files.end()};
}

// The chunked files of `searcher` as `cache` answers them.
std::set<Chunks> cached_files(ChunkedFilesCache& cache, const quorlin::Searcher& searcher) {
  auto found = cache.files(searcher.segment_readers(), kFields.file_path, kFields.file_stamp);
  EXPECT_TRUE(found.has_value()) << found.error();
  return found ? found_files(**found, searcher.segment_readers().size()) : std::set<Chunks>{};
}

// Files of one to four chunks, some cut between two segments, some deleted
// or written again shorter, over several commits, by a writer from before
// the file marks and then by one that marks them, the two mixed in a
// segment too (as a merge mixes them): the files found are those whose live
// documents share a path, by a new cache and by one kept from commit to
// commit, which learns only the segments it has not read (a file cut by a
// commit it has seen half of); then by the kept one over the older segment
// lists again. Caches that walk the values in ranges of one value find the
// same.
TEST(ChunkedFiles, FindsTheFilesWhoseLiveDocumentsSharePath) {
  std::mt19937 rng(5);
  SearchIndex idx;
  ChunkedFilesCache kept;
  ChunkedFilesCache kept_in_ranges(1);
  EXPECT_TRUE(cached_files(kept, *open_searcher(idx)).empty());
  std::vector<std::string> written;
  std::vector<std::pair<std::shared_ptr<const quorlin::Searcher>, std::set<Chunks>>> seen;
  auto check = [&] {
    const auto searcher = open_searcher(idx);
    const std::set<Chunks> model = model_files(*searcher);
    EXPECT_FALSE(model.empty());
    ChunkedFilesCache fresh;
    EXPECT_EQ(cached_files(fresh, *searcher), model);
    EXPECT_EQ(cached_files(kept, *searcher), model);
    ChunkedFilesCache fresh_in_ranges(1);
    EXPECT_EQ(cached_files(fresh_in_ranges, *searcher), model);
    EXPECT_EQ(cached_files(kept_in_ranges, *searcher), model);
    seen.emplace_back(searcher, model);
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    for (int i = 0; i < 12; ++i) {
      // Older writers only, then both, then the marking one only.
      idx.write_as_older_writer(round < 2 || (round < 4 && rng() % 2 == 0));
      const std::string path = fmt::format("/cases/f{}-{}.txt", round, i);
      const size_t chunks = 1 + rng() % 4;
      const std::string text(chunks * 20 - 8, 'a');
      idx.add_file(path, kCases, text, 24, rng() % 5 == 0 ? 1 : SIZE_MAX);
      written.push_back(path);
    }
    for (int i = 0; i < 3; ++i) {
      const std::string& path = written[rng() % written.size()];
      idx.delete_file(path);
      if (rng() % 2 == 0) idx.add_file(path, kCases, std::string(rng() % 2 == 0 ? 10 : 50, 'b'), 24);
    }
    idx.commit();
    check();
    // Its first chunk is committed now, the others with the next round.
    idx.add_file(fmt::format("/cases/cut{}.txt", round), kCases, std::string(70, 'c'), 24, 1);
    check();
  }
  for (size_t i = seen.size(); i-- > 0;) {
    EXPECT_EQ(cached_files(kept, *seen[i].first), seen[i].second) << "list " << i;
  }
}

// The index keeps its answer for the same segments and deletes only: a
// commit that only deletes is seen, and searches of another index leave it.
TEST(ChunkedFiles, KeptWithTheIndexWhileItsSegmentsAndDeletesStayTheSame) {
  SearchIndex idx;
  idx.add_file("/cases/a.txt", kCases, std::string(60, 'a'), 24);
  idx.add_file("/cases/b.txt", kCases, std::string(60, 'b'), 24);
  idx.commit();
  auto files = [](const SearchIndex& in) {
    const auto searcher = open_searcher(in);
    return in.index()
        .kept<ChunkedFilesCache>()
        ->files(searcher->segment_readers(), kFields.file_path, kFields.file_stamp)
        .value();
  };
  const std::shared_ptr<const ChunkedFiles> kept = files(idx);
  EXPECT_EQ(kept->file_count(), 2U);
  EXPECT_EQ(files(idx), kept);

  SearchIndex other;
  other.add_file("/cases/c.txt", kCases, std::string(60, 'c'), 24);
  other.commit();
  EXPECT_EQ(files(other)->file_count(), 1U);
  EXPECT_EQ(files(idx), kept);

  idx.delete_file("/cases/a.txt");
  idx.commit();
  EXPECT_EQ(files(idx)->file_count(), 1U);
  EXPECT_EQ(files(other)->file_count(), 1U);
}

}  // namespace
}  // namespace tarnwick
