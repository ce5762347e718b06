/*
 * Checks FaultyDirectory, a wrapper over a RamDirectory that counts operations by kind and can
 * fail a chosen one. Tests arm a fault by its position in one kind's count (fail_nth) or in the
 * count over all kinds (fail_nth_any), with an I/O error, a full disk or a power loss. Each test
 * then checks the error returned and what the wrapped RamDirectory holds afterwards. The
 * power-loss tests sweep every position of an atomic write and of a small commit, and check that
 * each run ends in either the old state or the new one.
 */
#include "quorlin/testing/faulty_directory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace quorlin {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// One operation of a kind; the I/O error it met, if any.
using Action = std::function<std::optional<IoError>(const FaultyDirectory&, int round)>;

template <class E>
std::optional<IoError> io_of(const E& error) {
  // The error types used here carry their I/O cause as an optional `io_error`. An error without
  // one yields nullopt, which the first test reads as success.
  return error.io_error;
}

// Drives the first test: for each FaultOp, an act whose calls each perform one operation of that
// kind.
const struct {
  FaultOp op;
  const char* label;
  Action act;
} kActions[] = {
    {FaultOp::Read, "read",
     [](const FaultyDirectory& d, int) -> std::optional<IoError> {
       auto r = d.open_read("base");
       return r ? std::nullopt : io_of(r.error());
     }},
    {FaultOp::Create, "create",
     [](const FaultyDirectory& d, int round) -> std::optional<IoError> {
       // Uses a new name each round, since open_write refuses a name that already exists.
       auto r = d.open_write("new" + std::to_string(round));
       return r ? std::nullopt : io_of(r.error());
     }},
    {FaultOp::Write, "write",
     [](const FaultyDirectory& d, int round) -> std::optional<IoError> {
       // The bytes go into the handle's buffer and flush pushes them down, so an injected write
       // fault can surface from either call.
       auto handle = d.open_write(fmt::format("w{}", round));
       if (!handle) return io_of(handle.error());
       if (auto r = handle->write_all(bytes_of("data")); !r) return r.error();
       auto r = handle->flush();
       return r ? std::nullopt : std::optional(r.error());
     }},
    {FaultOp::Sync, "sync",
     [](const FaultyDirectory& d, int) -> std::optional<IoError> {
       auto r = d.sync_directory();
       return r ? std::nullopt : std::optional(r.error());
     }},
    {FaultOp::Rename, "rename",
     [](const FaultyDirectory& d, int) -> std::optional<IoError> {
       // atomic_write is the act counted under Rename.
       auto r = d.atomic_write("meta.json", bytes_of("{}"));
       return r ? std::nullopt : std::optional(r.error());
     }},
    {FaultOp::Delete, "delete",
     [](const FaultyDirectory& d, int) -> std::optional<IoError> {
       auto r = d.delete_file("base");
       // Round 1 deletes "base", so later rounds meet a missing file. That outcome counts as
       // success here, which leaves only an injected I/O error to report.
       if (!r && r.error().kind == DeleteError::Kind::FileDoesNotExist) return std::nullopt;
       return r ? std::nullopt : io_of(r.error());
     }},
    {FaultOp::Lock, "lock",
     [](const FaultyDirectory& d, int) -> std::optional<IoError> {
       // The guard is dropped when the lambda returns, so the next round can take the writer lock
       // again instead of meeting LockBusy.
       auto r = d.acquire_lock(INDEX_WRITER_LOCK);
       return r ? std::nullopt : io_of(r.error());
     }},
};

// Arms the fault at the second operation of the kind counted from now. Round 1 passes, round 2
// fails with EIO or ENOSPC according to the effect, and round 3 passes again, which shows the
// fault fires once. Neither effect counts as a power loss.
TEST(FaultyDirectory, FailsTheNthOperationOfAKindOnce) {
  for (const auto& action : kActions) {
    for (FaultEffect effect : {FaultEffect::IoError, FaultEffect::DiskFull}) {
      SCOPED_TRACE(action.label);
      RamDirectory ram;
      ASSERT_TRUE(ram.atomic_write("base", bytes_of("base")).has_value());
      FaultyDirectory faulty = FaultyDirectory::over(ram);
      const uint64_t before = faulty.count(action.op);
      faulty.fail_nth(action.op, before + 2, effect);
      EXPECT_EQ(action.act(faulty, 1), std::nullopt);
      auto failed = action.act(faulty, 2);
      ASSERT_TRUE(failed.has_value());
      EXPECT_EQ(failed->raw_os_error(), effect == FaultEffect::IoError ? EIO : ENOSPC);
      EXPECT_EQ(action.act(faulty, 3), std::nullopt);
      EXPECT_FALSE(faulty.power_lost());
    }
  }
}

