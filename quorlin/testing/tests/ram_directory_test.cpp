// The behaviour every Directory shares, checked on the memory and the
// memory-mapped directories; then what only the memory directory does.
#include "quorlin/testing/ram_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "quorlin/directory/mmap_directory.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

struct RamKind {
  // Returns a clone, so the test's `dir` shares the folder of `ram`.
  std::unique_ptr<Directory> make() { return ram.box_clone(); }
  RamDirectory ram;
};

struct MmapKind {
  // Opens a memory-mapped directory in a fresh temporary folder.
  std::unique_ptr<Directory> make() {
    auto opened = MmapDirectory::open(folder.path());
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }
  TempFolder folder;
};

template <class Kind>
class DirectoryContract : public ::testing::Test {
 protected:
  // Writes and terminates a whole file.
  void create(std::string_view name, std::string_view content) {
    // A failed ASSERT here returns only from this helper, and the test body goes on.
    auto handle = dir->open_write(name);
    ASSERT_TRUE(handle.has_value()) << handle.error().debug();
    ASSERT_TRUE(handle->write_all(bytes_of(content)).has_value());
    ASSERT_TRUE(handle->terminate().has_value());
  }
  std::string read(std::string_view name) {
    auto slice = dir->open_read(name);
    EXPECT_TRUE(slice.has_value()) << slice.error().debug();
    // Records the failure and returns "", so the caller's comparison fails too.
    if (!slice) return {};
    return text_of(slice->read_all()->as_slice());
  }

  // `kind` is declared before `dir`, so it is built before make() runs and destroyed after `dir`.
  // The temporary folder therefore outlives the directory opened inside it.
  Kind kind;
  std::unique_ptr<Directory> dir = kind.make();
};

using Kinds = ::testing::Types<RamKind, MmapKind>;
// Each TYPED_TEST below runs once for each kind.
TYPED_TEST_SUITE(DirectoryContract, Kinds);

TYPED_TEST(DirectoryContract, WrittenFileReadsBackThroughEveryReader) {
  auto handle = this->dir->open_write("a.idx");
  ASSERT_TRUE(handle.has_value());
  // The file exists, empty, from its creation on.
  EXPECT_EQ(this->dir->exists("a.idx"), true);
  // Before terminate, atomic_read sees the file as empty.
  EXPECT_EQ(this->dir->atomic_read("a.idx")->size(), 0u);
  // Gives "hello-42", 8 bytes, so read_bytes(6, 8) below is the half-open range holding "42".
  ASSERT_TRUE(handle->write_fmt("{}-{}", "hello", 42).has_value());
  ASSERT_TRUE(handle->terminate().has_value());

  EXPECT_EQ(this->read("a.idx"), "hello-42");
  EXPECT_EQ(text_of(*this->dir->atomic_read("a.idx")), "hello-42");
  auto file = this->dir->get_file_handle("a.idx");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)->len(), 8u);
  EXPECT_EQ(text_of((*file)->read_bytes(6, 8)->as_slice()), "42");
}

TYPED_TEST(DirectoryContract, EmptyFileOpensAsEmptySlice) {
  this->create("empty", "");
  auto slice = this->dir->open_read("empty");
  ASSERT_TRUE(slice.has_value());
  EXPECT_TRUE(slice->is_empty());
  EXPECT_EQ(slice->read_all()->len(), 0u);
}

TYPED_TEST(DirectoryContract, MissingFileErrors) {
  auto read = this->dir->open_read("missing.idx");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, OpenReadError::Kind::FileDoesNotExist);
  // open_read's path is checked only by suffix, since a kind may report the path with its folder
  // in front. atomic_read must report the bare name.
  EXPECT_TRUE(read.error().path.ends_with("missing.idx"));

  auto whole = this->dir->atomic_read("missing.idx");
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(whole.error().path, "missing.idx");

  auto deleted = this->dir->delete_file("missing.idx");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().debug(), R"(FileDoesNotExist("missing.idx"))");

  EXPECT_EQ(this->dir->exists("missing.idx"), false);
}

