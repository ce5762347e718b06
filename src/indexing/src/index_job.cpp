#include "tarnwick/indexing/index_job.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorlin/common/thread.h"
#include "quorlin/common/utf8.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/folder_registry.h"
#include "tarnwick/core/path_text.h"
#include "tarnwick/indexing/chunk_documents.h"
#include "tarnwick/indexing/extract_text.h"
#include "tarnwick/indexing/file_stamp.h"
#include "tarnwick/indexing/folder_walk.h"
#include "tarnwick/indexing/index_progress.h"
#include "tarnwick/indexing/supported_files.h"

namespace tarnwick {
namespace {

constexpr size_t kIndexThreadStack = 16 * 1024 * 1024;
// Files above this size are never read; their stamp keeps them from being
// looked at again while unchanged. Extraction holds their text and what
// they inflate to the same bound.
constexpr uint64_t kMaxExtractedFileSize = kMaxExtractedSize;
// A walk commits after more than this many written files or bytes of chunk
// text, bounding the work a failure loses.
constexpr uint64_t kCommitAfterFiles = 15;
constexpr uint64_t kCommitAfterBytes = 0x3FFFFF;
// Past this much file or text, what a file took is given back once it is
// written (more than kCommitAfterBytes, so its commit has come first).
constexpr uint64_t kLargeFileBytes = uint64_t{8} << 20;
constexpr uint64_t kProgressEvery = 25;
constexpr uint64_t kRemovalCommitBatch = 16;
// How the walk reports a cancellation to the end of the run; never shown.
constexpr std::string_view kCancelledMarker = "__cancelled__";

using JobResult = std::expected<IndexSummary, std::string>;
using Status = std::expected<void, std::string>;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Runs `body` and turns a panic (or any exception) into kIndexingStoppedText.
// Called inside the scope of each lock guard, so the guard is released
// normally, not during unwinding, and the lock is not poisoned.
template <class Body>
auto catching_panics(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return failure(kIndexingStoppedText);
  }
}

// The registered folders resolved for one run.
struct Roots {
  std::vector<std::string> available;    // canonical paths, registry order, each once
  std::vector<std::string> unavailable;  // as registered
  std::vector<std::string> texts;        // lossy texts of the kept roots: the summary's folders
  // The root text each registered entry resolved to (a dropped duplicate
  // resolves to the text of the root it duplicates).
  std::vector<std::pair<std::string, std::string>> resolved;
};

Roots resolve_roots(const std::vector<std::string>& registered) {
  Roots roots;
  for (const std::string& folder : registered) {
    std::optional<std::string> canonical;
    if (is_existing_directory(folder)) canonical = canonical_path(folder);
    std::string text = lossy_utf8(canonical ? *canonical : folder);
    roots.resolved.emplace_back(folder, text);
    if (std::find(roots.texts.begin(), roots.texts.end(), text) != roots.texts.end()) continue;
    roots.texts.push_back(std::move(text));
    if (canonical) {
      roots.available.push_back(std::move(*canonical));
    } else {
      roots.unavailable.push_back(folder);
    }
  }
  return roots;
}

// Whether the walk of `root` handles `path`: its deepest root does, so a file
// under nested roots is seen once.
bool walked_from(const std::string& path, const std::string& root, const Roots& roots) {
  std::optional<std::string> owner = owning_root(path, roots.available);
  return !owner || lossy_utf8(*owner) == lossy_utf8(root);
}

// Calls `visit` for every supported regular file that the walk of its
// owning root handles, roots in order, until it returns false.
void for_each_owned_file(const Roots& roots, const std::function<bool(const std::string&)>& visit) {
  for (const std::string& root : roots.available) {
    bool go_on = true;
    walk_regular_files(root, [&](const std::string& path) {
      if (!is_supported_file(path) || !walked_from(path, root, roots)) return true;
      go_on = visit(path);
      return go_on;
    });
    if (!go_on) return;
  }
}

uint64_t count_files(const Roots& roots) {
  uint64_t total = 0;
  for_each_owned_file(roots, [&](const std::string&) {
    ++total;
    return true;
  });
  return total;
}

// The folder list to save at the end: the run's root texts, with the
// registrations and removals that commands made while the run worked kept,
// so that a folder added meanwhile is not dropped (its own run follows).
std::vector<std::string> folders_to_save(const Roots& roots, const std::vector<std::string>& read,
                                         const std::vector<std::string>& now) {
  auto holds = [](const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  std::vector<std::string> out = roots.texts;
  for (const auto& [entry, text] : roots.resolved) {
    if (holds(now, entry)) continue;
    bool still_registered = std::any_of(roots.resolved.begin(), roots.resolved.end(), [&](const auto& other) {
      return other.second == text && holds(now, other.first);
    });
    if (!still_registered) std::erase(out, text);
  }
  for (const std::string& entry : now) {
    if (!holds(read, entry) && !holds(out, entry)) out.push_back(entry);
  }
  return out;
}

// Names a file counted as skipped on standard error; `reason` is one of
// the line starts of index_job.h, and `detail` what the reader said, if any.
void report_skipped(std::string_view reason, std::string_view path_text, std::string_view detail = {}) {
  std::string line(reason);
  line += path_text;
  if (!detail.empty()) {
    line += " (";
    line += detail;
    line += ')';
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

quorlin::Field field_of(const IndexFields& fields, IndexField field) {
  switch (field) {
    case IndexField::FileName: return fields.file_name;
    case IndexField::FilePath: return fields.file_path;
    case IndexField::Body: return fields.body;
    case IndexField::Root: return fields.root;
    case IndexField::HasQuote: return fields.has_quote;
    case IndexField::FileStamp: return fields.file_stamp;
  }
  quorlin::panic("unknown index field");
}

quorlin::Document build_document(const IndexFields& fields, const std::vector<FieldText>& values) {
  quorlin::Document document;
  document.reserve(values.size());
  for (const FieldText& value : values) document.add_text(field_of(fields, value.field), value.text);
  return document;
}

// Adds one chunk document per chunk of `text`. Result: the sum of the
// chunks' byte lengths. Error: that of the first failed addition (the
// chunks before it stay in the writer).
std::expected<uint64_t, std::string> write_chunk_documents(IndexAccess& access, const IndexFields& fields,
                                                           const std::string& path,
                                                           const std::vector<std::string>& folders,
                                                           std::string_view text, std::string_view fingerprint) {
  uint64_t written = 0;
  const std::vector<ChunkRange> ranges = chunk_ranges(text);
  for (ChunkRange range : ranges) {
    std::string_view chunk = text.substr(range.begin, range.end - range.begin);
    auto added = access.add_document(
        build_document(fields, chunk_document_values(path, folders, chunk, fingerprint, ranges.size())));
    if (!added) return std::unexpected(std::move(added).error());
    written += chunk.size();
  }
  return written;
}

Status write_stamp_document(IndexAccess& access, const IndexFields& fields, const std::string& path,
                            std::string_view fingerprint) {
  std::vector<FieldText> values = stamp_document_values(path, fingerprint);
  if (values.empty()) return {};
  return access.add_document(build_document(fields, values));
}

// One run's state once it holds both locks.
class Run {
 public:
  Run(App app, AppState& state, uint64_t start_generation, const Roots& roots, uint64_t total, IndexAccess& access)
      : app_(std::move(app)),
        state_(state),
        start_generation_(start_generation),
        roots_(roots),
        total_(total),
        access_(access) {}

  bool cancelled() const { return state_.work_generation->load() != start_generation_; }

  // Reads the stamps stored by live documents: path text -> fingerprint.
  // A path stored with two fingerprints is left out (extracted again).
  Status read_stamps() {
    std::unordered_set<std::string> conflicting;
    return access_.visit_terms(state_.fields.file_stamp, [&](const SegmentTerm& term) -> std::expected<bool, std::string> {
      std::string_view value = term.value();
      if (!quorlin::is_valid_utf8(value)) return true;
      size_t nul = value.find('\0');
      if (nul == std::string_view::npos || nul == 0) return true;
      std::string path(value.substr(0, nul));
      if (conflicting.contains(path)) return true;
      auto live = term.has_live_holder();
      if (!live) return std::unexpected(std::move(live).error());
      if (!*live) return true;
      std::string fingerprint(value.substr(nul + 1));
      auto [at, inserted] = stamps_.try_emplace(path, fingerprint);
      if (!inserted && at->second != fingerprint) {
        stamps_.erase(at);
        conflicting.insert(std::move(path));
      }
      return true;
    });
  }

  // Deletes the documents of paths that no longer belong to an indexed file,
  // or notes them for the final commit (removal_of). Sets `cancelled_` when
  // the run was cancelled meanwhile.
  Status remove_vanished() {
    std::unordered_set<std::string> deleted;
    uint64_t pending = 0;
    bool stopped = false;
    auto commit_pending = [&]() -> Status {
      if (pending == 0) return {};
      pending = 0;
      return access_.commit();
    };
    auto visited = access_.visit_terms(state_.fields.file_path, [&](const SegmentTerm& term) -> std::expected<bool, std::string> {
      if (cancelled()) {
        stopped = true;
        return false;
      }
      std::string_view path = term.value();
      if (path.empty() || !quorlin::is_valid_utf8(path)) return true;
      const Removal removal = removal_of(std::string(path));
      if (removal == Removal::Keep || deleted.contains(std::string(path))) return true;
      auto live = term.has_live_holder();
      if (!live) return std::unexpected(std::move(live).error());
      if (!*live) return true;
      deleted.emplace(path);
      ++removed_;
      if (removal == Removal::WithFinalCommit) {
        removed_at_final_commit_.emplace_back(path);
        return true;
      }
      access_.delete_term(quorlin::Term::from_field_text(state_.fields.file_path, path));
      if (++pending == kRemovalCommitBatch) {
        if (auto committed = commit_pending(); !committed) return std::unexpected(std::move(committed).error());
      }
      return true;
    });
    if (!visited) return visited;
    cancelled_ = stopped;
    return commit_pending();
  }

  // Handles every owned supported file. Error: a write or commit failure, or
  // kCancelledMarker.
  Status walk() {
    Status stop;
    for_each_owned_file(roots_, [&](const std::string& path) {
      if (cancelled()) {
        stop = failure(kCancelledMarker);
        return false;
      }
      stop = handle_file(path);
      return stop.has_value();
    });
    return stop;
  }

  // Queues the deletions noted for the final commit; called right before it.
  void queue_final_deletions() {
    for (const std::string& path : removed_at_final_commit_)
      access_.delete_term(quorlin::Term::from_field_text(state_.fields.file_path, path));
    removed_at_final_commit_.clear();
  }

  IndexSummary summary() const {
    return {indexed_, removed_, skipped_, unchanged_, total_, cancelled_, roots_.texts};
  }
  bool cancelled_in_removal() const { return cancelled_; }
  void mark_cancelled() { cancelled_ = true; }

 private:
  enum class Removal { Keep, Now, WithFinalCommit };

  // Whether the documents of `path` go, and when. Those of a file gone from
  // a listed folder go at once, with the removal pass's batches. Those that
  // no listed folder holds (their folder was removed from the list) go only
  // with the final commit: a run that fails before it has its command's
  // change of the list taken back, and the folder must then still have all
  // its documents, in reach or not. The walk writes no path outside the
  // listed folders, so none of its documents can be among them.
  Removal removal_of(const std::string& path) {
    for (const std::string& root : roots_.unavailable) {
      if (root_contains(root, path)) return Removal::Keep;  // perhaps only out of reach for now
    }
    for (const std::string& root : roots_.available) {
      if (!root_contains(root, path)) continue;
      if (is_hidden_entry(path)) return Removal::Now;
      // A file or a folder below the root replaced by a link is gone: the
      // walk, which does not follow links, would never write it again, and
      // its old text would stay searchable under a path that now leads
      // elsewhere. A link in the file's own place is no regular file below.
      if (folder_link_below_root(root, path)) return Removal::Now;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) return Removal::Now;
      return S_ISREG(info.st_mode) && is_supported_file(path) ? Removal::Keep : Removal::Now;
    }
    return Removal::WithFinalCommit;
  }

  // Whether a folder on the way down from `root` to the file `path` is a
  // link; `root` and the folders above it are not looked at. Each folder is
  // looked at once per run: looking at every component of every path cost
  // 823,172 lstat calls for an unchanged re-index of 205,683 files.
  bool folder_link_below_root(std::string_view root, std::string_view path) {
    const size_t root_depth = path_components(root).size();
    const std::vector<std::string_view> parts = path_components(path);
    std::string folder;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!folder.empty() && folder.back() != '/') folder += '/';
      folder += parts[i];
      if (i < root_depth) continue;
      auto [known, inserted] = folder_is_link_.try_emplace(folder, false);
      if (inserted) {
        struct stat info {};
        known->second = ::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
      }
      if (known->second) return true;
    }
    return false;
  }
  // Folder text -> whether it is a symbolic link, as first looked at in
  // this run.
  std::unordered_map<std::string, bool> folder_is_link_;

  Status handle_file(const std::string& path) {
    const std::string path_text = lossy_utf8(path);
    ++processed_;
    if (!quorlin::is_valid_utf8(path)) {
      // Its lossy text names no file, so whatever were stored under it would
      // be deleted by the next run and written again by the one after.
      report_skipped(kUnreadableFileLine, path_text);
      ++skipped_;
    } else if (auto handled = index_file(path); !handled) {
      return handled;
    }
    if (processed_ % kProgressEvery == 0 || processed_ == total_) {
      IndexProgress progress{indexed_, skipped_, unchanged_, total_, path_text};
      (void)app_->emit("index-progress", index_progress_json(progress));
    }
    return {};
  }

  Status index_file(const std::string& path) {
    std::vector<std::string> folders = folders_containing(path, roots_.available);
    std::sort(folders.begin(), folders.end());
    const std::string fingerprint = file_fingerprint(path, folders);
    if (!fingerprint.empty()) {
      auto stored = stamps_.find(path);
      if (stored != stamps_.end() && stored->second == fingerprint) {
        ++unchanged_;
        return {};
      }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > kMaxExtractedFileSize) {
      report_skipped(kTooLargeFileLine, lossy_utf8(path));
      return skip_file(path, fingerprint);
    }
    ExtractOutcome outcome = extract_text(path, {&pdf_reader_, [this] { return cancelled(); }});
    // A cancel stops the file being read (a PDF); it is neither written nor counted.
    if (outcome.kind == ExtractOutcome::Kind::NotRead && cancelled()) return failure(kCancelledMarker);
    // Reading a large document may take a few hundred megabytes, freed by
    // now but kept by the allocator for this thread; the writer's threads,
    // which take the text next, cannot reuse them, so the run would hold the
    // peak of reading and of writing at once. Trimming walks the whole heap,
    // so an ordinary small document, which frees little, is not worth it.
    constexpr uint64_t kTrimAfterBytes = uint64_t{1} << 20;
    if (outcome.kind != ExtractOutcome::Kind::Text || outcome.text.size() >= kTrimAfterBytes ||
        static_cast<uint64_t>(info.st_size) >= kTrimAfterBytes) {
      ::malloc_trim(0);
    }
    // Reading this much raised glibc's trim threshold up to 64 MiB (each
    // outgrown buffer raises it), so what the file takes in this thread's
    // heap, its chunk bodies too, freed into the heap's top as the writer
    // takes them, would stay there (48 to 60 MiB after a 64 MiB page):
    // malloc_trim gives back no top but the main heap's. A fixed threshold
    // (for the rest of the process: it ends the raising) gives a top back as
    // it is freed.
    const bool large_text = outcome.kind == ExtractOutcome::Kind::Text && outcome.text.size() >= kLargeFileBytes;
    if (large_text || static_cast<uint64_t>(info.st_size) >= kLargeFileBytes) {
      ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeFileBytes));
    }
    if (outcome.kind == ExtractOutcome::Kind::NotRead) {
      // Not the file's fault (memory, descriptors, permissions): without a
      // new stamp the next run tries it again, and until then its old
      // documents stay.
      report_skipped(kFileNotReadNowLine, lossy_utf8(path), outcome.reason);
      ++skipped_;
    } else if (outcome.kind == ExtractOutcome::Kind::Unreadable || outcome.kind == ExtractOutcome::Kind::TooLarge) {
      const bool too_large = outcome.kind == ExtractOutcome::Kind::TooLarge;
      report_skipped(too_large ? kTooLargeFileLine : kUnreadableFileLine, lossy_utf8(path), outcome.reason);
      if (auto written = skip_file(path, fingerprint); !written) return written;
    } else if (outcome.kind == ExtractOutcome::Kind::Text) {
      // A view: a document's text may be as large as the extraction bound.
      std::optional<std::string_view> text = unicode_white_space_trimmed(outcome.text);
      if (!text || text->empty()) {
        report_skipped(kFileWithoutTextLine, lossy_utf8(path));
        if (auto written = skip_file(path, fingerprint); !written) return written;
      } else {
        delete_documents(path);
        auto written = guarded_chunk_write(path, folders, *text, fingerprint);
        if (!written) return std::unexpected(std::move(written).error());
        bytes_since_commit_ += *written;
        ++indexed_;
        ++files_since_commit_;
      }
    }
    if (files_since_commit_ > kCommitAfterFiles || bytes_since_commit_ > kCommitAfterBytes) {
      if (auto committed = access_.commit(); !committed) return committed;
      files_since_commit_ = 0;
      bytes_since_commit_ = 0;
    }
    if (large_text) {
      // The writer's buffers went with the commit: the text goes too, and
      // the free pages of every heap go back, so that the next file (a PDF
      // whose reader meets its memory limit) does not stand beside them.
      std::string().swap(outcome.text);
      ::malloc_trim(0);
    }
    return {};
  }

  Status skip_file(const std::string& path, std::string_view fingerprint) {
    delete_documents(path);
    if (auto written = write_stamp_document(access_, state_.fields, path, fingerprint); !written) return written;
    ++skipped_;
    ++files_since_commit_;
    return {};
  }

  // A failed or panicked write stops the walk; the writer is then dropped
  // uncommitted, so the file's first chunks never reach the index.
  std::expected<uint64_t, std::string> guarded_chunk_write(const std::string& path,
                                                          const std::vector<std::string>& folders,
                                                          std::string_view text, std::string_view fingerprint) {
    try {
      return write_chunk_documents(access_, state_.fields, path, folders, text, fingerprint);
    } catch (...) {
      return std::unexpected("Could not index " + lossy_utf8(path) + ". Indexing stopped.");
    }
  }

  void delete_documents(const std::string& path) {
    access_.delete_term(quorlin::Term::from_field_text(state_.fields.file_path, lossy_utf8(path)));
  }

  App app_;
  AppState& state_;
  const uint64_t start_generation_;
  const Roots& roots_;
  const uint64_t total_;
  IndexAccess& access_;
  // The run's PDF reader process, killed when the run ends.
  PdfTextProcess pdf_reader_;
  std::unordered_map<std::string, std::string> stamps_;
  // Paths whose documents go with the final commit (removal_of).
  std::vector<std::string> removed_at_final_commit_;
  uint64_t processed_ = 0;
  uint64_t indexed_ = 0;
  uint64_t removed_ = 0;
  uint64_t skipped_ = 0;
  uint64_t unchanged_ = 0;
  uint64_t files_since_commit_ = 0;
  uint64_t bytes_since_commit_ = 0;
  bool cancelled_ = false;
};

