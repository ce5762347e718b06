// EngineBackend: the narrow view of the full-text engine that setup needs:
// create a new index in a folder, or open the one that is there.
//
// OpenedIndex is the opened index as AppState keeps it; the indexing job and
// the search service reach the engine's own handle through it, and the
// commands ask it the two questions below. Its queries are called under the
// engine lock; implementations are used by one thread at a time.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"

namespace tarnwick {

// What reading the files of an index against their own checksums and
// formats found. Only Damaged may lead to a rebuild: an error of the system
// (descriptors, permissions, memory) says nothing of the bytes.
struct FilesCheck {
  enum class Verdict { Sound, Damaged, Unchecked };
  Verdict verdict = Verdict::Sound;
  // Damaged: the first damage found; Unchecked: the error that stopped the
  // check.
  std::string text;
};

class OpenedIndex {
 public:
  virtual ~OpenedIndex() = default;
  // The schema stored with the index. Lives as long as this object.
  virtual const quorlin::Schema& schema() const = 0;
  // Whether a live document holds `path` as its term of `path_field`
  // (file_path) and at least one value of `root_field` (root): a chunk
  // document, which a search can list. A file whose text is not indexed is
  // held only by a stamp-only document, which has no root value and no
  // search lists. Read in the listing of "meta.json" read now (see
  // listing_being_rebuilt). Error: the engine error's display text.
  // An index that cannot be searched holds nothing.
  virtual std::expected<bool, std::string> holds_listed_file(quorlin::Field path_field, quorlin::Field root_field,
                                                             std::string_view path);
  // Whether the listing of "meta.json" that the last search or lookup read
  // carries the rebuild mark: a rebuild began and no run has completed over
  // it since, so it holds only part of the folders' files.
  virtual bool listing_being_rebuilt() const { return false; }
  // Whether that listing carries a run's mark (kRunMark) while no writer,
  // in any process, holds the index: the run that marked it ended without
  // completing, so the index may lack files of the listed folders or hold
  // those of a removed one. The mark of a run of this process does not
  // count: that run's end was answered here already.
  virtual bool listing_cut_short() const { return false; }
  // Reads "meta.json" now: whether the index on disk carries the rebuild
  // mark, or kRunMark with no writer holding the index. Either way a run
  // must complete over it before it holds the folders' files. Error: the
  // engine error's display text.
  virtual std::expected<bool, std::string> unfinished() { return false; }
  // Notes the listing the last search or lookup read (or, with none, the
  // one "meta.json" holds now) as one found damaged or being rebuilt;
  // listing_is_newer then tells whether a commit has replaced it.
  virtual void note_listing() {}
  // Whether the listing the last search read is another one than the one
  // noted (a commit since): false when none was noted.
  virtual bool listing_is_newer() const { return false; }
  // The distinct terms of `field` that live documents hold, in term order.
  // Error: the engine error's display text.
  virtual std::expected<std::vector<std::string>, std::string> live_terms(quorlin::Field field) const;
  // Reads every file of the segments "meta.json" lists now whole, against
  // the checksum it was written with, and opens a reader over them. Holds
  // the readers' lock while it opens the files, so that another process's
  // garbage collection cannot take one away meanwhile.
  virtual FilesCheck check_files() const;
};

// Why an index could not be opened: `damaged` when its own bytes are wrong
// (a format, a checksum, a file "meta.json" names that is not there), false
// for an error of the system, which a rebuild would not mend.
struct OpenFailure {
  std::string text;
  bool damaged = false;
};

// Why a rebuild did not happen: `busy` when another writer, in this process
// or another, holds the index (nothing was deleted then).
struct RebuildFailure {
  std::string text;
  bool busy = false;
};

// Whether an index whose files check sound may be used as it is, by its
// stored schema.
using SchemaFits = std::function<bool(const quorlin::Schema&)>;

// The payload of "meta.json" that marks a rebuild no run has completed yet:
// written with the new empty index before the old files go, kept by every
// commit of a run over it, and left out of the final commit of a run that
// completes.
inline constexpr std::string_view kRebuildMark = "tarnwick-rebuild";
// The payload of "meta.json" that marks a run under way over an index not
// being rebuilt: kRunMark, a space and the run's own random name (so that
// the process that ran it knows it). Written before the run's first change
// (a command's change of the folder list, or its first commit), kept by its
// commits, a cancelled run's last one included, and left out only of the
// final commit of a run that completes. While the run's writer holds the
// index the mark says nothing more; once none does, the run was cut short.
inline constexpr std::string_view kRunMark = "tarnwick-run";

inline bool is_run_mark(const std::optional<std::string>& payload) {
  return payload && payload->starts_with(std::string(kRunMark) + " ");
}

class EngineBackend {
 public:
  virtual ~EngineBackend() = default;
  // A new, empty index in the existing folder `dir`. Error: the engine
  // error's display text.
  virtual std::expected<std::shared_ptr<OpenedIndex>, std::string> create_in_dir(const std::string& dir,
                                                                                 const quorlin::Schema& schema) = 0;
  // The index in `dir`, each of its segments opened once so that a damaged
  // file is found here rather than by every later search.
  virtual std::expected<std::shared_ptr<OpenedIndex>, OpenFailure> open_in_dir(const std::string& dir) = 0;
  // Whether `dir`, which holds no "meta.json", holds files of an index all
  // the same: the list of its documents is lost, which is damage. A new
  // folder, or one holding only lock files or a list of no index file, holds
  // none. Error: an error of the system while looking.
  virtual std::expected<bool, std::string> holds_index_files(const std::string& dir) = 0;
  // Takes the index's writer lock, then checks the index in `dir` again:
  // one whose files are sound and whose schema `fits` (another process
  // healed it meanwhile) is the result, as it is. Otherwise, holding the
  // readers' lock too, replaces "meta.json" with that of a new empty index
  // carrying kRebuildMark, deletes the other files of the index (segment
  // files, the list of managed files, temporary files of its writes; nothing
  // else in the folder) and opens the new index. While another writer, in
  // any process, holds the lock, nothing is deleted and the error is the
  // writer's busy-lock text (`busy`). Other errors: an error of the system that kept the check from
  // ending (nothing deleted), the operating-system error's text (deletion),
  // the engine's text (creation).
  virtual std::expected<std::shared_ptr<OpenedIndex>, RebuildFailure> rebuild_in_dir(
      const std::string& dir, const quorlin::Schema& schema, const SchemaFits& fits) = 0;
};

}  // namespace tarnwick
