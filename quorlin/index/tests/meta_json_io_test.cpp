#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/index/meta_json_reader.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"
#include "test_schemas.h"

namespace quorlin {
namespace {

std::string file_text(const Directory& directory) {
  const auto bytes = directory.atomic_read("meta.json");
  if (!bytes) return "(unreadable)";
  return std::string(bytes->begin(), bytes->end());
}

IndexMeta meta_with_segments(const SegmentMetaInventory& inventory, Opstamp opstamp) {
  IndexMeta meta = IndexMeta::with_schema(app_schema_for_test());
  for (uint8_t i = 1; i <= 3; ++i) {
    SegmentId::Bytes bytes{};
    bytes[15] = i;
    meta.segments.push_back(SegmentMeta::track(
        inventory, InnerSegmentMeta::make(SegmentId::from_bytes(bytes), 10 * i,
                                          i == 2 ? std::optional(DeleteMeta{3, 7}) : std::nullopt, true)));
  }
  meta.opstamp = opstamp;
  return meta;
}

TEST(MetaJsonFile, InitialMetaIsWrittenAndLoaded) {
  RamDirectory directory;
  ASSERT_TRUE(write_initial_meta(app_schema_for_test(), IndexSettings{}, directory).has_value());
  EXPECT_EQ(file_text(directory), serialize_index_meta(IndexMeta::with_schema(app_schema_for_test())));

  SegmentMetaInventory inventory;
  const Result<IndexMeta> loaded = load_metas(directory, inventory);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->schema, app_schema_for_test());
  EXPECT_EQ(loaded->index_settings, IndexSettings{});
  EXPECT_TRUE(loaded->segments.empty());
  EXPECT_EQ(loaded->opstamp, 0u);
  EXPECT_EQ(loaded->payload, std::nullopt);
}

TEST(MetaJsonFile, LoadRegistersEverySegmentUntilTheMetaIsDropped) {
  RamDirectory directory;
  SegmentMetaInventory writer_inventory;
  ASSERT_TRUE(write_meta_json(meta_with_segments(writer_inventory, 12), directory).has_value());
  EXPECT_EQ(writer_inventory.live_count(), 0u);

  SegmentMetaInventory inventory;
  {
    Result<IndexMeta> first = load_metas(directory, inventory);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(inventory.live_count(), 3u);
    Result<IndexMeta> second = load_metas(directory, inventory);  // new records for the same segments
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(inventory.live_count(), 6u);
    ASSERT_EQ(first->segments.size(), 3u);
    EXPECT_EQ(first->segments[1].num_docs(), 17u);
    EXPECT_EQ(first->segments[1].delete_opstamp(), 7u);
    EXPECT_FALSE(first->segments[0].include_temp_doc_store());
    EXPECT_EQ(first->opstamp, 12u);
    second->segments.clear();
    EXPECT_EQ(inventory.live_count(), 3u);
  }
  EXPECT_EQ(inventory.live_count(), 0u);
}

TEST(MetaJsonFile, UnreadableFilesAreReportedAndRegisterNothing) {
  RamDirectory directory;
  SegmentMetaInventory inventory;
  const Result<IndexMeta> missing = load_metas(directory, inventory);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), EngineError::Kind::OpenReadError);
  EXPECT_EQ(missing.error().to_string(), "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'");

  SegmentMetaInventory writer_inventory;
  std::string text = serialize_index_meta(meta_with_segments(writer_inventory, 1));
  text.resize(text.size() - 3);  // cut inside the closing lines: the segments parse, the file does not
  directory.overwrite_for_test("meta.json", std::vector<uint8_t>(text.begin(), text.end()));
  const Result<IndexMeta> damaged = load_metas(directory, inventory);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), EngineError::Kind::DataCorrupted);
  EXPECT_EQ(inventory.live_count(), 0u);
  EXPECT_EQ(inventory.entry_count_for_test(), 0u);
}

// Each step of a write that fails leaves the previous file as it was.
TEST(MetaJsonFile, FailedWriteKeepsThePreviousFile) {
  RamDirectory ram;
  SegmentMetaInventory inventory;
  ASSERT_TRUE(write_initial_meta(app_schema_for_test(), IndexSettings{}, ram).has_value());
  const std::string previous = file_text(ram);
  const IndexMeta next = meta_with_segments(inventory, 5);

  for (const FaultOp op : {FaultOp::Sync, FaultOp::Write, FaultOp::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    FaultyDirectory faulty = FaultyDirectory::over(ram);
    faulty.fail_nth(op, 1);
    const Result<void> written = write_meta_json(next, faulty);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), EngineError::Kind::Io);
    EXPECT_EQ(file_text(ram), previous);
  }
  // A failed folder sync stops the write before any byte is written.
  FaultyDirectory faulty = FaultyDirectory::over(ram);
  faulty.fail_nth(FaultOp::Sync, 1);
  ASSERT_FALSE(write_meta_json(next, faulty).has_value());
  EXPECT_EQ(faulty.count(FaultOp::Write), 0u);
}

TEST(MetaJsonFile, InitialMetaReportsTheFinalSync) {
  RamDirectory ram;
  FaultyDirectory faulty = FaultyDirectory::over(ram);
  ASSERT_TRUE(write_meta_json(IndexMeta::with_schema(app_schema_for_test()), faulty).has_value());
  const uint64_t syncs_per_write = faulty.count(FaultOp::Sync);
  faulty.fail_nth(FaultOp::Sync, 2 * syncs_per_write + 1);
  const Result<void> written = write_initial_meta(app_schema_for_test(), IndexSettings{}, faulty);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(file_text(ram), serialize_index_meta(IndexMeta::with_schema(app_schema_for_test())));
}

}  // namespace
}  // namespace quorlin
