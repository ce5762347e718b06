// What only the disk directory does; the behaviour all directories share is
// checked in quorlin/testing (DirectoryContract).
#include "quorlin/directory/mmap_directory.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quorlin/common/panic.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

class MmapDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = MmapDirectory::open(folder.path());
    ASSERT_TRUE(opened.has_value());
    dir = std::move(*opened);
  }
  void put(const std::string& name, const std::string& content) { std::ofstream(folder.join(name)) << content; }
  std::set<std::string> names() const {
    std::set<std::string> found;
    DIR* listing = ::opendir(folder.path().c_str());
    while (dirent* entry = ::readdir(listing)) found.insert(entry->d_name);
    ::closedir(listing);
    found.erase(".");
    found.erase("..");
    return found;
  }

  TempFolder folder;
  std::unique_ptr<MmapDirectory> dir;
};

TEST_F(MmapDirectoryTest, OpenReportsThePathAsGiven) {
  const std::string missing = folder.join("nowhere");
  auto absent = MmapDirectory::open(missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(EngineError(absent.error()).to_string(),
            "Failed to open the directory: 'DoesNotExist(\"" + missing + "\")'");

  put("plain", "x");
  auto file = MmapDirectory::open(folder.join("plain"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind, OpenDirectoryError::Kind::NotADirectory);
  EXPECT_EQ(file.error().path, folder.join("plain"));
}

TEST_F(MmapDirectoryTest, RootIsTheCanonicalPath) {
  ASSERT_EQ(::mkdir(folder.join("index").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(folder.join("index").c_str(), folder.join("link").c_str()), 0);
  auto opened = MmapDirectory::open(folder.path() + "/./link/../link");
  ASSERT_TRUE(opened.has_value());
  char real[PATH_MAX];
  ASSERT_NE(::realpath(folder.join("index").c_str(), real), nullptr);
  EXPECT_EQ((*opened)->root(), real);
  EXPECT_EQ((*opened)->debug(), "MmapDirectory(\"" + std::string(real) + "\")");
}

TEST_F(MmapDirectoryTest, MissingFileNamesTheFullPath) {
  const std::string expected =
      "Failed to open file for read: 'FileDoesNotExist(\"" + dir->root() + "/missing.idx\")'";
  auto handle = dir->get_file_handle("missing.idx");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(EngineError(handle.error()).to_string(), expected);
  auto slice = dir->open_read("missing.idx");
  ASSERT_FALSE(slice.has_value());
  EXPECT_EQ(EngineError(slice.error()).to_string(), expected);
  EXPECT_EQ(dir->cache_entries_for_test(), 0u);
}

TEST_F(MmapDirectoryTest, LiveMapIsSharedAndDroppedMapIsRemapped) {
  put("a.idx", "0123456789");
  auto first = dir->get_file_handle("a.idx");
  auto second = dir->get_file_handle("a.idx");
  ASSERT_TRUE(first.has_value() && second.has_value());
  const auto* first_bytes = static_cast<const SharedBytes*>(first->get());
  const auto* second_bytes = static_cast<const SharedBytes*>(second->get());
  EXPECT_EQ(first_bytes->data(), second_bytes->data());  // one map
  EXPECT_EQ(dir->live_maps_for_test(), 1u);

  first->reset();
  second->reset();
  EXPECT_EQ(dir->live_maps_for_test(), 0u);
  EXPECT_EQ(dir->cache_entries_for_test(), 1u);  // dead until opened again
  auto again = dir->get_file_handle("a.idx");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(text_of((*again)->read_bytes(0, 10)->as_slice()), "0123456789");
  EXPECT_EQ(dir->live_maps_for_test(), 1u);
  EXPECT_EQ(dir->cache_entries_for_test(), 1u);
}

// An index that merges keeps naming new files: the cache must hold the
// files readers hold, not every file ever opened. A file deleted through
// the directory leaves the cache at once; the dead entries of files deleted
// otherwise go in a sweep, while the live ones stay shared.
TEST_F(MmapDirectoryTest, CacheKeepsNoEntryForFilesLongGone) {
  put("kept.idx", "kept");
  auto kept = dir->get_file_handle("kept.idx");
  ASSERT_TRUE(kept.has_value());
  for (int i = 0; i < 2000; ++i) {
    const std::string name = fmt::format("gen{}.idx", i);
    put(name, name);
    auto handle = dir->get_file_handle(name);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(text_of((*handle)->read_bytes(0, name.size())->as_slice()), name);
    handle->reset();
    if (i % 2 == 0) {
      ASSERT_TRUE(dir->delete_file(name).has_value());
    } else {
      ASSERT_EQ(::unlink(folder.join(name).c_str()), 0);
    }
  }
  EXPECT_LE(dir->cache_entries_for_test(), 300u);
  EXPECT_EQ(dir->live_maps_for_test(), 1u);
  auto again = dir->get_file_handle("kept.idx");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(static_cast<const SharedBytes*>(again->get())->data(), static_cast<const SharedBytes*>(kept->get())->data());

  put("gen1.idx", "written again");
  auto rewritten = dir->get_file_handle("gen1.idx");
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(text_of((*rewritten)->read_bytes(0, 13)->as_slice()), "written again");
}

// Whether the file at `path` is mapped into this process.
bool is_mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.ends_with(" " + path) || line.ends_with(" " + path + " (deleted)")) return true;
  }
  return false;
}