// The answer of a failed run whose command's change could not be taken back.
std::string not_taken_back_text(std::string_view failure, std::string_view reason, const FolderChange& change) {
  std::string text(failure);
  text += "; the folder list could not be put back as it was (";
  text += reason;
  text += "), so ";
  text += change.not_taken_back.empty() ? std::string_view("it keeps the change") : change.not_taken_back;
  return text;
}

// The run over the folder list `registered`, once the writer exists: the
// roots and the count pass, the stored stamps, the removal pass, the walk
// and the final commit. Result: the summary, before the registry is saved;
// the writer still exists in every case, uncommitted since the last commit
// on failure.
JobResult run_over_folders(const App& app, AppState& state, IndexAccess& access, uint64_t start_generation,
                           const std::vector<std::string>& registered, Roots& roots, bool& index_failed) {
  roots = resolve_roots(registered);
  const uint64_t total = count_files(roots);
  index_failed = true;
  Run run(app, state, start_generation, roots, total, access);
  if (auto read = run.read_stamps(); !read) return std::unexpected(std::move(read).error());
  if (auto removed = run.remove_vanished(); !removed) return std::unexpected(std::move(removed).error());
  if (!run.cancelled_in_removal()) {
    if (auto walked = run.walk(); !walked) {
      if (walked.error() != kCancelledMarker) return std::unexpected(std::move(walked).error());
      run.mark_cancelled();
    }
  }
  run.queue_final_deletions();
  if (auto committed = access.final_commit(!run.summary().cancelled); !committed) {
    return std::unexpected(std::move(committed).error());
  }
  index_failed = false;
  return run.summary();
}

