/*
 * Checks a directory wrapper that keeps a persisted list of the files it manages in
 * ".managed.json" on the wrapped storage. The wrapper appends a footer to streamed writes and
 * checks and strips it on read, and it deletes listed files that are no longer living when it
 * collects garbage. The parameterized suite runs each case over an in-memory directory and over a
 * memory-mapped folder, and it reads the raw list through a second, unmanaged view of the same
 * storage. Separate cases check that a damaged list touches no file and that open removes leftover
 * temporary files. Fault cases wrap the in-memory directory in a layer that counts operations or
 * fails a chosen one, then check sync counts, retries and that the list stays complete.
 */
#include "quorlin/directory/managed_directory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorlin/common/shared_bytes.h"
#include "quorlin/directory/footer.h"
#include "quorlin/directory/mmap_directory.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

// Returns a view of the string's own bytes without copying them, so it stays valid only while
// `text`'s storage lives. Callers pass literals or strings that outlive the call that uses the
// view.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Copies the bytes into a string, so a failed EXPECT_EQ prints readable text.
std::string text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A managed file with `body`, footer appended at terminate.
void write_file(const Directory& dir, std::string_view name, std::string_view body) {
  // The ASSERT_* macros in this void helper return only from the helper on failure, not from the
  // calling test, so the test goes on after a failed write.
  auto handle = dir.open_write(name);
  // gtest evaluates the streamed message only on failure, so error() is read only when the handle
  // holds no value.
  ASSERT_TRUE(handle.has_value()) << name << ": " << handle.error().debug();
  ASSERT_TRUE(handle->write_all(bytes_of(body)).has_value());
  // Skipping terminate leaves a file with no footer, and open_read then fails on it as an
  // unexpected end of file, as ReadsStripAndCheckTheFooter shows.
  ASSERT_TRUE(handle->terminate().has_value());
}

// The raw ".managed.json", or "<missing>".
std::string list_on_disk(const Directory& inner) {
  // Reads through the unmanaged directory, so the result is the exact persisted text, including
  // its trailing newline.
  auto bytes = inner.atomic_read(MANAGED_FILEPATH);
  if (!bytes) return "<missing>";
  return text_of(*bytes);
}

std::string read_body(const Directory& dir, std::string_view name) {
  auto slice = dir.open_read(name);
  // An error becomes a bracketed string, so a failed comparison shows the error instead of
  // dereferencing an empty result.
  if (!slice) return fmt::format("<{}>", slice.error().debug());
  return text_of(slice->read_all()->as_slice());
}

// The set is moved into the lambda so it outlives this call, and each call of the provider returns
// a copy of it.
LivingFilesProvider keep(std::set<std::string> living) {
  return [living = std::move(living)] { return living; };
}

// The index folder on one kind of storage: every open() gives a new wrapped
// directory over the same files.
struct Backend {
  const char* name;
  // The "ram" backend clones the one RamDirectory, so every clone sees the same files. The "mmap"
  // backend reopens the same temporary folder.
  std::function<std::unique_ptr<Directory>()> open;
  // The non-dot names in the folder.
  std::function<std::set<std::string>()> files;
};

class ManagedDirectoryTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Any parameter other than "ram" takes the mmap branch.
  void SetUp() override {
    if (std::string_view(GetParam()) == "ram") {
      backend = {"ram", [this] { return ram.box_clone(); },
                 [this] {
                   std::set<std::string> names;
                   for (auto& name : ram.file_names()) {
                     // Dot-prefixed names are dropped so that lock files and the list itself stay
                     // out of the set, and comparisons then see only the index's own files.
                     if (!name.starts_with('.')) names.insert(name);
                   }
                   return names;
                 }};
    } else {
      backend = {"mmap",
                 [this]() -> std::unique_ptr<Directory> {
                   auto opened = MmapDirectory::open(folder.path());
                   // QUORLIN_ASSERT is used here because gtest's ASSERT_* macros cannot appear in
                   // a lambda that returns a value.
                   QUORLIN_ASSERT(opened.has_value());
                   return std::move(*opened);
                 },
                 [this] {
                   std::set<std::string> names;
                   for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
                     std::string name = entry.path().filename().string();
                     if (!name.starts_with('.')) names.insert(name);
                   }
                   return names;
                 }};
    }
    // A separate unmanaged view over the same storage. Tests use it to read the raw list and to
    // plant files that the managed view never registered.
    inner = backend.open();
    auto opened = ManagedDirectory::open(backend.open());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The managed directory is kept in an optional so it can be filled from the open result once
    // the assertion has passed.
    dir.emplace(std::move(*opened));
  }

  // Builds a fresh managed directory over a newly opened inner directory, the way another process
  // opening the folder would, so it reads the list from storage.
  Result<ManagedDirectory> reopen() const { return ManagedDirectory::open(backend.open()); }

  // Members are destroyed in reverse order of declaration, so `ram` and `folder` outlive
  // `backend`, `inner` and `dir`, which use them.
  RamDirectory ram;
  TempFolder folder;
  Backend backend;
  std::unique_ptr<Directory> inner;  // the same folder, unmanaged
  std::optional<ManagedDirectory> dir;
};