// Bytes that differ from one offset to the next and from one `seed` to
// another, so that a misplaced or stale read shows.
std::string pattern(size_t len, uint8_t seed) {
  std::string out(len, '\0');
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xFF);
  return out;
}

// Small files are read into memory, middle ones read where used, large ones
// mapped; all behave alike.
struct SizeCase {
  const char* name;
  size_t len;
  bool mapped;
};
constexpr SizeCase kSizeCases[] = {
    {"small", 3000, false},
    {"largest read whole", 32 * 1024, false},
    {"smallest read where used", 32 * 1024 + 1, false},
    {"middle", 300 * 1024, false},
    {"large", 1200 * 1024, true},
};

TEST_F(MmapDirectoryTest, FilesOfEverySizeReadBackWholeAndShareOneCopy) {
  for (const SizeCase& size : kSizeCases) {
    SCOPED_TRACE(size.name);
    const std::string content = pattern(size.len, 7);
    put("seg.pos", content);
    const std::string full_path = dir->root() + "/seg.pos";
    auto first = dir->get_file_handle("seg.pos");
    auto second = dir->get_file_handle("seg.pos");
    ASSERT_TRUE(first.has_value() && second.has_value());
    ASSERT_EQ((*first)->len(), size.len);
    EXPECT_EQ(text_of((*first)->read_bytes(0, size.len)->as_slice()), content);
    // One buffer, open file or map: the tail, which every file has in memory,
    // is not read twice.
    EXPECT_EQ((*first)->read_bytes(size.len - 8, size.len)->data(),
              (*second)->read_bytes(size.len - 8, size.len)->data());
    EXPECT_EQ(is_mapped(full_path), size.mapped);
    EXPECT_EQ(dir->live_maps_for_test(), 1u);

    first->reset();
    second->reset();
    EXPECT_FALSE(is_mapped(full_path));
    EXPECT_EQ(dir->live_maps_for_test(), 0u);
    ASSERT_EQ(::unlink(full_path.c_str()), 0);
  }
}

