/*
 * Tests reading and writing meta.json. It covers the initial file, loads that register every
 * segment in a given inventory, and errors for missing, damaged or non-UTF-8 content. It checks
 * that failed and power-cut writes leave either the whole previous commit or the whole next one.
 * It also covers the collection that keeps files named by live segment records. Storage faults
 * come from a FaultyDirectory placed over a RamDirectory: the test can count or fail single
 * operations there, then read the RAM files directly.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorlin/directory/managed_directory.h"
#include "quorlin/index/meta_json_reader.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"
#include "test_schemas.h"

namespace quorlin {
namespace {

// meta.json as text, or "(unreadable)" when it cannot be read, so the comparison fails visibly.
std::string file_text(const Directory& directory) {
  const auto bytes = directory.atomic_read("meta.json");
  if (!bytes) return "(unreadable)";
  return std::string(bytes->begin(), bytes->end());
}

// Id with n in the last byte and zeros elsewhere; n from 1 to 3 gives three distinct ids.
SegmentId id_for_test(uint8_t n) {
  SegmentId::Bytes bytes{};
  bytes[15] = n;
  return SegmentId::from_bytes(bytes);
}

// Three segments with max_doc 10, 20 and 30, all with the temporary doc-store flag set. Segment 2
// carries DeleteMeta{3, 7}, so it reads back with 20 - 3 = 17 docs and delete opstamp 7.
IndexMeta meta_with_segments(const SegmentMetaInventory& inventory, Opstamp opstamp) {
  IndexMeta meta = IndexMeta::with_schema(app_schema_for_test());
  for (uint8_t i = 1; i <= 3; ++i) {
    meta.segments.push_back(SegmentMeta::track(
        inventory, InnerSegmentMeta::make(id_for_test(i), 10 * i,
                                          i == 2 ? std::optional(DeleteMeta{3, 7}) : std::nullopt, true)));
  }
  meta.opstamp = opstamp;
  return meta;
}

TEST(MetaJsonFile, InitialMetaIsWrittenAndLoaded) {
  RamDirectory directory;
  ASSERT_TRUE(write_initial_meta(app_schema_for_test(), IndexSettings{}, directory).has_value());
  // The initial file is exactly the serialization of an empty meta for the schema with default
  // settings.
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
  // The meta passed in was a temporary, so its records are already released; writing registers
  // nothing.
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
    // The flag was set when written, yet it reads back false: it does not survive the trip through
    // meta.json.
    EXPECT_FALSE(first->segments[0].include_temp_doc_store());
    EXPECT_EQ(first->opstamp, 12u);
    // Clearing one load's list releases exactly its three records, leaving the other load's three.
    second->segments.clear();
    EXPECT_EQ(inventory.live_count(), 3u);
  }
  // Both loads have left scope, releasing the rest.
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
  // Segments parsed before the cut are not registered, and not even a dead entry remains.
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

  // Each operation kind fails on its first use in a fresh faulty view; the RAM file underneath
  // must still hold the previous text.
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

// A name that is not UTF-8 cannot be written faithfully: the write fails
// with an I/O error and the previous file stays, rather than a file whose
// names were silently changed.
TEST(MetaJsonFile, TextThatIsNotUtf8IsRefusedAndKeepsThePreviousFile) {
  struct Case {
    const char* name;
    std::string field_name;
    std::string tokenizer;
    std::optional<std::string> payload;
  };
  const Case cases[] = {
      {"field name", "bo\xFF" "dy", "default", std::nullopt},
      {"cut sequence at the end", "body\xC3", "default", std::nullopt},
      {"tokenizer name", "body", "en\xE2\x82", std::nullopt},
      {"payload", "body", "default", std::string("\x80")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RamDirectory ram;
    ASSERT_TRUE(write_initial_meta(app_schema_for_test(), IndexSettings{}, ram).has_value());
    const std::string previous = file_text(ram);
    SchemaBuilder builder;
    TextOptions options;
    options.indexing = TextFieldIndexing{}.set_tokenizer(c.tokenizer);
    builder.add_text_field(c.field_name, options);
    IndexMeta next = IndexMeta::with_schema(std::move(builder).build());
    next.payload = c.payload;
    const Result<void> written = write_meta_json(next, ram);
    ASSERT_FALSE(written.has_value());
    ASSERT_EQ(written.error().kind(), EngineError::Kind::Io);
    // The failure is reported at write time as an I/O error of kind InvalidData, not as data
    // corruption.
    EXPECT_EQ(written.error().io_error()->kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(file_text(ram), previous);
  }
  // Valid multi-byte names are written as they are.
  SchemaBuilder builder;
  // Well-formed multi-byte sequences are accepted and appear unchanged, quoted, in the file.
  builder.add_text_field("r\xC3\xA9sum\xC3\xA9", TextOptions{}.set_stored());
  RamDirectory ram;
  ASSERT_TRUE(write_meta_json(IndexMeta::with_schema(std::move(builder).build()), ram).has_value());
  EXPECT_NE(file_text(ram).find("\"r\xC3\xA9sum\xC3\xA9\""), std::string::npos);
}

TEST(MetaJsonFile, InitialMetaReportsTheFinalSync) {
  RamDirectory ram;
  FaultyDirectory faulty = FaultyDirectory::over(ram);
  ASSERT_TRUE(write_meta_json(IndexMeta::with_schema(app_schema_for_test()), faulty).has_value());
  // One plain write counts the syncs a meta write makes, so the failure can be placed on a sync
  // after the file's content is in place. The file then holds the expected text, yet the error
  // must still be returned.
  const uint64_t syncs_per_write = faulty.count(FaultOp::Sync);
  faulty.fail_nth(FaultOp::Sync, 2 * syncs_per_write + 1);
  const Result<void> written = write_initial_meta(app_schema_for_test(), IndexSettings{}, faulty);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(file_text(ram), serialize_index_meta(IndexMeta::with_schema(app_schema_for_test())));
}

// A managed file named `name` whose body is its name.
void write_managed_file(const Directory& directory, const std::string& name) {
  auto handle = directory.open_write(name);
  ASSERT_TRUE(handle.has_value()) << handle.error().debug();
  // ASSERT inside a void helper returns from this helper only; the calling test goes on.
  ASSERT_TRUE(handle->write_all({reinterpret_cast<const uint8_t*>(name.data()), name.size()}).has_value());
  ASSERT_TRUE(handle->terminate().has_value());
}

// Segment ids as UUID strings in list order, for comparing commits.
std::vector<std::string> segment_ids_of(const IndexMeta& meta) {
  std::vector<std::string> ids;
  for (const SegmentMeta& segment : meta.segments) ids.push_back(segment.id().uuid_string());
  return ids;
}

// A commit in full: a new segment's file listed and written, then "meta.json"
// replaced. Power cut at every storage operation of it, the folder reopens
// with the previous commit whole, or with the new one and its segment file.
TEST(MetaJsonFile, PowerCutDuringACommitLeavesOneWholeCommit) {
  SegmentMetaInventory inventory;
  IndexMeta previous = IndexMeta::with_schema(app_schema_for_test());
  previous.segments.push_back(SegmentMeta::track(inventory, InnerSegmentMeta::make(id_for_test(1), 4, std::nullopt, false)));
  previous.opstamp = 1;
  IndexMeta next = previous;
  next.segments.push_back(SegmentMeta::track(inventory, InnerSegmentMeta::make(id_for_test(2), 9, std::nullopt, false)));
  next.opstamp = 2;
  // The new segment's postings file; whether it exists must agree with whichever commit survives a
  // cut.
  const std::string new_file = next.segments[1].relative_path(SegmentComponent::Postings);

  auto commit = [&](const Directory& directory) -> bool {
    auto handle = directory.open_write(new_file);
    // Any failed step returns false at once; the 20000-byte body's length is checked when the new
    // commit survives.
    if (!handle || !handle->write_all(std::vector<uint8_t>(20000, 7)) || !handle->terminate()) return false;
    return write_meta_json(next, directory).has_value();
  };
  // A folder holding the previous commit, durable, and the managed directory
  // over a faulty view of it.
  struct Folder {
    // ram holds the stored bytes and is read directly after a cut; faulty is the view that injects
    // faults over it.
    RamDirectory ram;
    FaultyDirectory faulty = FaultyDirectory::over(ram);
  };
  // previous is written through the plain RAM directory, so it is in place before faults begin;
  // only the returned managed directory runs over the faulty view.
  auto prepare = [&](Folder& folder) -> std::optional<ManagedDirectory> {
    Result<ManagedDirectory> setup = ManagedDirectory::open(folder.ram.box_clone());
    if (!setup || !write_meta_json(previous, *setup)) return std::nullopt;
    Result<ManagedDirectory> managed = ManagedDirectory::open(folder.faulty.box_clone());
    if (!managed) return std::nullopt;
    return std::move(*managed);
  };

  Folder dry;
  std::optional<ManagedDirectory> dry_managed = prepare(dry);
  ASSERT_TRUE(dry_managed.has_value());
  const uint64_t start = dry.faulty.total_count();
  ASSERT_TRUE(commit(*dry_managed));
  // A dry run without faults counts the storage operations one commit takes; each of them becomes
  // a cut point below.
  const uint64_t points = dry.faulty.total_count() - start;
  ASSERT_GE(points, 8u);  // list, create, write, sync, then meta.json's syncs, write and rename

  for (uint64_t point = 1; point <= points; ++point) {
    SCOPED_TRACE(point);
    Folder folder;
    std::optional<ManagedDirectory> managed = prepare(folder);
    ASSERT_TRUE(managed.has_value());
    // Cuts power at the point-th operation after those prepare already made, so each operation of
    // the commit is cut in one run.
    folder.faulty.fail_nth_any(folder.faulty.total_count() + point, FaultEffect::PowerLoss);
    EXPECT_FALSE(commit(*managed));
    ASSERT_TRUE(folder.faulty.power_lost());

    // Reopening from ram, not the faulty view, reads exactly what survived the cut.
    Result<ManagedDirectory> reopened = ManagedDirectory::open(folder.ram.box_clone());
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    SegmentMetaInventory reader_inventory;
    Result<IndexMeta> loaded = load_metas(*reopened, reader_inventory);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Either the new commit is whole, with its postings file at full length, or the previous one
    // is; any other state fails.
    if (loaded->opstamp == next.opstamp) {
      EXPECT_EQ(segment_ids_of(*loaded), segment_ids_of(next));
      auto body = reopened->open_read(new_file);
      ASSERT_TRUE(body.has_value()) << body.error().debug();
      EXPECT_EQ(body->len(), 20000u);
    } else {
      EXPECT_EQ(loaded->opstamp, previous.opstamp);
      EXPECT_EQ(segment_ids_of(*loaded), segment_ids_of(previous));
    }
  }
}

// The collection the segment updater runs after a commit, with real segment
// records: files stay while a writer's record or a reader's loaded
// "meta.json" still names them, and ".store.temp" only while its flag is set.
TEST(MetaJsonFile, CollectionKeepsWhatLivingSegmentMetasName) {
  RamDirectory ram;
  Result<ManagedDirectory> opened = ManagedDirectory::open(ram.box_clone());
  ASSERT_TRUE(opened.has_value());
  const ManagedDirectory& directory = *opened;
  SegmentMetaInventory inventory;
  // Runs collection with the files named by every live record in the inventory. It returns the
  // deleted names sorted, or the error text in angle brackets as the only entry.
  auto collect = [&] {
    Result<GarbageCollectionResult> report = collect_unused_files(directory, [&] {
      std::vector<std::string> files;
      for (const auto& tracked : inventory.list()) {
        const std::vector<std::string> named = SegmentMeta(tracked).list_files();
        files.insert(files.end(), named.begin(), named.end());
      }
      return files;
    });
    if (!report) return std::vector<std::string>{fmt::format("<{}>", report.error().to_string())};
    EXPECT_TRUE(report->failed.empty());
    std::vector<std::string> deleted = report->deleted;
    std::ranges::sort(deleted);
    return deleted;
  };
  auto sorted_files = [](std::vector<std::vector<std::string>> groups) {
    std::vector<std::string> all;
    for (auto& group : groups) all.insert(all.end(), group.begin(), group.end());
    std::ranges::sort(all);
    return all;
  };
  // A segment written in full (".store.temp" included) while its record
  // holds the flag; the finished record has it cleared.
  auto write_segment = [&](uint8_t n) {
    const SegmentMeta in_progress = SegmentMeta::new_segment(inventory, id_for_test(n));
    for (const std::string& name : in_progress.list_files()) write_managed_file(directory, name);
    SegmentMeta finished = in_progress.with_max_doc(5);
    // Clearing the flag drops the temporary store from the finished record's file list, so the
    // next collection may delete it.
    finished.untrack_temp_docstore();
    return finished;
  };
  auto commit = [&](const std::vector<SegmentMeta>& segments, Opstamp opstamp) {
    IndexMeta meta = IndexMeta::with_schema(app_schema_for_test());
    meta.segments = segments;
    meta.opstamp = opstamp;
    ASSERT_TRUE(write_meta_json(meta, directory).has_value());
  };

  std::optional<SegmentMeta> first = write_segment(1);
  const std::vector<std::string> first_files = first->list_files();
  const std::string first_temp = first->relative_path(SegmentComponent::TempStore);
  commit({*first}, 1);
  // After the first commit only the cleared temporary store is unnamed, so it alone is deleted.
  EXPECT_EQ(collect(), std::vector<std::string>{first_temp});

  // A reader loads the commit; the next commit replaces the first segment.
  std::optional<IndexMeta> searcher;
  {
    // Loading registers the reader's records in the same inventory, so they keep naming the first
    // segment's files.
    Result<IndexMeta> loaded = load_metas(directory, inventory);
    ASSERT_TRUE(loaded.has_value());
    searcher = std::move(*loaded);
  }
  const SegmentMeta second = write_segment(2);
  // A segment still being written keeps its temporary store.
  const SegmentMeta third = SegmentMeta::new_segment(inventory, id_for_test(3));
  write_managed_file(directory, third.relative_path(SegmentComponent::TempStore));
  commit({second}, 2);
  // With the writer's record dropped, the reader's loaded copy still names the first segment. Only
  // the second segment's cleared temporary store is deleted, while the third's stays because its
  // record still has the flag.
  first.reset();
  EXPECT_EQ(collect(), std::vector<std::string>{second.relative_path(SegmentComponent::TempStore)});

  searcher.reset();
  // With the reader gone, nothing names the first segment, so all its files are deleted.
  EXPECT_EQ(collect(), sorted_files({first_files}));
  // The lock file and the list are never collected.
  EXPECT_EQ(ram.file_names(), sorted_files({{".managed.json", ".quorlin-meta.lock", "meta.json"}, second.list_files(),
                                            {third.relative_path(SegmentComponent::TempStore)}}));
  // A repeat run right after finds nothing left to delete.
  EXPECT_EQ(collect(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorlin
