/*
 * Tests segment component file names and the SegmentMeta handle over a SegmentMetaInventory,
 * covering derived counts, the temp-store flag that list_files follows, which operations register
 * new records, and the panics on broken preconditions. with_max_doc and with_delete_meta return a
 * newly tracked record and leave the source handle as it was, and the inventory's live_count shows
 * how many records are registered. The temp-store flag belongs to a record, is shared by every
 * handle copied from it, and can be cleared through a const handle.
 */
#include "quorlin/index/segment_meta.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

const SegmentId kId = *SegmentId::from_uuid_string("0a1b2c3d4e5f708192a3b4c5d6e7f809");
constexpr const char* kUuid = "0a1b2c3d4e5f708192a3b4c5d6e7f809";

// Runs the action and returns the Panic message, or the marker text when nothing was thrown; other
// exception types propagate out of the test.
std::string panic_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const Panic& p) {
    return p.message();
  }
  return "(no panic)";
}

TEST(SegmentComponentPath, NamesEveryComponent) {
  struct Case {
    SegmentComponent component;
    std::optional<Opstamp> delete_opstamp;
    std::string suffix;
  };
  // Non-Delete components ignore the opstamp, as the Store case with 42 shows, while Delete puts
  // the opstamp, 0 when absent, between the id and .del, printed in full even at the u64 maximum.
  const Case cases[] = {
      {SegmentComponent::Postings, std::nullopt, ".idx"},
      {SegmentComponent::Positions, std::nullopt, ".pos"},
      {SegmentComponent::FastFields, std::nullopt, ".fast"},
      {SegmentComponent::FieldNorms, std::nullopt, ".fieldnorm"},
      {SegmentComponent::Terms, std::nullopt, ".term"},
      {SegmentComponent::Store, std::nullopt, ".store"},
      {SegmentComponent::TempStore, std::nullopt, ".store.temp"},
      {SegmentComponent::Delete, std::nullopt, ".0.del"},
      {SegmentComponent::Delete, 42, ".42.del"},
      {SegmentComponent::Delete, 18446744073709551615ull, ".18446744073709551615.del"},
      {SegmentComponent::Store, 42, ".store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ(segment_component_path(kId, c.component, c.delete_opstamp), kUuid + c.suffix);
  }
}

TEST(SegmentMeta, DerivedValues) {
  SegmentMetaInventory inventory;
  const SegmentMeta plain = SegmentMeta::track(inventory, InnerSegmentMeta::make(kId, 10, std::nullopt, false));
  EXPECT_FALSE(plain.has_deletes());
  EXPECT_EQ(plain.num_deleted_docs(), 0u);
  EXPECT_EQ(plain.num_docs(), 10u);
  EXPECT_EQ(plain.delete_opstamp(), std::nullopt);
  EXPECT_EQ(segment_component_path(plain, SegmentComponent::Delete), std::string(kUuid) + ".0.del");

  // A record with 4 deleted out of max_doc 10 gives num_docs 6, the difference, and deleting all
  // 10 below gives 0.
  const SegmentMeta deleted = plain.with_delete_meta(4, 42);
  EXPECT_TRUE(deleted.has_deletes());
  EXPECT_EQ(deleted.id(), kId);
  EXPECT_EQ(deleted.max_doc(), 10u);
  EXPECT_EQ(deleted.num_deleted_docs(), 4u);
  EXPECT_EQ(deleted.num_docs(), 6u);
  EXPECT_EQ(deleted.delete_opstamp(), 42u);
  EXPECT_EQ(segment_component_path(deleted, SegmentComponent::Delete), std::string(kUuid) + ".42.del");
  EXPECT_FALSE(plain.has_deletes());  // records are never edited
  EXPECT_EQ(plain.with_delete_meta(10, 1).num_docs(), 0u);
}

TEST(SegmentMeta, ListFilesFollowsTheTempStoreFlag) {
  SegmentMetaInventory inventory;
  const SegmentMeta meta = SegmentMeta::new_segment(inventory, kId);
  const std::string uuid = kUuid;
  // A new segment starts with the temp-store flag set, so all eight component files are listed in
  // component order, .store.temp among them and the delete file at opstamp 0.
  EXPECT_EQ(meta.list_files(), (std::vector<std::string>{uuid + ".idx", uuid + ".pos", uuid + ".fast",
                                                         uuid + ".fieldnorm", uuid + ".term", uuid + ".store",
                                                         uuid + ".store.temp", uuid + ".0.del"}));
  // Clearing works through a const handle and drops only the temp store file from the list.
  meta.untrack_temp_docstore();
  const std::vector<std::string> files = meta.list_files();
  EXPECT_EQ(files.size(), 7u);
  EXPECT_EQ(std::ranges::count(files, uuid + ".store.temp"), 0);
}

TEST(SegmentMeta, NewRecordsAreTrackedWithFlagsOfTheirOwn) {
  SegmentMetaInventory inventory;
  const SegmentMeta born = SegmentMeta::new_segment(inventory, kId);
  EXPECT_TRUE(born.include_temp_doc_store());
  born.untrack_temp_docstore();

  // with_max_doc registers a fresh record, bringing the count to 2, and the fresh record's flag is
  // set again even though born's was cleared.
  const SegmentMeta written = born.with_max_doc(5);
  EXPECT_EQ(inventory.live_count(), 2u);
  EXPECT_EQ(written.id(), kId);
  EXPECT_EQ(written.max_doc(), 5u);
  EXPECT_FALSE(written.has_deletes());
  EXPECT_TRUE(written.include_temp_doc_store());
  written.untrack_temp_docstore();
  EXPECT_FALSE(written.include_temp_doc_store());

  const SegmentMeta deleted = written.with_delete_meta(1, 3);
  // Each derived record starts with its own set flag: clearing written's flag did not carry over
  // to deleted, and deleted's flag does not affect written.
  EXPECT_TRUE(deleted.include_temp_doc_store());
  EXPECT_FALSE(written.include_temp_doc_store());
  EXPECT_EQ(inventory.live_count(), 3u);

  // A copied handle shares the record and its flag.
  const SegmentMeta copy = deleted;
  copy.untrack_temp_docstore();
  EXPECT_FALSE(deleted.include_temp_doc_store());
  EXPECT_EQ(inventory.live_count(), 3u);
}

TEST(SegmentMeta, BrokenPreconditionsPanic) {
  SegmentMetaInventory inventory;
  const SegmentMeta five = SegmentMeta::track(inventory, InnerSegmentMeta::make(kId, 5, std::nullopt, false));
  // with_max_doc needs the current max_doc to be 0, so 5 fails the equality check;
  // with_delete_meta needs num_deleted_docs no larger than max_doc, so 6 of 5 fails.
  EXPECT_EQ(panic_text([&] { (void)five.with_max_doc(6); }), "assertion `left == right` failed\n  left: 5\n right: 0");
  EXPECT_EQ(panic_text([&] { (void)five.with_delete_meta(6, 1); }),
            "There cannot be more deleted docs than there are docs.");
  const SegmentMeta empty_deleted =
      SegmentMeta::track(inventory, InnerSegmentMeta::make(kId, 0, DeleteMeta{0, 1}, false));
  // With max_doc 0 the first check passes, so the existing deletes trip the second one.
  EXPECT_EQ(panic_text([&] { (void)empty_deleted.with_max_doc(6); }),
            "assertion failed: self.tracked.deletes.is_none()");
  EXPECT_EQ(inventory.live_count(), 2u);  // nothing registered by the failures
}

}  // namespace
}  // namespace quorlin