// D3.
TYPED_TEST(DirectoryContract, OpenWriteNeverReplacesAFile) {
  this->create("a.idx", "old");
  auto again = this->dir->open_write("a.idx");
  ASSERT_FALSE(again.has_value());
  // Wrapping the error in EngineError checks the text a user would see.
  EXPECT_EQ(EngineError(again.error()).to_string(), R"(Failed to open file for write: 'FileAlreadyExists("a.idx")')");
  EXPECT_EQ(this->read("a.idx"), "old");
}

TYPED_TEST(DirectoryContract, AtomicWriteCreatesThenReplacesWholly) {
  ASSERT_TRUE(this->dir->atomic_write("meta.json", bytes_of("first version, long")).has_value());
  EXPECT_EQ(text_of(*this->dir->atomic_read("meta.json")), "first version, long");
  // The shorter second write must leave none of the first one's tail. The empty span after it must
  // give an empty file.
  ASSERT_TRUE(this->dir->atomic_write("meta.json", bytes_of("second")).has_value());
  EXPECT_EQ(text_of(*this->dir->atomic_read("meta.json")), "second");
  ASSERT_TRUE(this->dir->atomic_write("meta.json", {}).has_value());
  EXPECT_EQ(this->dir->atomic_read("meta.json")->size(), 0u);
  EXPECT_TRUE(this->dir->sync_directory().has_value());
}

TYPED_TEST(DirectoryContract, DeleteRemovesTheNameButNotHeldBytes) {
  this->create("a.idx", "content");
  auto held = this->dir->open_read("a.idx");
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(this->dir->delete_file("a.idx").has_value());
  EXPECT_EQ(this->dir->exists("a.idx"), false);
  // The reader opened before the delete still reads the full content.
  EXPECT_EQ(text_of(held->read_all()->as_slice()), "content");
  // The name is free again.
  this->create("a.idx", "new");
  EXPECT_EQ(this->read("a.idx"), "new");
}

TYPED_TEST(DirectoryContract, BytesOutliveEveryOwnerOfTheDirectory) {
  this->create("a.idx", "kept after the directory");
  auto held = this->dir->get_file_handle("a.idx");
  ASSERT_TRUE(held.has_value());
  auto clone = this->dir->box_clone();
  // Both the directory and its clone are gone, so only the file handle keeps the bytes reachable;
  // bytes 0 to 3 read as "kept".
  this->dir.reset();
  clone.reset();
  EXPECT_EQ(text_of((*held)->read_bytes(0, 4)->as_slice()), "kept");
}

TYPED_TEST(DirectoryContract, ClonesShareTheFolder) {
  auto clone = this->dir->box_clone();
  // A write through the clone is seen through the original.
  ASSERT_TRUE(clone->atomic_write("shared", bytes_of("x")).has_value());
  EXPECT_EQ(this->dir->exists("shared"), true);
}

struct BadName {
  const char* label;
  std::string name;
};

// Each entry is a name that the plain-name check must refuse. The nul case uses the length
// constructor because a literal read as a C string would stop at the nul and give just "a".
const BadName kBadNames[] = {
    {"empty", ""},
    {"dot", "."},
    {"dot dot", ".."},
    {"absolute", "/etc/passwd"},
    {"parent", "../escape"},
    {"nested", "sub/file"},
    {"trailing separator", "file/"},
    {"nul", std::string("a\0b", 3)},
};

// Each operation on a name; the I/O error inside its error, if it failed.
using NamedOp = std::function<std::optional<IoError>(const Directory&, const std::string&)>;

template <class T, class E>
std::optional<IoError> io_error_of(const std::expected<T, E>& result) {
  // Error types that are IoErrors are returned as they are. The others carry an optional io_error,
  // and when it is empty an Other-kind error is returned, which then fails the InvalidInput check.
  if (result) return std::nullopt;
  if constexpr (std::is_base_of_v<IoError, E>) {
    return IoError(result.error());
  } else {
    return result.error().io_error.value_or(IoError(IoErrorKind::Other, "no I/O error inside"));
  }
}

