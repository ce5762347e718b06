/*
 * Tests how an index hands out segments and maps their components to files. Each test starts from
 * create_index over a fresh IndexFolder (in memory, or on disk for the parameterised suite).
 * Segments obtained from the index are counted in its inventory for as long as they live. A
 * segment's id and a component's suffix name its file, and only that form is recognised as a
 * segment file. Files opened through a segment become managed files that the garbage collector
 * keeps while the segment tracks them.
 */
#include "quorlin/index/segment.h"

#include <cstdint>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index_folders.h"
#include "quorlin/common/panic.h"
#include "quorlin/testing/ram_directory.h"
#include "test_schemas.h"

namespace quorlin {
namespace {

using Names = std::vector<std::string>;

// Builds an index with the one-field schema over the folder's directory and aborts the test
// through QUORLIN_ASSERT_MSG if creation fails, so callers always get a usable index.
Index create_index(const IndexFolder& folder) {
  Result<Index> index = Index::create(folder.open_directory(), one_field_schema());
  QUORLIN_ASSERT_MSG(index.has_value(), "the test index is created");
  return std::move(*index);
}

TEST(Segment, NewSegmentsGetDistinctVersion4IdsAndAreTracked) {
  const IndexFolder folder(FolderKind::Memory);
  const Index index = create_index(folder);
  // The dashless form of a version-4 UUID: 32 lowercase hex digits, with 4 as the 13th digit and
  // the variant digit 8, 9, a or b as the 17th (12 + 1 + 3 + 1 + 15).
  const std::regex version4("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  // A set, so its size at the end of the loop shows that all 16 ids differ.
  std::set<SegmentId> ids;
  {
    std::vector<Segment> segments;
    for (int i = 0; i < 16; ++i) {
      segments.push_back(index.new_segment());
      const Segment& segment = segments.back();
      EXPECT_TRUE(std::regex_match(segment.id().uuid_string(), version4)) << segment.id().uuid_string();
      EXPECT_EQ(segment.max_doc(), 0u);
      EXPECT_FALSE(segment.meta().has_deletes());
      EXPECT_TRUE(segment.meta().include_temp_doc_store());
      EXPECT_TRUE(segment.index().inventory().same_inventory(index.inventory()));
      ids.insert(segment.id());
    }
    EXPECT_EQ(ids.size(), 16u);
    EXPECT_EQ(index.inventory().live_count(), 16u);
  }
  // Once the vector's segments are destroyed the inventory no longer counts them.
  EXPECT_EQ(index.inventory().live_count(), 0u);
  // Creating segments writes nothing.
  EXPECT_EQ(folder.file_names(), (Names{".managed.json", "meta.json"}));
}

TEST(Segment, ComponentFileNames) {
  const IndexFolder folder(FolderKind::Memory);
  const Index index = create_index(folder);
  SegmentId::Bytes bytes{};
  // Byte i is 0x10·i + 0x0a, so 0x0a, 0x1a, …, 0xfa, whose lowercase hex is the uuid string below.
  for (uint8_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0x10 * i + 0x0a);
  const std::string uuid = "0a1a2a3a4a5a6a7a8a9aaabacadaeafa";
  const Segment segment =
      index.segment(SegmentMeta::new_segment(index.inventory(), SegmentId::from_bytes(bytes))).with_max_doc(50);

  const struct {
    SegmentComponent component;
    std::string suffix;
  } cases[] = {
      {SegmentComponent::Postings, ".idx"},         {SegmentComponent::Positions, ".pos"},
      {SegmentComponent::FastFields, ".fast"},      {SegmentComponent::FieldNorms, ".fieldnorm"},
      {SegmentComponent::Terms, ".term"},           {SegmentComponent::Store, ".store"},
      {SegmentComponent::TempStore, ".store.temp"}, {SegmentComponent::Delete, ".0.del"},
  };
  Names all;
  for (const auto& c : cases) {
    EXPECT_EQ(segment.relative_path(c.component), uuid + c.suffix);
    all.push_back(uuid + c.suffix);
  }
  EXPECT_EQ(segment.meta().list_files(), all);
  segment.meta().untrack_temp_docstore();
  // Index 6 is the TempStore entry, the only name that untrack_temp_docstore removes from the
  // listing.
  all.erase(all.begin() + 6);
  EXPECT_EQ(segment.meta().list_files(), all);

  // Three deleted documents at opstamp 42: the delete file name takes the opstamp, and num_docs is
  // 50 − 3 = 47.
  const Segment deleted = segment.with_delete_meta(3, 42);
  EXPECT_EQ(deleted.relative_path(SegmentComponent::Delete), uuid + ".42.del");
  EXPECT_EQ(deleted.num_docs(), 47u);
  EXPECT_TRUE(deleted.index().inventory().same_inventory(index.inventory()));
  EXPECT_EQ(segment.relative_path(SegmentComponent::Delete), uuid + ".0.del");  // the old record is unchanged
}

TEST(Segment, ComponentFileNamesAreRecognised) {
  const SegmentId id = SegmentId::generate_random();
  for (SegmentComponent component : kAllSegmentComponents) {
    // No opstamp, an ordinary one and the largest 64-bit value, so the recogniser accepts the full
    // range of delete opstamps.
    for (std::optional<Opstamp> opstamp : {std::optional<Opstamp>(), std::optional<Opstamp>(42),
                                           std::optional<Opstamp>(UINT64_MAX)}) {
      const std::string path = segment_component_path(id, component, opstamp);
      EXPECT_TRUE(is_segment_component_path(path)) << path;
    }
  }
  const std::string uuid = "0a1a2a3a4a5a6a7a8a9aaabacadaeafa";
  // Near misses: no suffix, unknown or extra suffixes, a delete file without an opstamp or with a
  // leading zero, an opstamp one past the 64-bit maximum, uppercase hex, and ids of 31 or 33
  // digits.
  const std::string others[] = {
      "meta.json",
      ".managed.json",
      ".quorlin-writer.lock",
      ".tmpAbC123",
      uuid,
      uuid + ".",
      uuid + ".txt",
      uuid + ".idx.bak",
      uuid + ".del",
      uuid + "..del",
      uuid + ".x.del",
      uuid + ".042.del",
      uuid + ".18446744073709551616.del",  // past 64 bits
      "0A1A2A3A4A5A6A7A8A9AAABACADAEAFA.idx",
      "0a1a2a3a4a5a6a7a8a9aaabacadaeaf.idx",
      "0a1a2a3a4a5a6a7a8a9aaabacadaeafag.idx",
      "notes.idx",
  };
  for (const std::string& path : others) EXPECT_FALSE(is_segment_component_path(path)) << path;
}

class SegmentFiles : public testing::TestWithParam<FolderKind> {};

// The test names take the folder kind's name, so each of the two folder kinds reports separately.
INSTANTIATE_TEST_SUITE_P(Folders, SegmentFiles, testing::Values(FolderKind::Disk, FolderKind::Memory),
                         [](const auto& info) { return folder_kind_name(info.param); });

TEST_P(SegmentFiles, ComponentsAreListedWrittenWithFooterAndReadBack) {
  const IndexFolder folder(GetParam());
  const Index index = create_index(folder);
  const Segment segment = index.new_segment();
  const std::string name = segment.relative_path(SegmentComponent::Store);
  const std::string body = "stored documents";
  {
    OpenWriteResult<WriteHandle> writer = segment.open_write(SegmentComponent::Store);
    // Writing into the folder must behave the same on disk and in memory, which is why this test
    // runs on both.
    ASSERT_TRUE(writer.has_value()) << writer.error().debug();
    // Listed before the first byte is written.
    EXPECT_EQ(index.directory().list_managed_files(), (Names{name, "meta.json"}));
    ASSERT_TRUE(writer->write_all(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size())).has_value());
    ASSERT_TRUE(writer->terminate().has_value());
  }
  // Greater rather than equal because the writer appends a footer after the body on terminate.
  EXPECT_GT(folder.read(name).size(), body.size());  // the footer follows the body
  const std::string managed = folder.read(".managed.json");
  EXPECT_NE(managed.find("\"" + name + "\""), std::string::npos) << managed;

  const OpenReadResult<FileSlice> read = segment.open_read(SegmentComponent::Store);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  const IoResult<SharedBytes> bytes = read->read_all();
  ASSERT_TRUE(bytes.has_value());
  // open_read returns the body without the footer.
  EXPECT_EQ(bytes->to_vec(), std::vector<uint8_t>(body.begin(), body.end()));

  // Created once: a second writer fails and leaves the file as it was.
  const std::string whole = folder.read(name);
  // Segment files are created once: a second open_write fails with FileAlreadyExists and the file
  // keeps its earlier bytes.
  const OpenWriteResult<WriteHandle> again = segment.open_write(SegmentComponent::Store);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  EXPECT_EQ(folder.read(name), whole);

  // Terms was never written, so reading it fails with FileDoesNotExist rather than returning an
  // empty slice.
  const OpenReadResult<FileSlice> missing = segment.open_read(SegmentComponent::Terms);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, OpenReadError::Kind::FileDoesNotExist);
}

// The index's inventory is what keeps segment files from the collector.
TEST(SegmentFiles, LiveSegmentsKeepTheirFilesThroughCollection) {
  const IndexFolder folder(FolderKind::Memory);
  const Index index = create_index(folder);
  // Held in an optional so that reset can drop the segment partway through and release its files.
  std::optional<Segment> segment = index.new_segment();
  const std::string temp = segment->relative_path(SegmentComponent::TempStore);
  const std::string store = segment->relative_path(SegmentComponent::Store);
  for (const SegmentComponent component : {SegmentComponent::TempStore, SegmentComponent::Store}) {
    OpenWriteResult<WriteHandle> writer = segment->open_write(component);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->terminate().has_value());
  }
  // Each collection asks the index afresh which segment files are in use, so each step below sees
  // the tracking state current at that point.
  const auto collect = [&] {
    const Result<GarbageCollectionResult> report =
        collect_unused_files(index.directory(), [&] { return index.segment_files_in_use(); });
    QUORLIN_ASSERT_MSG(report.has_value(), "the collection runs");
    return *report;
  };

  // Both components are still tracked, so nothing is deleted; untracking the temp store frees only
  // that file, and dropping the segment frees the store.
  EXPECT_EQ(collect().deleted, Names{});
  segment->meta().untrack_temp_docstore();
  EXPECT_EQ(collect().deleted, Names{temp});
  segment.reset();
  EXPECT_EQ(collect().deleted, Names{store});
  // After the collections only the index's own files remain in the folder, and the managed list is
  // back to meta.json.
  EXPECT_EQ(folder.file_names(), (Names{".managed.json", ".quorlin-meta.lock", "meta.json"}));
  EXPECT_EQ(index.directory().list_managed_files(), Names{"meta.json"});
}

}  // namespace
}  // namespace quorlin