TEST(FaultyDirectory, ReadsOfAnOpenFileCanFail) {
  RamDirectory ram;
  ASSERT_TRUE(ram.atomic_write("seg.idx", bytes_of("0123456789")).has_value());
  FaultyDirectory faulty = FaultyDirectory::over(ram);
  // Opening is read 1, reading the slice is read 2, and the third read fails. A Read fault
  // therefore also reaches reads made through a file opened before the fault was armed.
  auto slice = faulty.open_read("seg.idx");  // read 1
  ASSERT_TRUE(slice.has_value());
  faulty.fail_nth(FaultOp::Read, 3);
  auto body = slice->slice(2, 8);
  EXPECT_EQ(text_of(body.read_all()->as_slice()), "234567");  // read 2
  auto failed = body.read_bytes(0, 1);                         // read 3
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().raw_os_error(), EIO);
  // `body` covers file bytes 2 to 7 ("234567"), so its offset 5 is file byte 7; this read after
  // the fault succeeds.
  EXPECT_EQ(text_of(body.read_bytes(5, 6)->as_slice()), "7");
}

TEST(FaultyDirectory, FaultOfAnyKindCountsEveryOperation) {
  RamDirectory ram;
  FaultyDirectory faulty = FaultyDirectory::over(ram);
  auto handle = faulty.open_write("a");                   // 1 create
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(handle->write_all(bytes_of("x")).has_value());
  // Terminate is counted twice, once as a write and once as a sync.
  ASSERT_TRUE(handle->terminate().has_value());           // 2 write, 3 sync
  // An atomic write is four operations; two count as Sync and one as Rename, which gives
  // count(Sync) 3 and count(Rename) 1.
  ASSERT_TRUE(faulty.atomic_write("b", bytes_of("y")));   // 4 to 7
  EXPECT_EQ(faulty.total_count(), 7u);
  EXPECT_EQ(faulty.count(FaultOp::Sync), 3u);
  EXPECT_EQ(faulty.count(FaultOp::Rename), 1u);

  // Seven operations are done, so the fault lands on the second exists call below. A fault armed
  // without an effect gives EIO, and the error names the path.
  faulty.fail_nth_any(9);
  EXPECT_TRUE(faulty.exists("a").has_value());  // 8
  auto failed = faulty.exists("a");             // 9
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().path, "a");
  EXPECT_EQ(failed.error().io_error->raw_os_error(), EIO);
}

TEST(FaultyDirectory, FullDiskTakesWhatFitsThenFails) {
  RamDirectory ram;
  ASSERT_TRUE(ram.atomic_write("meta.json", bytes_of("old")).has_value());
  FaultyDirectory faulty = FaultyDirectory::over(ram);
  faulty.set_disk_capacity(5);
  auto handle = faulty.open_write("seg.idx");
  ASSERT_TRUE(handle.has_value());
  // The 8 bytes sit in the handle's buffer, so write_all succeeds. Flush then lands the first 5
  // bytes under the capacity and fails with StorageFull, and the partial file stays.
  ASSERT_TRUE(handle->write_all(bytes_of("abcdefgh")).has_value());  // still in the buffer
  auto flushed = handle->flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().kind(), IoErrorKind::StorageFull);
  EXPECT_EQ(text_of(*ram.atomic_read("seg.idx")), "abcde");

  // With no room, the atomic write fails without replacing `meta.json`, which keeps "old".
  auto replaced = faulty.atomic_write("meta.json", bytes_of("new"));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().kind(), IoErrorKind::StorageFull);
  EXPECT_EQ(text_of(*ram.atomic_read("meta.json")), "old");

  // clear_faults lifts the capacity limit as well.
  faulty.clear_faults();
  EXPECT_TRUE(faulty.atomic_write("meta.json", bytes_of("new")).has_value());
}