// A file read where used serves ranges from its tail, from the disk, or
// across both, and checks them like any slice.
TEST_F(MmapDirectoryTest, FileReadWhereUsedServesEveryRange) {
  const size_t len = 100 * 1024;
  const size_t tail_start = len - 4096;
  const std::string content = pattern(len, 3);
  put("seg.store", content);
  auto handle = dir->get_file_handle("seg.store");
  ASSERT_TRUE(handle.has_value());
  struct Range {
    size_t start;
    size_t end;
  };
  for (const Range range : {Range{0, 0}, Range{0, 1}, Range{5000, 60000}, Range{tail_start - 5, tail_start + 5},
                            Range{tail_start, tail_start + 1}, Range{len - 100, len}, Range{len, len},
                            Range{0, len}}) {
    SCOPED_TRACE(fmt::format("{}..{}", range.start, range.end));
    auto bytes = (*handle)->read_bytes(range.start, range.end);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(text_of(bytes->as_slice()), content.substr(range.start, range.end - range.start));
  }
  EXPECT_THROW((void)(*handle)->read_bytes(10, 5), Panic);
  EXPECT_THROW((void)(*handle)->read_bytes(0, len + 1), Panic);
  // Read often, the file is read whole and served from memory: the same bytes.
  for (size_t i = 0; i < 40; ++i) {
    const size_t start = (i * 7919) % (len - 3000);
    EXPECT_EQ(text_of((*handle)->read_bytes(start, start + 2500)->as_slice()), content.substr(start, 2500)) << i;
  }
}

// Past the budget of open files, middle-sized files are read whole; both
// kinds read alike, and a dropped file gives its place back.
TEST_F(MmapDirectoryTest, FilesPastTheOpenFileBudgetAreReadWhole) {
  const uint64_t old_budget = MmapDirectory::set_held_files_budget_for_test(2);
  std::vector<std::shared_ptr<const FileHandle>> handles;
  for (uint8_t i = 0; i < 4; ++i) {
    put(fmt::format("{}.pos", i), pattern(50 * 1024, i));
    auto handle = dir->get_file_handle(fmt::format("{}.pos", i));
    ASSERT_TRUE(handle.has_value());
    handles.push_back(std::move(*handle));
  }
  for (uint8_t i = 0; i < 4; ++i) {
    EXPECT_EQ(text_of(handles[i]->read_bytes(0, 50 * 1024)->as_slice()), pattern(50 * 1024, i));
    EXPECT_EQ(dynamic_cast<const SharedBytes*>(handles[i].get()) != nullptr, i >= 2) << int{i};
  }
  handles[0].reset();
  auto again = dir->get_file_handle("0.pos");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(dynamic_cast<const SharedBytes*>(again->get()), nullptr);
  MmapDirectory::set_held_files_budget_for_test(old_budget);
}

// A file cut short behind a reader's back is an error for the reader, not a
// crash or bytes made up.
TEST_F(MmapDirectoryTest, FileCutShortAfterOpeningGivesAnError) {
  const size_t len = 100 * 1024;
  put("seg.idx", pattern(len, 4));
  auto handle = dir->get_file_handle("seg.idx");
  ASSERT_TRUE(handle.has_value());
  ASSERT_EQ(::truncate((dir->root() + "/seg.idx").c_str(), 1000), 0);
  auto cut = (*handle)->read_bytes(500, 50000);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(text_of((*handle)->read_bytes(len - 10, len)->as_slice()), pattern(len, 4).substr(len - 10));
}

TEST_F(MmapDirectoryTest, ReplacedFileIsReadAfreshWhileOldReadersKeepTheirBytes) {
  // Same name and length: only the identity of the file tells them apart.
  // ext4 gives the deleted file's inode to the new one.
  struct Replacement {
    const char* name;
    bool delete_first;
  };
  for (const SizeCase& size : kSizeCases) {
    for (const Replacement replacement : {Replacement{"deleted and created again", true},
                                          Replacement{"rewritten in place", false}}) {
      SCOPED_TRACE(std::string(size.name) + ", " + replacement.name);
      const std::string old_content = pattern(size.len, 1);
      const std::string new_content = pattern(size.len, 2);
      put("seg.store", old_content);
      const std::string full_path = dir->root() + "/seg.store";
      auto old_handle = dir->get_file_handle("seg.store");
      ASSERT_TRUE(old_handle.has_value());
      if (replacement.delete_first) {
        ASSERT_EQ(::unlink(full_path.c_str()), 0);
      }
      put("seg.store", new_content);

      auto new_handle = dir->get_file_handle("seg.store");
      ASSERT_TRUE(new_handle.has_value());
      EXPECT_EQ(text_of((*new_handle)->read_bytes(0, size.len)->as_slice()), new_content);
      // A map shows a rewrite in place; a deleted file's bytes stay as they were.
      if (replacement.delete_first) {
        EXPECT_EQ(text_of((*old_handle)->read_bytes(0, size.len)->as_slice()), old_content);
      }
      old_handle->reset();
      new_handle->reset();
      ASSERT_EQ(::unlink(full_path.c_str()), 0);
    }
  }
}