// One entry per Directory call that takes a name; acquire_lock gets a Lock built from the name
// alone.
const std::pair<const char*, NamedOp> kNamedOps[] = {
    {"get_file_handle", [](const Directory& d, const std::string& n) { return io_error_of(d.get_file_handle(n)); }},
    {"open_read", [](const Directory& d, const std::string& n) { return io_error_of(d.open_read(n)); }},
    {"exists", [](const Directory& d, const std::string& n) { return io_error_of(d.exists(n)); }},
    {"atomic_read", [](const Directory& d, const std::string& n) { return io_error_of(d.atomic_read(n)); }},
    {"open_write", [](const Directory& d, const std::string& n) { return io_error_of(d.open_write(n)); }},
    {"delete_file", [](const Directory& d, const std::string& n) { return io_error_of(d.delete_file(n)); }},
    {"atomic_write",
     [](const Directory& d, const std::string& n) { return io_error_of(d.atomic_write(n, bytes_of("x"))); }},
    {"acquire_lock", [](const Directory& d, const std::string& n) { return io_error_of(d.acquire_lock(Lock{n})); }},
};

// Every bad name, tried against every call, must fail with InvalidInput.
TYPED_TEST(DirectoryContract, RejectsNamesOutsideTheFolder) {
  for (const BadName& bad : kBadNames) {
    for (const auto& [label, op] : kNamedOps) {
      SCOPED_TRACE(std::string(bad.label) + ", " + label);
      std::optional<IoError> error = op(*this->dir, bad.name);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->kind(), IoErrorKind::InvalidInput);
    }
  }
  // The error keeps the path exactly as it was given.
  EXPECT_EQ(this->dir->get_file_handle("a/b").error().path, "a/b");
  // The message names the path in its quoted form.
  EXPECT_EQ(this->dir->atomic_write("../meta.json", {}).error().message(),
            R"(invalid file name "../meta.json": only a plain file name inside the index folder is allowed)");
}

// L1 to L4 (lock.h).
TYPED_TEST(DirectoryContract, WriterLockIsExclusiveUntilReleased) {
  auto first = this->dir->acquire_lock(INDEX_WRITER_LOCK);
  ASSERT_TRUE(first.has_value());
  auto clone = this->dir->box_clone();
  // The clone shares lock state, so the writer lock is refused there while `first` is held.
  auto second = clone->acquire_lock(INDEX_WRITER_LOCK);
  ASSERT_FALSE(second.has_value());
  // The first 37 characters are exactly "Failed to acquire Lockfile: LockBusy.", so the rest of
  // the message is left out of the comparison.
  EXPECT_EQ(EngineError::lock_failed(second.error(), kIndexWriterLockBusyText).to_string().substr(0, 37),
            "Failed to acquire Lockfile: LockBusy.");
  // Another lock file is independent.
  EXPECT_TRUE(this->dir->acquire_lock(META_LOCK).has_value());

  // release() ends the hold while `first` is still in scope, so the clone can take the lock at
  // once.
  first->release();
  auto third = clone->acquire_lock(INDEX_WRITER_LOCK);
  EXPECT_TRUE(third.has_value());
  third = this->dir->acquire_lock(META_LOCK);  // the earlier guard was a temporary
  // The lock file stays, empty.
  EXPECT_EQ(this->dir->atomic_read(".quorlin-writer.lock")->size(), 0u);
}

// L2.
TYPED_TEST(DirectoryContract, BlockingLockWaitsForTheHolder) {
  // META_LOCK makes a second request wait instead of failing busy. The waiter must still be
  // blocked after 100 ms and must get the lock only once `held` is released.
  auto held = this->dir->acquire_lock(META_LOCK);
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto lock = this->dir->acquire_lock(META_LOCK);
    EXPECT_TRUE(lock.has_value());
    acquired = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired.load());
  held->release();
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

// L1.
TYPED_TEST(DirectoryContract, BlockingLockExcludesEveryOtherHolder) {
  // Four threads run 25 rounds each, each thread with its own clone. `inside` counts current
  // holders and `most_inside` keeps the highest count seen, which must stay 1. Each round's guard
  // is destroyed at the end of the round, releasing META_LOCK for the next.
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      auto own = this->dir->box_clone();
      for (int round = 0; round < 25; ++round) {
        auto lock = own->acquire_lock(META_LOCK);
        ASSERT_TRUE(lock.has_value());
        const int now = ++inside;
        most_inside = std::max(most_inside.load(), now);
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most_inside.load(), 1);
}

// Memory directory only.