// The name generator makes the case names end in "/ram" or "/mmap".
INSTANTIATE_TEST_SUITE_P(Storage, ManagedDirectoryTest, ::testing::Values("ram", "mmap"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(ManagedDirectoryTest, ListsEveryManagedFileBeforeItExists) {
  EXPECT_TRUE(dir->list_managed_files().empty());
  EXPECT_EQ(list_on_disk(*inner), "<missing>");  // opening writes nothing

  // M1: the list names the file as soon as open_write returns, before any byte.
  auto handle = dir->open_write("b.idx");
  ASSERT_TRUE(handle.has_value());
  // The list is stored as a JSON array with a trailing newline, and it already names "b.idx"
  // before terminate.
  EXPECT_EQ(list_on_disk(*inner), "[\"b.idx\"]\n");
  ASSERT_TRUE(handle->terminate().has_value());

  write_file(*dir, "a.pos", "positions");
  ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of("{}")).has_value());
  write_file(*dir, "b.idx.extra", "");
  // The names come out in byte order, not creation order: "b.idx" was created first. Whole-file
  // writes are listed as well.
  const std::string expected = "[\"a.pos\",\"b.idx\",\"b.idx.extra\",\"meta.json\"]\n";
  EXPECT_EQ(list_on_disk(*inner), expected);
  EXPECT_EQ(dir->list_managed_files(), (std::vector<std::string>{"a.pos", "b.idx", "b.idx.extra", "meta.json"}));

  // Another process opening the folder reads the same list.
  auto again = reopen();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->list_managed_files(), dir->list_managed_files());
}

TEST_P(ManagedDirectoryTest, DotNamesAreNeverManaged) {
  ASSERT_TRUE(dir->atomic_write(".tmp-scratch", bytes_of("x")).has_value());
  write_file(*dir, ".hidden", "x");
  auto lock = dir->acquire_lock(META_LOCK);
  ASSERT_TRUE(lock.has_value());
  // Registering a dot name succeeds but changes nothing, so no list has been written yet.
  EXPECT_TRUE(dir->register_managed_file(".quorlin-writer.lock").has_value());
  EXPECT_EQ(list_on_disk(*inner), "<missing>");
  EXPECT_TRUE(dir->list_managed_files().empty());

  // `is_managed` judges a name alone: a leading dot excludes it.
  EXPECT_FALSE(is_managed(".managed.json"));
  EXPECT_TRUE(is_managed("meta.json"));
  EXPECT_TRUE(is_managed(".\xFF"));  // not UTF-8: managed, so a registration refuses it
  // The refusal reports InvalidData, the same kind the open_write cases give for non-UTF-8 names.
  EXPECT_EQ(dir->register_managed_file(".\xFF").error().kind(), IoErrorKind::InvalidData);
}

TEST_P(ManagedDirectoryTest, RefusesBadNamesBeforeListingThem) {
  struct Case {
    std::string name;
    IoErrorKind kind;
  };
  // Names that leave the folder or are not a plain file name give InvalidInput. Bytes that are not
  // valid UTF-8 give InvalidData.
  const std::vector<Case> cases = {
      {"../x", IoErrorKind::InvalidInput}, {"/etc/passwd", IoErrorKind::InvalidInput},
      {"a/b", IoErrorKind::InvalidInput},  {"", IoErrorKind::InvalidInput},
      {"..", IoErrorKind::InvalidInput},   {"bad\xFF.idx", IoErrorKind::InvalidData},
  };
  for (const Case& c : cases) {
    auto handle = dir->open_write(c.name);
    ASSERT_FALSE(handle.has_value()) << c.name;
    // open_write wraps the I/O error in an OpenWriteError that carries the refused path.
    // atomic_write returns the I/O error directly.
    EXPECT_EQ(handle.error().kind, OpenWriteError::Kind::IoError);
    EXPECT_EQ(handle.error().path, c.name);
    EXPECT_EQ(handle.error().io_error->kind(), c.kind) << c.name;
    auto written = dir->atomic_write(c.name, bytes_of("x"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), c.kind);
  }
  EXPECT_EQ(dir->register_managed_file("bad\xFF.idx").error().to_string(), "path contains invalid UTF-8 characters");
  // No refused name reached the list on disk.
  EXPECT_EQ(list_on_disk(*inner), "<missing>");
  // A refused name leaves nothing behind that would block later files.
  write_file(*dir, "good.idx", "x");
  EXPECT_EQ(list_on_disk(*inner), "[\"good.idx\"]\n");
}