// What one attempt at a run leaves for the steps after its locks.
struct Attempt {
  std::vector<std::string> registered;  // the folder list the run read
  Roots roots;
  // Whether a failure came from reading or writing the index (not from a
  // busy writer lock or the folder list).
  bool index_failed = false;
  // The folder list's lock file was another process's when the command's
  // change was to be made: nothing was changed.
  bool list_busy = false;
  // The run's access to the index, with its writer while a failed run's
  // change waits to be taken back (`to_take_back`) after its locks, the
  // list's lock file being another process's when it failed.
  std::unique_ptr<IndexAccess> access;
  std::optional<AppliedFolderChange> to_take_back;
};

// After a failed run whose command's change is not in effect: the mark goes
// when it is all the run wrote, so that the command leaves the index as it
// found it and no start takes it for a run cut short. A mark left (the
// commit failed too) costs only the re-index it asks for.
void leave_index_as_found(IndexAccess& access) { (void)access.take_back_mark(); }

// Takes back a failed run's change under the folder list's lock file, which
// `registry_lock` holds or failed to take, and then the index's mark through
// `access`. Result: the run's failure text, saying so when the change could
// not be taken back (the mark then stays).
std::string take_back(AppState& state, IndexAccess& access,
                      std::expected<quorlin::DirectoryLock, std::string> registry_lock, AppliedFolderChange applied,
                      const FolderChange& change, std::string failure) {
  auto undone = registry_lock ? take_back_folder_change(state, std::move(applied), change, *registry_lock)
                              : std::unexpected(std::move(registry_lock).error());
  if (!undone) return not_taken_back_text(failure, undone.error(), change);
  leave_index_as_found(access);
  return failure;
}