TEST_F(MmapDirectoryTest, EmptyFileIsNeverMapped) {
  put("empty", "");
  auto handle = dir->get_file_handle("empty");
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ((*handle)->len(), 0u);
  EXPECT_EQ(dir->cache_entries_for_test(), 0u);
  EXPECT_FALSE(is_mapped(dir->root() + "/empty"));
}

TEST_F(MmapDirectoryTest, AFolderIsNotReadAsAFile) {
  ASSERT_EQ(::mkdir(folder.join("sub").c_str(), 0755), 0);
  EXPECT_EQ(dir->exists("sub"), true);
  auto handle = dir->get_file_handle("sub");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().kind, OpenReadError::Kind::IoError);
  EXPECT_EQ(handle.error().io_error->kind(), IoErrorKind::IsADirectory);
  auto whole = dir->atomic_read("sub");
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind, OpenReadError::Kind::IoError);
  EXPECT_EQ(whole.error().path, "sub");
}

TEST_F(MmapDirectoryTest, AFifoNeitherHangsNorReads) {
  ASSERT_EQ(::mkfifo(folder.join("meta.json").c_str(), 0644), 0);
  auto handle = dir->get_file_handle("meta.json");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().io_error->kind(), IoErrorKind::InvalidInput);
  auto whole = dir->atomic_read("meta.json");
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().io_error->kind(), IoErrorKind::InvalidInput);
  ASSERT_EQ(::mkfifo(folder.join(".quorlin-meta.lock").c_str(), 0644), 0);
  EXPECT_FALSE(dir->acquire_lock(META_LOCK).has_value());
}

TEST_F(MmapDirectoryTest, WrittenBytesReachTheDiskAtTerminate) {
  auto handle = dir->open_write("seg.store");
  ASSERT_TRUE(handle.has_value());
  std::string big(3 * WriteHandle::kBufferLen + 5, 'z');
  ASSERT_TRUE(handle->write_all(bytes_of(big)).has_value());
  ASSERT_TRUE(handle->terminate().has_value());
  std::ifstream in(folder.join("seg.store"));
  std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk, big);
}

// D1, D2.
TEST_F(MmapDirectoryTest, AtomicWriteLeavesNoTemporaryFile) {
  // A leftover of a crashed write does not disturb later writes.
  put(".tmpAAAAAA", "leftover");
  for (const char* content : {"one", "two, longer", ""}) {
    ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of(content)).has_value());
  }
  EXPECT_EQ(names(), (std::set<std::string>{".tmpAAAAAA", "meta.json"}));
  EXPECT_EQ(dir->atomic_read("meta.json")->size(), 0u);
}

// D2.
TEST_F(MmapDirectoryTest, FailedReplacementKeepsTheTargetAndRemovesTheTemporaryFile) {
  // A non-empty folder in the target's place: the rename fails.
  ASSERT_EQ(::mkdir(folder.join("meta.json").c_str(), 0755), 0);
  put("meta.json/inside", "old");
  auto result = dir->atomic_write("meta.json", bytes_of("new"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(names(), (std::set<std::string>{"meta.json"}));
  std::ifstream in(folder.join("meta.json/inside"));
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "old");
}

TEST_F(MmapDirectoryTest, ReadOnlyFolderFailsCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  put("a.idx", "x");
  ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
  auto write = dir->open_write("b.idx");
  auto replace = dir->atomic_write("meta.json", bytes_of("x"));
  auto lock = dir->acquire_lock(INDEX_WRITER_LOCK);
  auto deleted = dir->delete_file("a.idx");
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, OpenWriteError::Kind::IoError);
  EXPECT_EQ(write.error().path, "b.idx");
  ASSERT_FALSE(replace.has_value());
  EXPECT_EQ(replace.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_TRUE(replace.error().message().find(" at path \"" + dir->root() + "/.tmp") != std::string::npos);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockError::Kind::IoError);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind, DeleteError::Kind::IoError);
}

