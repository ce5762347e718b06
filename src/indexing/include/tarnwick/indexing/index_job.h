// The indexing job: one run over every registered folder, on a thread of
// its own, for add_folder, remove_folder and reindex_folders.
//
// A run notes WorkGeneration, emits "work-started", takes work_lock and the
// engine lock, creates the writer (whose lock keeps other processes' runs
// out), and only then makes its command's folder change in the registry
// file, reads the folder list from it, resolves the roots and counts their
// supported files. When another process holds the registry's lock file, the
// run lets go of its locks and writer, waits for it (a cancel ends the wait,
// changing nothing) and starts again. A run that fails after the change
// reverses it while it still holds the writer (after its other locks when
// the lock file is busy then), so that a failed add_folder or remove_folder
// leaves the list as it was; once the final commit is made, the change
// stands, even when the registry cannot be saved at the end.
//
// It reads the stored file stamps, deletes the documents of vanished files
// (those of a folder taken off the list only with the final commit, so that
// a failed remove_folder leaves them all), then walks the folders: an
// unchanged file (same fingerprint as stored) is passed over, a new or
// changed one is extracted and written as chunk documents (or a stamp-only
// document when it has no text to index). It commits in batches, emits
// "index-progress", stops at the next file once WorkGeneration moved, and
// ends with a final commit, the registry saved with the run's folder texts
// (applied to the list as the file holds it then), needs_reindex cleared and
// "index-complete". A run that fails while reading or writing the index has
// the index's files checked, which marks it for a rebuild when they are
// damaged.
//
// From before its command's change of the list (a commit of nothing else),
// or else from its first commit, to its final commit, the run's commits mark
// the index in "meta.json"; the final commit of a run that completes clears
// the mark, that of a cancelled one keeps it, and a failed run takes it back
// only when it wrote nothing else and its command's change is not in effect.
// A mark that no writer holds is a run cut short: the next start finds it
// and asks for a re-index, which completes the add or the remove.
//
// A panic inside a run is caught before its locks are released, so they are
// not poisoned and the next run can repair what this one left.
// Thread-safe: runs follow one another at work_lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tarnwick/core/app_handle.h"
#include "tarnwick/core/folder_change.h"
#include "tarnwick/core/index_summary.h"
#include "tarnwick/indexing/index_access.h"

namespace tarnwick {

// The failure text of a run stopped by a panic.
inline constexpr std::string_view kIndexingStoppedText =
    "Indexing stopped because a document could not be read. Re-index to continue.";
// The starts of the standard-error lines that name each file counted as
// skipped, one per reason; the path text and a line feed follow.
// A file whose text cannot be read.
inline constexpr std::string_view kUnreadableFileLine = "[tarnwick] skipped unreadable file ";
// A file above the size limit, never opened, or one whose contents or text
// would cost more than the extraction bound (a workbook whose sheets with
// text are all beyond it).
inline constexpr std::string_view kTooLargeFileLine = "[tarnwick] skipped file too large ";
// A file read whole whose text is empty or white space (a scanned PDF).
inline constexpr std::string_view kFileWithoutTextLine = "[tarnwick] skipped file without text ";
// A file the system could not read at that moment (memory, descriptors,
// permissions): its old documents stay and the next run reads it again.
inline constexpr std::string_view kFileNotReadNowLine = "[tarnwick] skipped file not read now ";

// Runs the job on a new "tarnwick-index" thread (16 MiB stack) and waits for
// it; `change` is the command's folder change (none for a re-index).
// Result: the run's summary, or its error text; the text of the system
// error when the thread cannot be created; kIndexingStoppedText when the
// thread stopped on a panic. Call it from the blocking pool.
std::expected<IndexSummary, std::string> run_index_job(App app, FolderChange change = {});

// The same over the index access that `access` makes (tests use a model).
std::expected<IndexSummary, std::string> run_index_job_with(App app, IndexAccessFactory access,
                                                            FolderChange change = {});

// One run on the calling thread. Precondition: setup registered AppState.
std::expected<IndexSummary, std::string> indexing_job(App app, const IndexAccessFactory& access,
                                                      const FolderChange& change = {});

}  // namespace tarnwick