// Everything done under the engine lock: the writer, the command's folder
// change and the folder list, and the run over it.
JobResult run_with_engine(const App& app, AppState& state, OpenedIndex& index, uint64_t start_generation,
                          const FolderChange& change, const IndexAccessFactory& make_access, Attempt& attempt) {
  auto made = make_access(index);
  if (!made) return std::unexpected(std::move(made).error());
  attempt.access = std::move(*made);
  IndexAccess& access = *attempt.access;
  // First the writer lock, which keeps every other process's run out of the
  // index: a command refused by it has changed nothing, the list read next
  // is the one this run brings the index in line with, and no run reads an
  // older list and saves it after a newer one.
  if (auto created = access.create_writer(); !created) {
    // Creating the writer reads "meta.json": only a busy lock says nothing of the index.
    attempt.index_failed = !access.writer_lock_busy();
    return std::unexpected(std::move(created).error());
  }
  std::optional<AppliedFolderChange> applied;
  if (change) {
    // Not waited for here: a search in this window would wait behind
    // another process. The caller waits with no lock held, then tries again.
    auto registry_lock = try_lock_folder_registry(state.folders_file);
    if (!registry_lock) return std::unexpected(std::move(registry_lock).error());
    if (!*registry_lock) {
      attempt.list_busy = true;
      access.drop_writer();
      return failure("the folder list is busy");
    }
    // The index is marked before the list changes: a kill from here on, even
    // before the run's first commit (a remove deletes only with its last),
    // leaves a mark the next start finds.
    attempt.index_failed = true;
    if (auto marked = access.commit(); !marked) return std::unexpected(std::move(marked).error());
    attempt.index_failed = false;
    auto made_change = apply_folder_change(state, change, **registry_lock);
    if (!made_change) {
      leave_index_as_found(access);
      return std::unexpected(std::move(made_change).error());
    }
    attempt.registered = made_change->saved();
    applied.emplace(std::move(*made_change));
  } else {
    auto folders = read_folders(state);
    if (!folders) return std::unexpected(std::move(folders).error());
    attempt.registered = std::move(*folders);
  }
  JobResult result;
  try {
    result = run_over_folders(app, state, access, start_generation, attempt.registered, attempt.roots,
                              attempt.index_failed);
  } catch (...) {
    attempt.index_failed = false;  // a broken invariant says nothing of the index's files
    result = failure(kIndexingStoppedText);
  }
  if (result) {
    // The final commit was made: the command's change has taken effect and
    // stays, whatever the writer's threads do now.
    if (auto waited = catching_panics([&] { return access.wait_merging_threads(); }); !waited) {
      std::fprintf(stderr,
                   "[tarnwick] the index writer's threads failed after the run's last commit, which stands: %s\n",
                   waited.error().c_str());
    }
    return result;
  }
  // A failed command changes nothing: its change goes while the writer is
  // still held, so that no other run changes the list meanwhile, and is
  // reversed on the list as it is now, so a change another process made
  // meanwhile stays.
  if (applied) {
    auto registry_lock = try_lock_folder_registry(state.folders_file);
    if (registry_lock && !*registry_lock) {
      attempt.to_take_back.emplace(std::move(*applied));  // after the locks, the writer kept
      return result;
    }
    std::expected<quorlin::DirectoryLock, std::string> held =
        registry_lock ? std::expected<quorlin::DirectoryLock, std::string>(std::move(**registry_lock))
                      : std::unexpected(std::move(registry_lock).error());
    result =
        failure(take_back(state, access, std::move(held), std::move(*applied), change, std::move(result).error()));
  } else {
    leave_index_as_found(access);
  }
  // No commit of what is queued: a worker that died (a full disk, no
  // descriptor left) took the files' new documents with it, while their
  // deletions stay queued, so a commit now would leave those files with no
  // text at all. Dropped uncommitted, each file written since the last commit
  // keeps its old text and stamp, and the next run does it again.
  access.drop_writer();
  return result;
}

