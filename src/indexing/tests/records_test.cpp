// Supported files, roots, fingerprints, chunk documents and the progress and
// summary records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "quorlin/tokenizer/simple_tokenizer.h"
#include "tarnwick/core/index_summary.h"
#include "tarnwick/indexing/chunk_documents.h"
#include "tarnwick/indexing/file_stamp.h"
#include "tarnwick/indexing/index_progress.h"
#include "tarnwick/indexing/supported_files.h"

namespace tarnwick {
namespace {

// Only the last extension decides, and letter case is ignored: "archive.bak.pdf" passes while
// "archive.pdf.bak" fails. A name that is nothing but an extension, like ".md", is refused, yet
// "..md" counts, and a trailing "/" or "/." still leaves the path judged by its last name.
TEST(SupportedFiles, Extensions) {
  struct Case {
    std::string_view path;
    bool supported;
  };
  const Case cases[] = {
      {"/d/Report.PDF", true},    {"/d/notes.Md", true},      {"/d/page.HTM", true},   {"/d/a.docx", true},
      {"/d/a.XLSX", true},        {"/d/a.xls", true},         {"/d/a.doc", true},      {"/d/a.html", true},
      {"/d/a.txt", true},         {"/d/archive.bak.pdf", true}, {"/d/a.b.md", true},   {"/d/..md", true},
      {"/d/archive.pdf.bak", false}, {"/d/README", false},    {"/d/.md", false},       {"/d/file.", false},
      {"/d/..", false},           {"/", false},               {"", false},             {"/d/a.mdx", false},
      {"/d/a.\xEF\xBC\xB0\xEF\xBC\xA4\xEF\xBC\xA6", false},   {"/d/a.t\xFFxt", false}, {"/d/x.md/", true},
      {"/d/a.MD/.", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_supported_file(c.path), c.supported) << c.path;
}

// Containment goes by whole path components, so "/c/ab/d.txt" lies under neither root even though
// "/c/a" is a prefix of its text. owning_root gives the deepest root that holds the path, while
// folders_containing gives every root that holds it.
TEST(SupportedFiles, RootsAndContainment) {
  const std::vector<std::string> roots = {"/c/a", "/c/a/b"};
  EXPECT_EQ(owning_root("/c/a/b/c.txt", roots), "/c/a/b");
  EXPECT_EQ(folders_containing("/c/a/b/c.txt", roots), (std::vector<std::string>{"/c/a", "/c/a/b"}));
  EXPECT_EQ(owning_root("/c/ab/d.txt", roots), std::nullopt);
  EXPECT_TRUE(folders_containing("/c/ab/d.txt", roots).empty());
  EXPECT_EQ(owning_root("/c/a/x.md", roots), "/c/a");
  EXPECT_TRUE(root_contains("/c/a", "/c/a"));
  // Trailing slashes, doubled slashes and "." components are ignored on both sides, and a deeper
  // root does not contain its parent.
  EXPECT_TRUE(root_contains("/c/a/", "/c//a/./b"));
  EXPECT_FALSE(root_contains("/c/a/b", "/c/a"));
  // Equal depth: the later root wins.
  EXPECT_EQ(owning_root("/c/a/f.md", {"/c/a", "/c/./a"}), "/c/./a");
}

TEST(FileStamp, Fingerprints) {
  // A fingerprint is the seconds, the nanoseconds, the size and the roots joined by newlines,
  // separated by colons; with no roots it still ends in a colon.
  EXPECT_EQ(fingerprint_of(0, 0, 0, {}), "0:0:0:");
  // A negative time gives an empty fingerprint, which the stamp helpers below treat as no stamp at
  // all.
  EXPECT_EQ(fingerprint_of(-1, 999999999, 5, {}), "");
  // The nanoseconds are truncated to a multiple of 100, so 123456789 is written as 123456700.
  EXPECT_EQ(fingerprint_of(1700000000, 123456789, 42, {"/a", "/a/b"}), "1700000000:123456700:42:/a\n/a/b");
  EXPECT_EQ(file_fingerprint("/no/such/file", {"/x"}), "");
  // The stamp value is the path, a NUL byte, then the fingerprint. The explicit length 17 (8 + 1 +
  // 8) is needed because a C string would stop at the NUL.
  EXPECT_EQ(file_stamp_value("/a/b.txt", "1:0:2:/a"), std::string("/a/b.txt\0" "1:0:2:/a", 17));
  EXPECT_EQ(file_stamp_value("/a/b.txt", ""), "");
}

TEST(FileStamp, TouchingAFileChangesItsFingerprint) {
  // The process id in the name keeps concurrent test runs from sharing one file.
  std::string path = (std::filesystem::temp_directory_path() / ("tarnwick-stamp-" + std::to_string(::getpid()))).string();
  std::ofstream(path) << "12345";
  // The second timespec is the modification time. The fingerprint reads 1000 s and 500 ns from it,
  // and the size 5 from the five bytes written.
  struct timespec times[2] = {{1000, 500}, {1000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(file_fingerprint(path, {"/r"}), "1000:500:5:/r");
  // Only the modification time changes, and with it the fingerprint. The roots come from the
  // argument, not from the file.
  times[1] = {2000, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(file_fingerprint(path, {}), "2000:0:5:");
  std::filesystem::remove(path);
}

TEST(ChunkRanges, Boundaries) {
  const std::string exact(kChunkWindow, 'a');
  EXPECT_EQ(chunk_ranges(exact), (std::vector<ChunkRange>{{0, kChunkWindow}}));
  // Empty text still yields one empty range rather than none.
  EXPECT_EQ(chunk_ranges(""), (std::vector<ChunkRange>{{0, 0}}));
  const std::string one_more(kChunkWindow + 1, 'a');
  // With a window of 1048576 bytes, one byte more makes a second chunk. It starts 4096 bytes of
  // overlap before the first chunk's end, at 1044480, and runs to the end of the text.
  EXPECT_EQ(chunk_ranges(one_more), (std::vector<ChunkRange>{{0, 1048576}, {1044480, 1048577}}));
  // 1 + ceil((L - window) / stride) chunks.
  const std::string long_text(3 * kChunkWindow, 'a');
  auto ranges = chunk_ranges(long_text);
  // The ceiling is taken by adding stride - 1: (2097152 + 1044479) / 1044480 is 3, so the 3 MiB
  // text makes 4 chunks.
  ASSERT_EQ(ranges.size(), 1u + (2 * kChunkWindow + 1044479) / 1044480);
  // In text of one repeated ASCII letter, each chunk begins exactly one overlap before the
  // previous end.
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].begin, ranges[i - 1].end - kChunkOverlap);
  EXPECT_EQ(ranges.back().end, long_text.size());
}

TEST(ChunkRanges, MultiByteCharacterAtTheWindowEdge) {
  // A 3-byte character occupies bytes 1048575..1048577, straddling the edge.
  std::string text(kChunkWindow - 1, 'a');
  text += "\xE2\x82\xAC";
  text += std::string(5000, 'b');
  auto ranges = chunk_ranges(text);
  ASSERT_EQ(ranges.size(), 2u);
  // The first chunk stops before the three-byte character instead of cutting it, so it is one byte
  // short of the window. The next start counts the overlap back from that shorter end.
  EXPECT_EQ(ranges[0], (ChunkRange{0, kChunkWindow - 1}));
  EXPECT_EQ(ranges[1].begin, kChunkWindow - 1 - kChunkOverlap);
  EXPECT_EQ(ranges[1].end, text.size());

  // Here end - overlap lands inside a character and moves forward to its end.
  std::string shifted(kChunkWindow - kChunkOverlap - 1, 'a');
  shifted += "\xC3\xA9";  // bytes 1044479..1044480
  shifted.resize(kChunkWindow + 10, 'c');
  auto shifted_ranges = chunk_ranges(shifted);
  ASSERT_EQ(shifted_ranges.size(), 2u);
  EXPECT_EQ(shifted_ranges[0].end, kChunkWindow);
  // The start moves forward, not back, so here the two chunks share 4095 bytes, one less than the
  // overlap.
  EXPECT_EQ(shifted_ranges[1].begin, kChunkWindow - kChunkOverlap + 1);
}

// Characters of four, two and one bytes alternate, with windows as small as two four-byte
// characters and an overlap of 4.
TEST(ChunkRanges, SmallWindowsCoverEveryPassage) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += i % 3 == 0 ? "\xF0\x9F\x98\x80" : i % 3 == 1 ? "\xC3\xA9" : "z";
  for (size_t window : {8u, 9u, 10u, 16u}) {
    auto ranges = chunk_ranges(text, window, 4);
    EXPECT_EQ(ranges.front().begin, 0u);
    EXPECT_EQ(ranges.back().end, text.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].end - ranges[i].begin, window);
      // A byte whose top two bits are 10 is a UTF-8 continuation byte, so a chunk starting there
      // would begin mid-character.
      EXPECT_NE(static_cast<uint8_t>(text[ranges[i].begin]) & 0xC0, 0x80u);
      if (i > 0) {
        // Strictly rising starts show that each chunk makes progress. A start at or before the
        // previous end shows that no bytes are skipped between chunks.
        EXPECT_GT(ranges[i].begin, ranges[i - 1].begin);
        EXPECT_LE(ranges[i].begin, ranges[i - 1].end);
      }
    }
  }
}

// The words the body's tokenizer finds in `text`, as offset ranges.
std::vector<ChunkRange> words_of(std::string_view text) {
  quorlin::SimpleTokenizer tokenizer;
  auto stream = tokenizer.token_stream(text);
  std::vector<ChunkRange> words;
  while (stream.advance()) words.push_back({stream.token().offset_from, stream.token().offset_to});
  return words;
}

// The end of the text counts as a boundary so that ranges ending there pass; `at` must not exceed
// text.size().
bool is_boundary(std::string_view text, size_t at) {
  return at == text.size() || (static_cast<uint8_t>(text[at]) & 0xC0) != 0x80;
}

TEST(ChunkRanges, CutsBetweenWordsWithinReachOfTheMark) {
  const std::string blank(100, ' ');
  struct Case {
    const char* name;
    std::string text;
    size_t window;
    size_t overlap;
    std::vector<ChunkRange> ranges;
  };
  // Tracing the first case: the mark 48 falls inside the word, and the latest split within 16
  // bytes before it is 39, so the chunk ends there. The next start is 39 - 16 = 23, on a blank, so
  // that chunk ends at 23 + 48 = 71. The last starts at 71 - 16 = 55 and ends at 80.
  const Case cases[] = {
      // Bytes 39..49: "saltmarsh" would end the first chunk.
      {"a word across the mark ends the chunk before it",
       blank.substr(0, 39) + "saltmarshes" + blank.substr(0, 30),
       48, 16, {{0, 39}, {23, 71}, {55, 80}}},
      // Bytes 27..39: the next chunk would begin with "fathered".
      {"the next chunk begins before the word its overlap starts in",
       blank.substr(0, 27) + "grandfathered" + blank.substr(0, 40),
       48, 16, {{0, 48}, {27, 75}, {59, 80}}},
      {"accented letters are part of the word", blank.substr(0, 43) + "na\u00EFvet\u00E9" + blank.substr(0, 30),
       48, 16, {{0, 43}, {27, 75}, {59, 82}}},
      // Bytes 44..46: the dash separates; no place in 15..31 or in 63..79.
      {"a dash splits; words without a split in reach keep the old cut",
       std::string(44, 'a') + "\u2014" + std::string(40, 'b'),
       48, 16, {{0, 47}, {31, 79}, {47, 87}}},
      {"one long word keeps the old cut", std::string(80, 'a'), 48, 16, {{0, 48}, {32, 80}}},
      {"at full size", std::string(kChunkWindow - 9, ' ') + "saltmarshes" + blank,
       kChunkWindow, kChunkOverlap, {{0, kChunkWindow - 9}, {kChunkWindow - 9 - kChunkOverlap, kChunkWindow + 102}}},
  };
  for (const Case& c : cases) {
    const std::vector<ChunkRange> ranges = chunk_ranges(c.text, c.window, c.overlap);
    EXPECT_EQ(ranges, c.ranges) << c.name;
  }
}

// The slow model: every passage of at most `overlap` bytes lies whole in a
// chunk, no chunk is longer than its window, and a chunk that ends or starts
// inside a word (by the tokenizer's own words) had no place between words
// in reach: up to `overlap` bytes before its mark, or up to `overlap` bytes
// before the latest start that keeps the overlap.
TEST(ChunkRanges, SlowModelOnRandomTexts) {
  const std::vector<std::string> pieces = {"a", "b", "\u00E9", "\u00DF", "7", " ", ".", "_", "\u2014", "\U0001F600"};
  // A fixed seed makes every round, and so any failure, repeat from run to run.
  std::mt19937 rng(39);
  struct Sizes {
    size_t window, overlap;
  };
  for (Sizes sizes : {Sizes{16, 4}, Sizes{29, 8}, Sizes{40, 8}, Sizes{64, 12}}) {
    for (int round = 0; round < 400; ++round) {
      // Words of 1 to 30 characters, some longer than the reach.
      std::string text;
      const size_t target = rng() % 400;
      while (text.size() < target) {
        // pieces[0..4] build a word's letters and pieces[5..9] follow it as a separator. Which
        // bytes really form words is left to the tokenizer, through words_of.
        const size_t longest = rng() % 4 == 0 ? 30 : 8;
        const size_t letters = 1 + rng() % longest;
        for (size_t i = 0; i < letters; ++i) text += pieces[rng() % 5];
        text += pieces[5 + rng() % 5];
      }
      const std::string where = "window " + std::to_string(sizes.window) + " round " + std::to_string(round);
      const std::vector<ChunkRange> ranges = chunk_ranges(text, sizes.window, sizes.overlap);
      ASSERT_FALSE(ranges.empty()) << where;
      EXPECT_EQ(ranges.front().begin, 0u) << where;
      EXPECT_EQ(ranges.back().end, text.size()) << where;
      // split marks every offset, text.size() included, except those strictly inside a tokenizer
      // word, where a cut would break the word.
      std::vector<bool> split(text.size() + 1, true);
      for (ChunkRange word : words_of(text))
        for (size_t at = word.begin + 1; at < word.end; ++at) split[at] = false;
      auto split_within = [&](size_t from, size_t to) {
        for (size_t at = from; at <= to; ++at)
          if (is_boundary(text, at) && split[at]) return true;
        return false;
      };
      for (size_t i = 0; i < ranges.size(); ++i) {
        const ChunkRange range = ranges[i];
        EXPECT_LE(range.end - range.begin, sizes.window) << where;
        EXPECT_TRUE(is_boundary(text, range.begin) && is_boundary(text, range.end)) << where;
        // A chunk other than the last may end inside a word only when no split lies from overlap
        // bytes before its mark, begin + window, up to the mark itself.
        if (range.end < text.size() && !split[range.end]) {
          const size_t mark = range.begin + sizes.window;
          EXPECT_FALSE(split_within(mark - sizes.overlap, mark)) << where << " end " << range.end;
        }
        if (i == 0) continue;
        const ChunkRange before = ranges[i - 1];
        EXPECT_GT(range.begin, before.begin) << where;
        // Likewise, a start inside a word needs no split in the overlap bytes before latest, the
        // furthest start that still shares overlap bytes with the chunk before.
        if (!split[range.begin]) {
          const size_t latest = before.end - sizes.overlap;
          EXPECT_FALSE(split_within(latest - sizes.overlap, latest)) << where << " start " << range.begin;
        }
      }
      // Each passage starts on a character boundary and ends at most overlap bytes later, pulled
      // back to a boundary. For example, with overlap 4, a passage starting at a four-byte
      // character spans just that character.
      for (size_t from = 0; from < text.size(); ++from) {
        if (!is_boundary(text, from)) continue;
        size_t to = std::min(from + sizes.overlap, text.size());
        while (!is_boundary(text, to)) --to;
        const bool inside = std::any_of(ranges.begin(), ranges.end(),
                                        [&](ChunkRange r) { return r.begin <= from && to <= r.end; });
        EXPECT_TRUE(inside) << where << " passage " << from << ".." << to;
      }
    }
  }
}

// Fields come in a fixed order: name, path, body, one Root per containing root, HasQuote "1" when
// the body holds a double quote, the stamp, then the parts mark. Here the stamp is path, NUL and
// fingerprint: 10 + 1 + 13 = 24 bytes.
TEST(ChunkDocuments, Values) {
  using F = IndexField;
  const FieldText marked{F::FileStamp, "parts-marked"};
  auto values = chunk_document_values("/r/a/b.txt", {"/r", "/r/a"}, "say \"hi\"", "1:0:8:/r\n/r/a", 1);
  EXPECT_EQ(values, (std::vector<FieldText>{{F::FileName, "b.txt"},
                                            {F::FilePath, "/r/a/b.txt"},
                                            {F::Body, "say \"hi\""},
                                            {F::Root, "/r"},
                                            {F::Root, "/r/a"},
                                            {F::HasQuote, "1"},
                                            {F::FileStamp, std::string("/r/a/b.txt\0" "1:0:8:/r\n/r/a", 24)},
                                            marked}));
  // The path "/" has an empty file name. With no roots, no quote and an empty fingerprint, those
  // fields are left out, but the parts mark stays.
  EXPECT_EQ(chunk_document_values("/", {}, "no quote", "", 1),
            (std::vector<FieldText>{{F::FileName, ""}, {F::FilePath, "/"}, {F::Body, "no quote"}, marked}));
  // A chunk of a file of several names its path among the marks.
  EXPECT_EQ(chunk_document_values("/l.txt", {}, "part", "", 3),
            (std::vector<FieldText>{{F::FileName, "l.txt"},
                                    {F::FilePath, "/l.txt"},
                                    {F::Body, "part"},
                                    marked,
                                    {F::FileStamp, "parts:/l.txt"}}));
  // A stamp document carries only the path, the stamp and the parts mark, with no name or body.
  EXPECT_EQ(stamp_document_values("/x.md", "1:0:0:"),
            (std::vector<FieldText>{
                {F::FilePath, "/x.md"}, {F::FileStamp, std::string("/x.md\0" "1:0:0:", 12)}, marked}));
  // An empty fingerprint yields no stamp document at all, not even the mark.
  EXPECT_TRUE(stamp_document_values("/x.md", "").empty());
  // A name that is not UTF-8 is stored lossily, in the parts mark too.
  const auto lossy = chunk_document_values("/d/\xFF.txt", {}, "", "", 2);
  EXPECT_EQ(lossy[0].text, "\xEF\xBF\xBD.txt");
  EXPECT_EQ(lossy.back().text, "parts:/d/\xEF\xBF\xBD.txt");
}

TEST(IndexRecords, ExactJson) {
  IndexProgress progress{3, 1, 2, 60, "C:\\docs\\\"a\"\n\x01\xC3\xA9.txt"};
  EXPECT_EQ(index_progress_json(progress),
            "{\"indexed\":3,\"skipped\":1,\"unchanged\":2,\"total\":60,"
            "\"current_path\":\"C:\\\\docs\\\\\\\"a\\\"\\n\\u0001\xC3\xA9.txt\"}");
  // A default summary writes every count as 0, cancelled as false and folders as an empty array.
  EXPECT_EQ(index_summary_json({}),
            "{\"indexed\":0,\"removed\":0,\"skipped\":0,\"unchanged\":0,\"cancelled\":false,\"total\":0,\"folders\":[]}");
  // The initializer gives total (11) before cancelled (true), but the JSON writes cancelled before
  // total.
  IndexSummary summary{5, 1, 2, 3, 11, true, {"/a", "D:\\gone"}};
  EXPECT_EQ(index_summary_json(summary),
            "{\"indexed\":5,\"removed\":1,\"skipped\":2,\"unchanged\":3,\"cancelled\":true,\"total\":11,"
            "\"folders\":[\"/a\",\"D:\\\\gone\"]}");
}

}  // namespace
}  // namespace tarnwick