TEST_P(ManagedDirectoryTest, ReadsStripAndCheckTheFooter) {
  write_file(*dir, "a.store", "hello");
  EXPECT_EQ(read_body(*dir, "a.store"), "hello");
  auto handle = dir->get_file_handle("a.store");
  ASSERT_TRUE(handle.has_value());
  // The length excludes the footer: 5 is the body "hello" alone.
  EXPECT_EQ((*handle)->len(), 5u);
  // On the disk the body is followed by the footer.
  const std::string raw = read_body(*inner, "a.store");
  // The check is strictly greater, so the footer here is longer than its fixed-length part.
  ASSERT_GT(raw.size(), 5u + kFooterFixedLen);
  EXPECT_EQ(raw.substr(0, 5), "hello");
  // The file's last four bytes must match this exact sequence.
  EXPECT_EQ(raw.substr(raw.size() - 4), std::string("\x39\x05\x00\x00", 4));

  // Whole-file writes carry no footer.
  ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of("{\"a\":1}\n")).has_value());
  EXPECT_EQ(text_of(*dir->atomic_read("meta.json")), "{\"a\":1}\n");
  // The unmanaged read returns the same text, so atomic writes carry no footer on disk.
  EXPECT_EQ(text_of(*inner->atomic_read("meta.json")), "{\"a\":1}\n");

  // Files written without the footer, or with one of an unreadable format.
  auto put_raw = [&](std::string_view name, const std::vector<uint8_t>& bytes) {
    auto raw_handle = inner->open_write(name);
    ASSERT_TRUE(raw_handle.has_value());
    ASSERT_TRUE(raw_handle->write_all(bytes).has_value());
    ASSERT_TRUE(raw_handle->terminate().has_value());
  };
  put_raw("plain.idx", {'a', 'b', 'c'});
  put_raw("empty.idx", {});
  // A footer built for another version. Two body bytes are put in front so the file is more than
  // the trailer alone.
  std::vector<uint8_t> old = Footer{Version{0, 10, 0, 3}, 0}.trailer_bytes();
  old.insert(old.begin(), {'x', 'y'});
  put_raw("old.idx", old);

  // Neither file holds a readable footer. Opening fails as an unexpected end of file, and
  // get_file_handle refuses the file as well.
  for (std::string_view name : {"plain.idx", "empty.idx"}) {
    auto read = dir->open_read(name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().kind, OpenReadError::Kind::IoError);
    EXPECT_EQ(read.error().path, name);
    EXPECT_EQ(read.error().io_error->kind(), IoErrorKind::UnexpectedEof);
    EXPECT_FALSE(dir->get_file_handle(name).has_value());
  }
  auto old_read = dir->open_read("old.idx");
  ASSERT_FALSE(old_read.has_value());
  // A well-formed footer of another version gives IncompatibleIndex, not an I/O error.
  EXPECT_EQ(old_read.error().kind, OpenReadError::Kind::IncompatibleIndex);
  EXPECT_EQ(dir->open_read("missing.idx").error().kind, OpenReadError::Kind::FileDoesNotExist);
}

TEST_P(ManagedDirectoryTest, CollectionDeletesOnlyUnreferencedFiles) {
  // Each body is the file's own name, so a later read can confirm that the right file survived.
  for (const char* name : {"s1.idx", "s1.pos", "s2.idx", "s2.pos", "orphan.term"}) write_file(*dir, name, name);
  ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of("{}")).has_value());
  // Listed but never created (a crash between listing and creating).
  ASSERT_TRUE(dir->register_managed_file("s3.store").has_value());
  // Not managed: never considered.
  ASSERT_TRUE(inner->atomic_write("stray.txt", bytes_of("x")).has_value());
  auto writer_lock = dir->acquire_lock(INDEX_WRITER_LOCK);
  ASSERT_TRUE(writer_lock.has_value());

  // Only s1.* is living. Everything else that is listed goes, including "s3.store", which never
  // existed. "meta.json" survives even though the provider omits it. The deleted names come back
  // sorted.
  auto report = collect_unused_files(*dir, [] { return std::vector<std::string>{"s1.idx", "s1.pos"}; });
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->deleted, (std::vector<std::string>{"orphan.term", "s2.idx", "s2.pos", "s3.store"}));
  EXPECT_TRUE(report->failed.empty());
  // "stray.txt" survives because it was never listed.
  EXPECT_EQ(backend.files(), (std::set<std::string>{"meta.json", "s1.idx", "s1.pos", "stray.txt"}));
  EXPECT_EQ(list_on_disk(*inner), "[\"meta.json\",\"s1.idx\",\"s1.pos\"]\n");
  // The writer lock file is a dot file, so collection never considers it.
  EXPECT_TRUE(*inner->exists(".quorlin-writer.lock"));
  EXPECT_TRUE(*inner->exists(MANAGED_FILEPATH));
  EXPECT_EQ(read_body(*dir, "s1.pos"), "s1.pos");

  // Nothing left to delete: the list stays as it is.
  auto second = collect_unused_files(*dir, [] { return std::vector<std::string>{"s1.idx", "s1.pos"}; });
  ASSERT_TRUE(second.has_value());
  // An equal default result means both the deleted and the failed lists are empty.
  EXPECT_EQ(*second, GarbageCollectionResult{});

  // Without "meta.json" in the living set, garbage_collect itself would
  // take it: collect_unused_files is what keeps it.
  auto all = dir->garbage_collect(keep({}));
  ASSERT_TRUE(all.has_value());
  // Everything listed goes, in sorted order, and the persisted list becomes an empty array.
  EXPECT_EQ(all->deleted, (std::vector<std::string>{"meta.json", "s1.idx", "s1.pos"}));
  EXPECT_EQ(list_on_disk(*inner), "[]\n");
}