// A lock file that may not be written (another user's, or on a read-only
// file system) still locks: readers of such an index keep working.
TEST_F(MmapDirectoryTest, ALockFileThatCannotBeWrittenStillLocks) {
  const std::string mount_point = folder.join("ro");
  std::filesystem::create_directories(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mounting is not permitted";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  {
    auto writable = MmapDirectory::open(mount_point);
    ASSERT_TRUE(writable.has_value());
    ASSERT_TRUE((*writable)->acquire_lock(META_LOCK).has_value());  // creates the lock file
  }
  ASSERT_EQ(::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  auto read_only = MmapDirectory::open(mount_point);
  ASSERT_TRUE(read_only.has_value());
  auto held = (*read_only)->acquire_lock(Lock{META_LOCK.filepath, false});
  ASSERT_TRUE(held.has_value()) << held.error().debug();
  auto second = (*read_only)->acquire_lock(Lock{META_LOCK.filepath, false});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, LockError::Kind::LockBusy);
  // A lock file that does not exist cannot be made: the refusal is the error.
  auto missing = (*read_only)->acquire_lock(INDEX_WRITER_LOCK);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().debug().find("Read-only file system"), std::string::npos) << missing.error().debug();
}

// Runs `child` in a forked process; its exit code.
int in_child_process(const std::function<int()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit codes of the child that tries the writer lock.
constexpr int kChildGotLock = 0;
constexpr int kChildLockBusy = 1;
constexpr int kChildOtherError = 2;

int try_writer_lock_in_child(const std::string& path) {
  return in_child_process([&] {
    auto opened = MmapDirectory::open(path);
    if (!opened) return kChildOtherError;
    auto lock = (*opened)->acquire_lock(INDEX_WRITER_LOCK);
    if (lock) return kChildGotLock;
    return lock.error().kind == LockError::Kind::LockBusy ? kChildLockBusy : kChildOtherError;
  });
}

// L1, L3, L4.
TEST_F(MmapDirectoryTest, WriterLockExcludesAnotherProcess) {
  EXPECT_EQ(try_writer_lock_in_child(folder.path()), kChildGotLock);
  {
    auto held = dir->acquire_lock(INDEX_WRITER_LOCK);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(try_writer_lock_in_child(folder.path()), kChildLockBusy);
  }
  EXPECT_EQ(try_writer_lock_in_child(folder.path()), kChildGotLock);
  // The lock file stays, empty.
  struct stat info;
  ASSERT_EQ(::stat(folder.join(".quorlin-writer.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(MmapDirectoryTest, WatchStartsOneWatcherThatOutlivesAClone) {
  ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of("{}")).has_value());
  EXPECT_EQ(dir->watcher_state_for_test(), 0);
  auto clone = dir->box_clone();
  std::promise<void> first_called;
  std::promise<void> second_called;
  std::atomic<bool> first_seen{false};
  std::atomic<bool> second_seen{false};
  auto first = dir->watch(WatchCallback([&] {
    if (!first_seen.exchange(true)) first_called.set_value();
  }));
  auto second = clone->watch(WatchCallback([&] {
    if (!second_seen.exchange(true)) second_called.set_value();
  }));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(dir->watcher_state_for_test(), 1);
  clone.reset();
  EXPECT_EQ(dir->watcher_state_for_test(), 1);
  // The first reading may come before the clone subscribed; a change after it reaches both.
  EXPECT_EQ(first_called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of("{\"changed\": 1}")).has_value());
  EXPECT_EQ(second_called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace quorlin
