// EngineIndex and IndexBackend: the engine's own index handle behind
// setup's narrow backend interface. The indexing job and the search service
// take the handle from AppState's engine lock with engine_index().
//
// Used once by setup on the main thread; an EngineIndex is shared behind the
// engine lock afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorlin/index/index.h"
#include "quorlin/reader/index_reader.h"
#include "tarnwick/core/engine_backend.h"

namespace tarnwick {

class EngineIndex final : public OpenedIndex {
 public:
  explicit EngineIndex(quorlin::Index index) : index_(std::move(index)) {}
  const quorlin::Schema& schema() const override { return index_.schema(); }
  std::expected<bool, std::string> holds_listed_file(quorlin::Field path_field, quorlin::Field root_field,
                                                     std::string_view path) override;
  std::expected<std::vector<std::string>, std::string> live_terms(quorlin::Field field) const override;
  FilesCheck check_files() const override;
  bool listing_being_rebuilt() const override { return listing_being_rebuilt_; }
  bool listing_cut_short() const override { return listing_cut_short_; }
  std::expected<bool, std::string> unfinished() override;
  void note_listing() override;
  bool listing_is_newer() const override;
  quorlin::Index& index() { return index_; }

  // A searcher over the segments "meta.json" lists now; the listing's
  // marks are then listing_being_rebuilt() and listing_cut_short(), the
  // latter found with a probe of the writer's lock while the listing
  // carries kRunMark. The last one is handed out
  // again while that list and each segment's deletes are unchanged, so that
  // searches share open files, dictionaries and decompressed store blocks
  // instead of opening every segment afresh. Costs a read of "meta.json"
  // when nothing changed. Error: the engine error's display text.
  std::expected<std::shared_ptr<const quorlin::Searcher>, std::string> searcher();
  // Lets the kept searcher go: while it lives, garbage collection spares
  // the files of every segment it reads, merged away or not.
  void drop_searcher();
  // Notes `mark` as that of a run of this process (called under the engine
  // lock before the run's first commit): the run's summary or failure tells
  // this process's window of its end, so its searches answer over it.
  void note_own_run_mark(std::string mark);

 private:
  // Whether no writer holds the index and "meta.json" still reads `listing`.
  bool no_writer_since(const std::vector<uint8_t>& listing) const;
  void note_whether_cut_short();

  quorlin::Index index_;
  std::optional<quorlin::IndexReader> reader_;  // with searcher_, or neither
  std::shared_ptr<const quorlin::Searcher> searcher_;
  // "meta.json" as last read when it listed searcher_'s segments.
  std::optional<std::vector<uint8_t>> listing_bytes_;
  bool listing_being_rebuilt_ = false;  // listing_bytes_ carries kRebuildMark
  std::optional<std::string> listing_run_mark_;  // the one listing_bytes_ carries
  // Found for listing_bytes_ at each search, the writer's lock being free or
  // not at that moment.
  bool listing_cut_short_ = false;
  std::vector<std::string> own_run_marks_;  // noted by note_own_run_mark
  // "meta.json" as noted by note_listing (empty when it could not be read).
  std::optional<std::vector<uint8_t>> noted_listing_;
};

// The engine handle inside `opened`, or null when setup used another backend.
inline quorlin::Index* engine_index(OpenedIndex* opened) {
  auto* engine = dynamic_cast<EngineIndex*>(opened);
  return engine != nullptr ? &engine->index() : nullptr;
}

// Opens a reader over every segment "meta.json" names: each component's
// footer and the headers its reader parses, every field's term dictionary
// and positions included (a reader opens a segment without its ".pos"
// file, which every segment of ours has), and every document-store block
// index. Reads no postings or stored documents, so it costs a few reads per
// segment and field.
quorlin::Result<void> check_segments(const quorlin::Index& index);

// Whether `error` says the index's own bytes are wrong: a format, a
// checksum, a file that "meta.json" names and that is not there. An error
// that carries an operating-system code (too many open files, permission
// denied, an I/O error, no space, a read-only file system), an allocation
// failure, a lock or a thread failure says nothing of the bytes.
bool is_damage(const quorlin::EngineError& error);

// Reads every file of every segment "meta.json" names whole and compares it
// with the checksum its footer recorded, which no reader checks (damage that
// readers cannot see, such as a changed letter of a stored text, shows
// here), then opens a reader over them (check_segments). The files are
// opened under the readers' lock. It reads the whole index.
FilesCheck check_index_files(const quorlin::Index& index);

class IndexBackend final : public EngineBackend {
 public:
  std::expected<std::shared_ptr<OpenedIndex>, std::string> create_in_dir(const std::string& dir,
                                                                         const quorlin::Schema& schema) override;
  std::expected<std::shared_ptr<OpenedIndex>, OpenFailure> open_in_dir(const std::string& dir) override;
  // A segment file, or a ".managed.json" that names a file other than
  // "meta.json" or that does not parse.
  std::expected<bool, std::string> holds_index_files(const std::string& dir) override;
  std::expected<std::shared_ptr<OpenedIndex>, RebuildFailure> rebuild_in_dir(const std::string& dir,
                                                                             const quorlin::Schema& schema,
                                                                             const SchemaFits& fits) override;
};

}  // namespace tarnwick