// The segment updater's view: the living files are those of every segment
// record still held anywhere (the writer, a searcher), plus "meta.json".
TEST_P(ManagedDirectoryTest, SegmentsHeldBySearchersSurviveACommitThatReplacedThem) {
  using Segment = std::vector<std::string>;
  // Holds weak pointers only, so a segment's files count as living only while some shared owner
  // remains.
  std::vector<std::weak_ptr<const Segment>> inventory;
  auto track = [&](Segment files) {
    auto segment = std::make_shared<const Segment>(std::move(files));
    inventory.push_back(segment);
    return segment;
  };
  // Locks each weak pointer and skips the expired ones. The result is recomputed on each call, so
  // it reflects who holds a segment at collection time.
  auto living_segment_files = [&] {
    std::vector<std::string> files;
    for (const auto& entry : inventory) {
      if (auto segment = entry.lock()) files.insert(files.end(), segment->begin(), segment->end());
    }
    return files;
  };

  auto old_segment = track({"s1.idx", "s1.pos"});
  for (const auto& name : *old_segment) write_file(*dir, name, name);
  ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of("{\"segments\":[1]}")).has_value());
  // The searcher shares ownership of the s1 record.
  std::shared_ptr<const Segment> searcher = old_segment;

  // A commit replaces s1 by s2; the writer lets go of s1, the searcher not.
  auto new_segment = track({"s2.idx", "s2.pos"});
  for (const auto& name : *new_segment) write_file(*dir, name, name);
  ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of("{\"segments\":[2]}")).has_value());
  // The writer drops s1, but the searcher's pointer keeps s1's files living.
  old_segment.reset();
  auto kept = collect_unused_files(*dir, living_segment_files);
  ASSERT_TRUE(kept.has_value());
  // Nothing is deleted, not even s1.*, because the searcher still holds s1.
  EXPECT_TRUE(kept->deleted.empty());
  EXPECT_EQ(read_body(*dir, "s1.pos"), "s1.pos");

  // With the last owner gone, the weak pointer expires and s1's files become unused.
  searcher.reset();
  auto collected = collect_unused_files(*dir, living_segment_files);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->deleted, (std::vector<std::string>{"s1.idx", "s1.pos"}));
  EXPECT_EQ(backend.files(), (std::set<std::string>{"meta.json", "s2.idx", "s2.pos"}));
}

TEST_P(ManagedDirectoryTest, DeletedFilesStayListedUntilCollected) {
  write_file(*dir, "a.idx", "a");
  // delete_file removes the file from storage but leaves its name listed.
  ASSERT_TRUE(dir->delete_file("a.idx").has_value());
  EXPECT_EQ(dir->list_managed_files(), std::vector<std::string>{"a.idx"});
  auto report = dir->garbage_collect(keep({}));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->deleted, std::vector<std::string>{"a.idx"});  // missing counts as deleted
  EXPECT_EQ(list_on_disk(*inner), "[]\n");
}

TEST_P(ManagedDirectoryTest, ReaderKeepsTheBytesOfACollectedFile) {
  write_file(*dir, "old.store", "still readable");
  // The slice is opened before collection.
  auto held = dir->open_read("old.store");
  ASSERT_TRUE(held.has_value());
  auto report = dir->garbage_collect(keep({}));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->deleted, std::vector<std::string>{"old.store"});
  EXPECT_FALSE(*inner->exists("old.store"));
  // The slice still returns the bytes after the file has left storage.
  EXPECT_EQ(text_of(held->read_all()->as_slice()), "still readable");
}

TEST_P(ManagedDirectoryTest, ClonesShareOneList) {
  // Both a boxed clone and a plain copy share the original's list, so files written through either
  // appear in the original's list and in one rewrite on disk.
  std::unique_ptr<Directory> clone = dir->box_clone();
  ManagedDirectory copy = *dir;
  write_file(*clone, "c.idx", "c");
  write_file(copy, "d.idx", "d");
  EXPECT_EQ(dir->list_managed_files(), (std::vector<std::string>{"c.idx", "d.idx"}));
  EXPECT_EQ(list_on_disk(*inner), "[\"c.idx\",\"d.idx\"]\n");
  EXPECT_EQ(read_body(*dir, "c.idx"), "c");
}

// Two processes take turns writing one index, each with the list it read
// when it opened the folder: M8 keeps every name either of them listed.
TEST_P(ManagedDirectoryTest, AWriterMergesWhatAnotherProcessListedMeanwhile) {
  // `other` is opened before any write, so its in-memory list is empty.
  auto other = reopen();
  ASSERT_TRUE(other.has_value()) << other.error();
  write_file(*dir, "a.idx", "a");
  write_file(*other, "b.idx", "b");  // its list did not know "a.idx"
  // Rewriting from its own memory, `other` replaced the list on disk and dropped "a.idx".
  EXPECT_EQ(list_on_disk(*inner), "[\"b.idx\"]\n");
  // Folds the names in the list on disk into `dir`'s memory, so it gains "b.idx". The next
  // rewrite, triggered by "c.idx", persists the union.
  dir->merge_listed_on_disk();
  write_file(*dir, "c.idx", "c");
  EXPECT_EQ(list_on_disk(*inner), "[\"a.idx\",\"b.idx\",\"c.idx\"]\n");
  EXPECT_EQ(dir->list_managed_files(), (std::vector<std::string>{"a.idx", "b.idx", "c.idx"}));

  // A damaged list on disk adds nothing and is replaced by the next rewrite.
  ASSERT_TRUE(inner->atomic_write(".managed.json", bytes_of("[\"x")).has_value());
  // Merging an unparseable list returns nothing to check and leaves memory unchanged.
  dir->merge_listed_on_disk();
  write_file(*dir, "d.idx", "d");
  EXPECT_EQ(list_on_disk(*inner), "[\"a.idx\",\"b.idx\",\"c.idx\",\"d.idx\"]\n");
}