// Whichever step fails, the target holds the old content or the new one,
// and the error says which: only the folder's sync comes after the
// replacement.
TEST(FaultyDirectory, AFailedAtomicWriteOfMetaSaysWhetherItReplacedIt) {
  // The steps of one atomic write: data, flush, rename, folder sync.
  constexpr uint64_t kSteps = 4;
  // Steps run to one past the four, so the last case arms a fault the write never reaches, and the
  // write must succeed. A fault at steps 1 to 3 leaves the old content and replaced() false. At
  // step 4, the folder sync, the rename has already happened, so the new content is there and
  // replaced() is true. Example: an I/O error at step 3 fails the rename, and meta.json still
  // lists only "a".
  for (const FaultEffect effect : {FaultEffect::PowerLoss, FaultEffect::IoError}) {
    for (uint64_t step = 1; step <= kSteps + 1; ++step) {
      SCOPED_TRACE(fmt::format("{} at step {}", effect == FaultEffect::PowerLoss ? "power loss" : "I/O error", step));
      RamDirectory ram;
      FaultyDirectory faulty = FaultyDirectory::over(ram);
      ASSERT_TRUE(faulty.atomic_write("meta.json", bytes_of(R"({"segments":["a"]})")).has_value());
      // total_count() includes the first atomic write, which went through the wrapper, so `step`
      // counts from the second write's first operation.
      faulty.fail_nth_any(faulty.total_count() + step, effect);
      auto result = faulty.atomic_write("meta.json", bytes_of(R"({"segments":["a","b"]})"));
      EXPECT_EQ(result.has_value(), step > kSteps);
      EXPECT_EQ(faulty.power_lost(), effect == FaultEffect::PowerLoss && step <= kSteps);

      const bool replaced = step > 3;
      if (!result) {
        EXPECT_EQ(result.error().replaced(), replaced);
      }
      EXPECT_EQ(text_of(*ram.atomic_read("meta.json")), replaced ? R"({"segments":["a","b"]})" : R"({"segments":["a"]})");
    }
  }
}

TEST(FaultyDirectory, NothingReachesTheDiskAfterPowerLoss) {
  RamDirectory ram;
  ASSERT_TRUE(ram.atomic_write("meta.json", bytes_of("old")).has_value());
  FaultyDirectory faulty = FaultyDirectory::over(ram);
  auto open = faulty.open_write("seg.idx");
  ASSERT_TRUE(open.has_value());
  // From here every operation fails, reads included. The open writer's bytes never reach `ram`.
  faulty.cut_power();
  EXPECT_FALSE(open->write_all(std::vector<uint8_t>(10000, 1)).has_value());
  EXPECT_FALSE(faulty.atomic_write("meta.json", bytes_of("new")).has_value());
  EXPECT_FALSE(faulty.open_write("other").has_value());
  EXPECT_FALSE(faulty.delete_file("meta.json").has_value());
  EXPECT_FALSE(faulty.acquire_lock(META_LOCK).has_value());
  EXPECT_FALSE(faulty.atomic_read("meta.json").has_value());
  // The created file was never synced into the folder: gone with the power.
  EXPECT_EQ(ram.file_names(), std::vector<std::string>{"meta.json"});
  EXPECT_EQ(text_of(*ram.atomic_read("meta.json")), "old");
}

// A commit in miniature: a segment file, the folder synced, then the new
// "meta.json". Power lost at any point leaves either the old state or the new
// one with its segment whole.
TEST(FaultyDirectory, CommitSurvivesPowerLossAtEveryPoint) {
  // Writes and terminates the segment, syncs the folder, then replaces meta.json; any failed step
  // returns false.
  auto commit = [](const Directory& dir) -> bool {
    auto handle = dir.open_write("b.idx");
    if (!handle) return false;
    if (!handle->write_all(std::vector<uint8_t>(20000, 7)) || !handle->terminate()) return false;
    if (!dir.sync_directory()) return false;
    return dir.atomic_write("meta.json", bytes_of("a,b")).has_value();
  };
  RamDirectory dry_ram;
  FaultyDirectory dry = FaultyDirectory::over(dry_ram);
  ASSERT_TRUE(commit(dry));
  // The dry run counts the commit's operations, so the loop cuts power at each of them in turn.
  // ASSERT_GT rejects a count too small for the sweep to mean anything.
  const uint64_t points = dry.total_count();
  ASSERT_GT(points, 5u);

  for (uint64_t point = 1; point <= points; ++point) {
    SCOPED_TRACE(point);
    RamDirectory ram;
    ASSERT_TRUE(ram.atomic_write("meta.json", bytes_of("a")).has_value());
    // The seed went through the bare `ram`, so this wrapper's count starts from where the dry
    // run's did.
    FaultyDirectory faulty = FaultyDirectory::over(ram);
    faulty.fail_nth_any(point, FaultEffect::PowerLoss);
    EXPECT_FALSE(commit(faulty));
    ASSERT_TRUE(faulty.power_lost());

    const std::string meta = text_of(*ram.atomic_read("meta.json"));
    // "a,b" can only appear once the rename has run, and the rename follows the segment's
    // terminate and the folder sync, so the segment must be whole.
    if (meta == "a,b") {
      auto segment = ram.atomic_read("b.idx");
      ASSERT_TRUE(segment.has_value());
      EXPECT_EQ(*segment, std::vector<uint8_t>(20000, 7));
    } else {
      EXPECT_EQ(meta, "a");
    }
  }
}

}  // namespace
}  // namespace quorlin