// Everything done under work_lock: the engine's share, and the check of the
// index's files when reading or writing it failed.
JobResult run_with_work_lock(const App& app, AppState& state, uint64_t start_generation, const FolderChange& change,
                             const IndexAccessFactory& make_access, Attempt& attempt) {
  auto engine = state.engine.lock();
  if (!engine) return failure(kPoisonedLockText);
  return catching_panics([&]() -> JobResult {
    std::shared_ptr<OpenedIndex> index = **engine;
    if (!index) return failure(kIndexNotOpenText);
    JobResult result = run_with_engine(app, state, *index, start_generation, change, make_access, attempt);
    if (!attempt.to_take_back) attempt.access.reset();
    if (!result && attempt.index_failed) check_index_after_failure(state, *index);
    return result;
  });
}

// The answer of a command cancelled while its run waited for another
// process's change of the folder list: nothing was changed or indexed.
JobResult cancelled_before_its_change(AppState& state) {
  IndexSummary summary;
  summary.cancelled = true;
  auto folders = read_folders(state);
  if (!folders) return std::unexpected(std::move(folders).error());
  summary.folders = std::move(*folders);
  return summary;
}

}  // namespace

JobResult indexing_job(App app, const IndexAccessFactory& make_access, const FolderChange& change) {
  std::shared_ptr<AppState> state = app_state(*app);
  const uint64_t start_generation = state->work_generation->load();
  (void)emit_work_started(*app);
  std::optional<Attempt> attempt;
  JobResult result;
  for (;;) {
    attempt.emplace();
    {
      auto work = state->work_lock.lock();
      if (!work) return failure(kPoisonedLockText);
      result = catching_panics(
          [&] { return run_with_work_lock(app, *state, start_generation, change, make_access, *attempt); });
    }
    if (!attempt->list_busy) break;
    // Another process is changing the list: waited for with no lock held,
    // so that searches go on, and until a cancel, which leaves everything
    // as it was.
    auto free = wait_until_folder_registry_free(
        state->folders_file, [&] { return state->work_generation->load() != start_generation; });
    if (!free) return std::unexpected(std::move(free).error());
    if (!*free) return cancelled_before_its_change(*state);
  }
  if (attempt->to_take_back) {
    // Not cancellable: a failed command must not leave its change.
    result = failure(take_back(*state, *attempt->access, lock_folder_registry(state->folders_file),
                               std::move(*attempt->to_take_back), change, std::move(result).error()));
    attempt->access->drop_writer();
    attempt->access.reset();
  }
  if (!result) return result;
  // One step under the registry's lock file: a command's change made meanwhile is
  // either seen here or made after this save.
  auto saved = update_folders(*state, [&](std::vector<std::string>& now) {
    now = folders_to_save(attempt->roots, attempt->registered, now);
  });
  if (saved) {
    result->folders = std::move(*saved);
  } else {
    // The run and its command's change stand (the list holds the change
    // since the run began): only the folders' texts in the run's form are
    // not saved, which the next run does.
    std::fprintf(stderr, "[tarnwick] the folder list could not be saved after the run, which stands: %s\n",
                 saved.error().c_str());
    if (auto now = read_folders(*state)) result->folders = std::move(*now);
  }
  auto flag = state->needs_reindex.lock();
  if (!flag) return failure(kPoisonedLockText);
  **flag = false;
  (void)app->emit("index-complete", index_summary_json(*result));
  return result;
}

std::expected<IndexSummary, std::string> run_index_job_with(App app, IndexAccessFactory access, FolderChange change) {
  auto thread = quorlin::spawn_thread(
      "tarnwick-index", kIndexThreadStack,
      [app = std::move(app), access = std::move(access), change = std::move(change)]() mutable {
        return indexing_job(std::move(app), access, change);
      });
  if (!thread) return std::unexpected(thread.error().to_string());
  auto joined = thread->join();
  if (!joined) return failure(kIndexingStoppedText);
  return std::move(*joined);
}

std::expected<IndexSummary, std::string> run_index_job(App app, FolderChange change) {
  return run_index_job_with(std::move(app), open_engine_index_access, std::move(change));
}

}  // namespace tarnwick