TEST_P(ManagedDirectoryTest, CollectionWaitsForTheMetaLockAndBlocksRegistration) {
  write_file(*dir, "old.idx", "x");
  // A reader holds the meta lock, so the collection must wait for it.
  auto reader_lock = dir->acquire_lock(META_LOCK);
  ASSERT_TRUE(reader_lock.has_value());

  std::atomic<bool> chose{false};
  std::future<void> late_registration;
  // The collection runs on another thread, because it blocks until the meta lock is free.
  auto collection = std::async(std::launch::async, [&] {
    // The provider runs while the collection is choosing, and `chose` records that it started.
    return dir->garbage_collect([&] {
      chose = true;
      // M6: a file registered now waits until the choice is made.
      late_registration = std::async(std::launch::async, [&] { write_file(*dir, "new.idx", "n"); });
      // The registration must still be blocked after 50 ms, because it waits until the choice
      // ends.
      EXPECT_EQ(late_registration.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
      return std::set<std::string>{};
    });
  });
  // The collection does not choose while a reader holds the meta lock.
  EXPECT_EQ(collection.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(chose);
  // Releasing the lock lets the collection take it and choose.
  reader_lock->release();

  auto report = collection.get();
  // Waits for the blocked writer. Its file was registered after the choice, so it survives.
  late_registration.get();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->deleted, std::vector<std::string>{"old.idx"});
  EXPECT_EQ(read_body(*dir, "new.idx"), "n");
  // The final list holds only the late file. "old.idx" was deleted and dropped from the list.
  EXPECT_EQ(list_on_disk(*inner), "[\"new.idx\"]\n");
}

TEST_P(ManagedDirectoryTest, DamagedListsOpenAsCorruptionAndDeleteNothing) {
  write_file(*dir, "a.idx", "a");
  struct Case {
    std::string list;
    std::string comment;
  };
  // The shared message for the three list entries that are not a plain file name.
  const std::string bad_name = "only a plain file name inside the index folder is allowed";
  // Each case pairs a list with the parser's message, including line and column. For example,
  // `["a.idx"` is 8 characters long, so the end of input is reported at column 8.
  const std::vector<Case> cases = {
      {"[\"a.idx\"", "Error(\"EOF while parsing a list\", line: 1, column: 8)"},
      {"{}", "Error(\"invalid type: map, expected a sequence\", line: 1, column: 2)"},
      {"[1]", "Error(\"invalid type: integer `1`, expected a string\", line: 1, column: 2)"},
      {"[\"a.idx\"]x", "Error(\"trailing characters\", line: 1, column: 10)"},
      {"[\"../x\"]", "Error(\"invalid file name \\\"../x\\\": " + bad_name + "\", line: 1, column: 7)"},
      {"[\"/etc/passwd\"]", "Error(\"invalid file name \\\"/etc/passwd\\\": " + bad_name + "\", line: 1, column: 14)"},
      {"[\"a/b\"]", "Error(\"invalid file name \\\"a/b\\\": " + bad_name + "\", line: 1, column: 6)"},
  };
  for (const Case& c : cases) {
    // The damaged list is planted through the unmanaged view before each reopen.
    ASSERT_TRUE(inner->atomic_write(MANAGED_FILEPATH, bytes_of(c.list)).has_value());
    auto opened = reopen();
    ASSERT_FALSE(opened.has_value()) << c.list;
    ASSERT_EQ(opened.error().kind(), EngineError::Kind::DataCorrupted);
    EXPECT_EQ(opened.error().data_corruption()->filepath, std::optional<std::string>(".managed.json"));
    // The open wraps the parser's message in a DataCorrupted error that names ".managed.json" and
    // ends with ". ".
    EXPECT_EQ(opened.error().data_corruption()->comment, "Managed file cannot be deserialized: " + c.comment + ". ")
        << c.list;
  }
  // "a.idx" is still there, so a list that fails to parse leads to no deletion.
  EXPECT_EQ(backend.files(), std::set<std::string>{"a.idx"});

  // Repeats and surrounding whitespace are fine.
  ASSERT_TRUE(inner->atomic_write(MANAGED_FILEPATH, bytes_of(" \t[\"a.idx\", \"a.idx\"]\r\n")).has_value());
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->list_managed_files(), std::vector<std::string>{"a.idx"});
}