TEST(RamDirectory, PowerLossKeepsOnlyWhatWasSynced) {
  struct Case {
    const char* label;
    std::function<void(const RamDirectory&)> act;
    std::optional<std::string> expected;  // nullopt: the file is gone
  };
  // Writes and flushes "data" into seg.idx, and terminates only when asked.
  auto write = [](const RamDirectory& dir, bool terminate) {
    auto handle = dir.open_write("seg.idx");
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(handle->write_all(bytes_of("data")).has_value());
    ASSERT_TRUE(handle->flush().has_value());
    if (terminate) {
      ASSERT_TRUE(handle->terminate().has_value());
    }
  };
  // After lose_unsynced_data: a terminated file in an unsynced folder is gone, because its name
  // never reached the durable entries. A synced folder with an unterminated writer keeps the name
  // but not the bytes, giving "". A delete after the sync is undone, and a delete followed by a
  // second sync holds.
  const Case cases[] = {
      {"terminated, folder not synced", [&](const RamDirectory& d) { write(d, true); }, std::nullopt},
      {"terminated, folder synced",
       [&](const RamDirectory& d) {
         write(d, true);
         ASSERT_TRUE(d.sync_directory().has_value());
       },
       "data"},
      {"not terminated, folder synced",
       [&](const RamDirectory& d) {
         write(d, false);
         ASSERT_TRUE(d.sync_directory().has_value());
       },
       ""},
      {"atomic write", [](const RamDirectory& d) { ASSERT_TRUE(d.atomic_write("seg.idx", bytes_of("data"))); },
       "data"},
      {"deleted after the sync",
       [&](const RamDirectory& d) {
         write(d, true);
         ASSERT_TRUE(d.sync_directory().has_value());
         ASSERT_TRUE(d.delete_file("seg.idx").has_value());
       },
       "data"},
      {"deleted and synced",
       [&](const RamDirectory& d) {
         write(d, true);
         ASSERT_TRUE(d.sync_directory().has_value());
         ASSERT_TRUE(d.delete_file("seg.idx").has_value());
         ASSERT_TRUE(d.sync_directory().has_value());
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RamDirectory dir;
    c.act(dir);
    dir.lose_unsynced_data();
    auto content = dir.atomic_read("seg.idx");
    if (!c.expected) {
      EXPECT_FALSE(content.has_value());
    } else {
      ASSERT_TRUE(content.has_value());
      EXPECT_EQ(text_of(*content), *c.expected);
    }
  }
}

TEST(RamDirectory, AtomicWriteOfMetaCallsLiveSubscribers) {
  RamDirectory dir;
  std::promise<void> called;
  std::atomic<int> calls{0};
  std::atomic<int> dropped_calls{0};
  auto handle = dir.watch(WatchCallback([&] {
    // set_value runs only on the first call, since a promise can be set only once.
    if (++calls == 1) called.set_value();
  }));
  ASSERT_TRUE(handle.has_value());
  {
    // This handle is dropped at the end of the block, so its callback must never run.
    auto dropped = dir.watch(WatchCallback([&] { ++dropped_calls; }));
    ASSERT_TRUE(dropped.has_value());
  }
  // other.json must notify nobody, and meta.json notifies once, so `calls` ends at 1.
  ASSERT_TRUE(dir.atomic_write("other.json", bytes_of("{}")).has_value());
  ASSERT_TRUE(dir.atomic_write("meta.json", bytes_of("{}")).has_value());
  ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(dropped_calls.load(), 0);
}

TEST(RamDirectory, ListsFilesAndMemory) {
  RamDirectory dir;
  ASSERT_TRUE(dir.atomic_write("b", bytes_of("12")).has_value());
  ASSERT_TRUE(dir.atomic_write("a", bytes_of("345")).has_value());
  // Names come back sorted, not in write order. Memory is 2 + 3 = 5 bytes.
  EXPECT_EQ(dir.file_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dir.total_mem_usage(), 5u);
  // Replaces the whole content of "a" with the single byte 9.
  dir.overwrite_for_test("a", {9});
  EXPECT_EQ(*dir.atomic_read("a"), (std::vector<uint8_t>{9}));
}

}  // namespace
}  // namespace quorlin