TEST_P(ManagedDirectoryTest, DebugTextShowsTheWrappedDirectoryAndTheList) {
  write_file(*dir, "b.idx", "");
  write_file(*dir, "a.idx", "");
  // The names are sorted ("a" before "b", although "b" was written first), and the wrapped
  // directory's own debug text is embedded.
  EXPECT_EQ(dir->debug(), "ManagedDirectory { directory: " + inner->debug() +
                              ", meta_informations: MetaInformation { managed_paths: {\"a.idx\", \"b.idx\"} } }");
}

// A damaged list on the disk names files outside the index folder; nothing
// outside may be touched, nothing inside either.
TEST(ManagedDirectoryOnDisk, DamagedListNeverReachesOutsideTheFolder) {
  // Sets up "victim" outside the index folder, "a/b" in a subfolder, and "seg.idx" as a legitimate
  // file.
  TempFolder root;
  const std::string index = root.join("index");
  ASSERT_EQ(::mkdir(index.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((index + "/a").c_str(), 0755), 0);
  std::ofstream(root.join("victim")) << "keep me";
  std::ofstream(index + "/a/b") << "keep me";
  std::ofstream(index + "/seg.idx") << "keep me";

  // Each list holds at least one name that is not a plain file name. The first list mixes a valid
  // name with one that leaves the folder.
  for (const std::string& list : std::vector<std::string>{"[\"seg.idx\",\"../victim\"]\n", "[\"" + root.join("victim") + "\"]\n", "[\"a/b\"]\n",
                           "[\"a\",\"..\"]\n"}) {
    auto inner = MmapDirectory::open(index);
    ASSERT_TRUE(inner.has_value());
    ASSERT_TRUE((*inner)->atomic_write(MANAGED_FILEPATH, bytes_of(list)).has_value());
    auto opened = ManagedDirectory::open(std::move(*inner));
    // Any single bad entry fails the whole open.
    ASSERT_FALSE(opened.has_value()) << list;
    EXPECT_EQ(opened.error().kind(), EngineError::Kind::DataCorrupted);
  }
  EXPECT_TRUE(std::filesystem::exists(root.join("victim")));
  EXPECT_TRUE(std::filesystem::exists(index + "/a/b"));
  // Even "seg.idx", which was validly listed, survives, because the open fails before acting on
  // the list.
  EXPECT_TRUE(std::filesystem::exists(index + "/seg.idx"));
}

// A killed atomic write leaves its temporary file; the next open deletes
// such files, and only them: the index's own files, names that merely look
// alike and the user's files stay. A living writer keeps its files (M7).
TEST(ManagedDirectoryOnDisk, OpenCollectsTemporaryFilesOfKilledWrites) {
  TempFolder folder;
  // The names the test expects to be removed are ".tmp" followed by exactly six ASCII letters or
  // digits. Each kept name differs in one way: too short, too long, a hyphen, a prefix before the
  // dot, no dot, an uppercase prefix, or bytes outside ASCII letters and digits.
  const std::vector<std::string> leftovers = {".tmpAbC123", ".tmp000000", ".tmpzzzzzz"};
  const std::vector<std::string> kept = {".tmp",        ".tmpABCDEFG", ".tmpAB-123", ".tmpABC12",   "x.tmpABC123",
                                         "tmpABC1234", ".TMPabc123",  "notes.txt",  ".tmp\xC3\xA9" "bcd"};
  const auto write_all = [&](const std::vector<std::string>& names) {
    for (const std::string& name : names) std::ofstream(folder.join(name)) << "bytes";
  };
  const auto present = [&](const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
      if (std::filesystem::exists(folder.join(name))) found.push_back(name);
    }
    return found;
  };
  // Each call opens a fresh folder view, so each open runs the cleanup again.
  const auto open_managed = [&folder] {
    auto inner = MmapDirectory::open(folder.path());
    QUORLIN_ASSERT(inner.has_value());
    return ManagedDirectory::open(std::move(*inner));
  };
  {
    ManagedDirectory first = open_managed().value();
    ASSERT_TRUE(first.atomic_write("meta.json", bytes_of("{\"segments\": []}\n")).has_value());
    WriteHandle segment = first.open_write("seg.idx").value();
    ASSERT_TRUE(segment.write_all(bytes_of("postings")).has_value());
    ASSERT_TRUE(segment.terminate().has_value());
  }
  // A directory whose name matches the pattern. It must survive, because only files are removed.
  ASSERT_TRUE(std::filesystem::create_directory(folder.join(".tmpFOLDER")));
  write_all(leftovers);
  write_all(kept);

  // A writer holds the lock: one of these may be its write in flight.
  {
    auto inner = MmapDirectory::open(folder.path());
    ASSERT_TRUE(inner.has_value());
    // The lock is held through an unmanaged view. While it is held, the open succeeds but removes
    // nothing.
    auto writer_lock = (*inner)->acquire_lock(INDEX_WRITER_LOCK);
    ASSERT_TRUE(writer_lock.has_value());
    ASSERT_TRUE(open_managed().has_value());
    EXPECT_EQ(present(leftovers), leftovers);
  }

  // The lock was released when the block ended, so this open removes the leftovers.
  auto reopened = open_managed();
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(present(leftovers), std::vector<std::string>{});
  EXPECT_EQ(present(kept), kept);
  EXPECT_TRUE(std::filesystem::is_directory(folder.join(".tmpFOLDER")));
  const auto meta = reopened->atomic_read("meta.json");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(std::string(meta->begin(), meta->end()), "{\"segments\": []}\n");
  const auto segment = reopened->open_read("seg.idx");
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->read_all()->to_vec(), (std::vector<uint8_t>{'p', 'o', 's', 't', 'i', 'n', 'g', 's'}));
  // The temporary files were never listed, so the list holds only the index's own two files.
  EXPECT_EQ(reopened->list_managed_files(), (std::vector<std::string>{"meta.json", "seg.idx"}));
}

// ---- faults ----

struct FaultyFixture {
  RamDirectory ram;
  // `ram` is declared first, so it exists before `faulty` wraps it. Tests read `f.ram` directly to
  // inspect storage without the counting layer.
  FaultyDirectory faulty = FaultyDirectory::over(ram);
  ManagedDirectory open() const {
    auto opened = ManagedDirectory::open(faulty.box_clone());
    QUORLIN_ASSERT(opened.has_value());
    return std::move(*opened);
  }
};

TEST(ManagedDirectoryFaults, FirstListingSyncsTheFolderOnce) {
  FaultyFixture f;
  ManagedDirectory dir = f.open();
  // Counts are taken relative to this point, so syncs made during open are excluded.
  const uint64_t before = f.faulty.count(FaultOp::Sync);
  ASSERT_TRUE(dir.register_managed_file("a.idx").has_value());
  // The atomic write's two flushes, then the folder.
  EXPECT_EQ(f.faulty.count(FaultOp::Sync) - before, 3u);
  ASSERT_TRUE(dir.register_managed_file("b.idx").has_value());
  // The second registration adds only 2: the folder is synced only after the first listing.
  EXPECT_EQ(f.faulty.count(FaultOp::Sync) - before, 5u);
  const uint64_t renames = f.faulty.count(FaultOp::Rename);
  ASSERT_TRUE(dir.register_managed_file("b.idx").has_value());  // already listed: a lookup only
  auto report = dir.garbage_collect(keep({"a.idx", "b.idx"}));  // deletes nothing: no rewrite
  ASSERT_TRUE(report.has_value());
  // The list is rewritten through a rename, so an unchanged rename count shows that neither call
  // rewrote it.
  EXPECT_EQ(f.faulty.count(FaultOp::Rename), renames);
}

TEST(ManagedDirectoryFaults, UnreadableListFailsTheOpen) {
  FaultyFixture f;
  ASSERT_TRUE(f.ram.atomic_write(MANAGED_FILEPATH, bytes_of("[]\n")).has_value());
  // The first read is the one that loads the list during open.
  f.faulty.fail_nth(FaultOp::Read, 1);
  auto opened = ManagedDirectory::open(f.faulty.box_clone());
  ASSERT_FALSE(opened.has_value());
  // A failed read surfaces as an OpenReadError wrapping an I/O error, kept apart from the
  // DataCorrupted error of a list that does not parse.
  ASSERT_EQ(opened.error().kind(), EngineError::Kind::OpenReadError);
  EXPECT_EQ(opened.error().open_read_error()->kind, OpenReadError::Kind::IoError);
}

TEST(ManagedDirectoryFaults, FailedListingCreatesNoFileAndARetryRewritesTheList) {
  FaultyFixture f;
  ManagedDirectory dir = f.open();
  // Fails the next rename, which is the one that would install the updated list.
  f.faulty.fail_nth(FaultOp::Rename, f.faulty.count(FaultOp::Rename) + 1);
  auto handle = dir.open_write("a.idx");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().kind, OpenWriteError::Kind::IoError);
  EXPECT_EQ(handle.error().path, "a.idx");
  // The file is never created, because listing comes before creation.
  EXPECT_FALSE(*f.ram.exists("a.idx"));
  EXPECT_EQ(list_on_disk(f.ram), "<missing>");
  // The name is kept in memory; the retry must list it before creating it.
  write_file(dir, "a.idx", "a");
  EXPECT_EQ(list_on_disk(f.ram), "[\"a.idx\"]\n");
}

TEST(ManagedDirectoryFaults, RefusedDeletionStaysListedAndIsRetried) {
  FaultyFixture f;
  ManagedDirectory dir = f.open();
  for (const char* name : {"a.idx", "b.idx", "c.idx"}) write_file(dir, name, name);
  // Deletions run in name order, so the second one counted from here is "b.idx".
  f.faulty.fail_nth(FaultOp::Delete, f.faulty.count(FaultOp::Delete) + 2);  // b.idx
  auto report = dir.garbage_collect(keep({}));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->deleted, (std::vector<std::string>{"a.idx", "c.idx"}));
  EXPECT_EQ(report->failed, std::vector<std::string>{"b.idx"});
  // The rewritten list keeps only the name whose deletion failed.
  EXPECT_EQ(list_on_disk(f.ram), "[\"b.idx\"]\n");

  auto again = dir.garbage_collect(keep({}));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->deleted, std::vector<std::string>{"b.idx"});
  // Only the list and the meta lock file remain.
  EXPECT_EQ(f.ram.file_names(), (std::vector<std::string>{".managed.json", ".quorlin-meta.lock"}));
}

TEST(ManagedDirectoryFaults, LockAndRewriteFailuresOfACollection) {
  FaultyFixture f;
  ManagedDirectory dir = f.open();
  write_file(dir, "a.idx", "a");
  write_file(dir, "b.idx", "b");

  // The next lock attempt fails, so the collection stops before it chooses anything.
  f.faulty.fail_nth(FaultOp::Lock, f.faulty.count(FaultOp::Lock) + 1);
  auto locked = dir.garbage_collect(keep({}));
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().kind(), EngineError::Kind::LockFailed);
  EXPECT_EQ(locked.error().lock_error()->kind, LockError::Kind::IoError);
  EXPECT_EQ(f.ram.file_names().size(), 3u);  // nothing deleted

  // The folder sync after deleting fails: the files are gone, the list on
  // disk still names them, and the next rewrite drops them.
  f.faulty.fail_nth(FaultOp::Sync, f.faulty.count(FaultOp::Sync) + 1);
  auto synced = dir.garbage_collect(keep({"b.idx"}));
  ASSERT_FALSE(synced.has_value());
  // The failed sync surfaces as an Io error even though the deletions already happened.
  EXPECT_EQ(synced.error().kind(), EngineError::Kind::Io);
  EXPECT_FALSE(*f.ram.exists("a.idx"));
  EXPECT_EQ(list_on_disk(f.ram), "[\"a.idx\",\"b.idx\"]\n");
  // The in-memory list already dropped "a.idx".
  EXPECT_EQ(dir.list_managed_files(), std::vector<std::string>{"b.idx"});
  // Unlike in FirstListingSyncsTheFolderOnce, registering an already listed name rewrites the list
  // here, because the list on disk still differs from memory.
  ASSERT_TRUE(dir.register_managed_file("b.idx").has_value());
  EXPECT_EQ(list_on_disk(f.ram), "[\"b.idx\"]\n");
}

// Every operation of a register + write + collect + write sequence fails in
// turn (as an error, and as a power cut). Afterwards the folder must reopen,
// every managed file in it must be listed (M1), and a collection must be
// able to clean it up.
TEST(ManagedDirectoryFaults, EveryFailurePointLeavesAConsistentList) {
  // The sequence stops at its first failure, as a process would that gives up.
  auto sequence = [](const ManagedDirectory& dir) {
    auto write = [&](std::string_view name) -> bool {
      auto handle = dir.open_write(name);
      // The results convert to bool and short-circuit, so a failed open or write skips the
      // remaining steps.
      return handle && handle->write_all(bytes_of(name)) && handle->terminate();
    };
    if (!write("s1.idx") || !write("s1.pos")) return;
    if (!dir.atomic_write("meta.json", bytes_of("{\"v\":1}"))) return;
    if (!write("s2.idx") || !write("s2.pos")) return;
    if (!dir.atomic_write("meta.json", bytes_of("{\"v\":2}"))) return;
    if (!collect_unused_files(dir, [] { return std::vector<std::string>{"s2.idx", "s2.pos"}; })) return;
    (void)write("s3.idx");
  };

  for (FaultEffect effect : {FaultEffect::IoError, FaultEffect::PowerLoss}) {
    // `n` moves the failure one operation later on each run. The loop ends after the first run in
    // which the chosen operation is never reached, so every operation of the sequence has failed
    // once.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "effect " << static_cast<int>(effect) << ", operation " << n);
      FaultyFixture f;
      ManagedDirectory dir = f.open();
      // The target is counted from the total after open, so the failure lands inside the sequence.
      const uint64_t target = f.faulty.total_count() + n;
      f.faulty.fail_nth_any(target, effect);
      sequence(dir);
      const bool fired = f.faulty.total_count() >= target;

      // Reopens over the raw in-memory storage, bypassing the faulty layer, the way a restart
      // would.
      auto reopened = ManagedDirectory::open(f.ram.box_clone());
      ASSERT_TRUE(reopened.has_value()) << reopened.error();
      const std::vector<std::string> listed = reopened->list_managed_files();
      // Every non-dot file left in storage must appear in the reopened list.
      for (const std::string& name : f.ram.file_names()) {
        if (name.starts_with('.')) continue;
        EXPECT_TRUE(std::find(listed.begin(), listed.end(), name) != listed.end()) << name << " is not listed";
      }
      // An empty living set: collect_unused_files still keeps "meta.json", so only that file and
      // dot files may remain.
      auto report = collect_unused_files(*reopened, [] { return std::vector<std::string>{}; });
      ASSERT_TRUE(report.has_value()) << report.error();
      for (const std::string& name : f.ram.file_names()) {
        EXPECT_TRUE(name == "meta.json" || name.starts_with('.')) << name << " survived the collection";
      }
      // No fault fired on this run, so the sequence completed and every failure point has been
      // tried for this effect.
      if (!fired) break;
    }
  }
}

}  // namespace
}  // namespace quorlin
