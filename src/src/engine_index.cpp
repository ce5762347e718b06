#include "tarnwick/core/engine_index.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "quorlin/core/segment_reader.h"
#include "quorlin/directory/footer.h"
#include "quorlin/directory/lock.h"
#include "quorlin/directory/managed_directory.h"
#include "quorlin/directory/mmap_directory.h"
#include "quorlin/index/meta_json_reader.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/index/segment_component.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/schema/term.h"

namespace tarnwick {

namespace {

std::unexpected<std::string> error_text(const quorlin::EngineError& error) {
  return std::unexpected(error.to_string());
}

std::unexpected<std::string> damaged_postings() {
  return error_text(quorlin::EngineError(quorlin::DataCorruption::comment_only("damaged postings block")));
}

// Whether a live document of `segment` that is in `postings` passes
// `wanted`, which is asked only of documents below max_doc.
template <class Wanted>
std::expected<bool, std::string> has_live_doc(const quorlin::SegmentReader& segment, quorlin::SegmentPostings& postings,
                                              Wanted wanted) {
  const std::optional<quorlin::AliveBitSet>& alive = segment.alive_bitset();
  for (quorlin::DocId doc = postings.doc(); doc != quorlin::TERMINATED; doc = postings.advance()) {
    if (doc >= segment.max_doc()) return damaged_postings();
    if ((!alive || alive->is_alive(doc)) && wanted(doc)) return true;
  }
  if (postings.block_postings().is_corrupted()) return damaged_postings();
  return false;
}

std::expected<bool, std::string> has_live_doc(const quorlin::SegmentReader& segment,
                                              quorlin::SegmentPostings& postings) {
  return has_live_doc(segment, postings, [](quorlin::DocId) { return true; });
}

// Whether `searcher` reads exactly the segments `listed`, each with the
// same deletes: a segment's files never change once written, so it would
// answer as a new one.
bool reads_segments(const quorlin::Searcher& searcher, const std::vector<quorlin::InnerSegmentMeta>& listed) {
  const quorlin::SearcherGeneration::Segments& read = searcher.generation()->segments();
  if (read.size() != listed.size()) return false;
  return std::ranges::all_of(listed, [&](const quorlin::InnerSegmentMeta& meta) {
    auto found = read.find(meta.segment_id);
    const std::optional<quorlin::Opstamp> deletes =
        meta.deletes ? std::optional<quorlin::Opstamp>(meta.deletes->opstamp) : std::nullopt;
    return found != read.end() && found->second == deletes;
  });
}

// Reads of "meta.json" a searcher may take to meet a listing that holds
// still between two reads; commits come seconds apart, a read takes
// milliseconds.
constexpr int kListingReads = 8;

constexpr std::string_view kListingChangingText = "The index changed while it was read. Search again.";

}  // namespace

std::expected<std::shared_ptr<const quorlin::Searcher>, std::string> EngineIndex::searcher() {
  // The rebuild mark must be that of the very listing the searcher reads:
  // "meta.json" is read first, then the searcher is matched against it, and
  // a commit between the two reads means reading it again.
  for (int read = 0; read < kListingReads; ++read) {
    auto bytes = index_.directory().atomic_read(quorlin::kMetaFilepath);
    if (!bytes) return error_text(quorlin::EngineError(std::move(bytes).error()));
    // A commit replaces "meta.json" whole: the bytes last found to list the
    // searcher's segments still list them, without parsing the schema again.
    if (searcher_ != nullptr && listing_bytes_ && *bytes == *listing_bytes_) {
      note_whether_cut_short();
      return searcher_;
    }
    auto listed = quorlin::parse_meta_json(*bytes);
    if (!listed) return error_text(listed.error());
    if (searcher_ == nullptr || !reads_segments(*searcher_, listed->segments)) {
      drop_searcher();
      // Reloaded here only: a subscription to commits would start the
      // index's watcher thread.
      auto reader = quorlin::IndexReader::open_with_options(
          index_, quorlin::IndexReaderOptions{.reload_policy = quorlin::ReloadPolicy::Manual});
      if (!reader) return error_text(reader.error());
      reader_.emplace(std::move(*reader));
      searcher_ = reader_->searcher();
    }
    if (reads_segments(*searcher_, listed->segments)) {
      listing_bytes_ = std::move(*bytes);
      listing_being_rebuilt_ = listed->payload == kRebuildMark;
      listing_run_mark_ = is_run_mark(listed->payload) ? listed->payload : std::nullopt;
      note_whether_cut_short();
      return searcher_;
    }
  }
  return std::unexpected(std::string(kListingChangingText));
}

void EngineIndex::drop_searcher() {
  listing_bytes_.reset();
  listing_being_rebuilt_ = false;
  listing_run_mark_.reset();
  listing_cut_short_ = false;
  searcher_.reset();
  reader_.reset();
}

bool EngineIndex::no_writer_since(const std::vector<uint8_t>& listing) const {
  // A run holds the writer's lock from before its first mark to after its
  // last commit, and the lock goes with its process: only a run that ended
  // leaves it free. Taken for one read, it keeps every commit out while
  // "meta.json" is compared; a writer that starts meanwhile is refused as
  // busy, as by any other writer. An error of the system tells nothing.
  auto writer_lock = index_.directory().acquire_lock(quorlin::INDEX_WRITER_LOCK);
  if (!writer_lock) return false;
  auto now = index_.directory().atomic_read(quorlin::kMetaFilepath);
  return now && *now == listing;
}

void EngineIndex::note_whether_cut_short() {
  // Asked at every search while the listing is marked: its run may have
  // ended since the last one.
  listing_cut_short_ = listing_run_mark_ &&
                       std::ranges::find(own_run_marks_, *listing_run_mark_) == own_run_marks_.end() &&
                       no_writer_since(*listing_bytes_);
}

void EngineIndex::note_own_run_mark(std::string mark) { own_run_marks_.push_back(std::move(mark)); }

std::expected<bool, std::string> EngineIndex::unfinished() {
  auto bytes = index_.directory().atomic_read(quorlin::kMetaFilepath);
  if (!bytes) return error_text(quorlin::EngineError(std::move(bytes).error()));
  auto listed = quorlin::parse_meta_json(*bytes);
  if (!listed) return error_text(listed.error());
  if (listed->payload == kRebuildMark) return true;
  return is_run_mark(listed->payload) && no_writer_since(*bytes);
}

void EngineIndex::note_listing() {
  if (listing_bytes_) {
    noted_listing_ = listing_bytes_;
    return;
  }
  auto bytes = index_.directory().atomic_read(quorlin::kMetaFilepath);
  noted_listing_ = bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

bool EngineIndex::listing_is_newer() const {
  return noted_listing_ && listing_bytes_ && *listing_bytes_ != *noted_listing_;
}

std::expected<bool, std::string> OpenedIndex::holds_listed_file(quorlin::Field, quorlin::Field, std::string_view) {
  return false;
}

std::expected<std::vector<std::string>, std::string> OpenedIndex::live_terms(quorlin::Field) const {
  return std::vector<std::string>{};
}

FilesCheck OpenedIndex::check_files() const { return {}; }

FilesCheck EngineIndex::check_files() const { return check_index_files(index_); }

std::expected<bool, std::string> EngineIndex::holds_listed_file(quorlin::Field path_field, quorlin::Field root_field,
                                                                std::string_view path) {
  // The searcher's listing, so that its rebuild mark tells of this answer.
  auto searcher = this->searcher();
  if (!searcher) return std::unexpected(std::move(searcher).error());
  const quorlin::Term term = quorlin::Term::from_field_text(path_field, path);
  for (const quorlin::SegmentReader& segment : (*searcher)->segment_readers()) {
    auto inverted = segment.inverted_index(path_field);
    if (!inverted) return error_text(inverted.error());
    auto postings = (*inverted)->read_postings(term, quorlin::IndexRecordOption::Basic);
    if (!postings) return error_text(postings.error());
    if (!*postings) continue;
    // A document's norm counts its root values, one term each: 0 for a
    // stamp-only document, so no postings of root need to be read.
    auto norms = segment.fieldnorms_readers().get_field(root_field, segment.schema());
    if (!norms) return error_text(norms.error());
    if (norms->num_docs() != segment.max_doc()) {
      return error_text(quorlin::EngineError(quorlin::DataCorruption::comment_only(
          fmt::format("field norms of {} documents in a segment of {}", norms->num_docs(), segment.max_doc()))));
    }
    auto live = has_live_doc(segment, **postings, [&](quorlin::DocId doc) { return norms->id_at(doc) != 0; });
    if (!live || *live) return live;
  }
  return false;
}

std::expected<std::vector<std::string>, std::string> EngineIndex::live_terms(quorlin::Field field) const {
  auto reader = quorlin::IndexReader::open(index_);
  if (!reader) return error_text(reader.error());
  std::vector<std::string> terms;
  const std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
  for (const quorlin::SegmentReader& segment : searcher->segment_readers()) {
    auto inverted = segment.inverted_index(field);
    if (!inverted) return error_text(inverted.error());
    auto stream = (*inverted)->terms().stream();
    if (!stream) return error_text(stream.error());
    for (;;) {
      auto advanced = stream->advance();
      if (!advanced) return error_text(advanced.error());
      if (!*advanced) break;
      auto postings = (*inverted)->open_postings_for_term(stream->value(), quorlin::IndexRecordOption::Basic);
      if (!postings) return error_text(postings.error());
      auto live = has_live_doc(segment, *postings);
      if (!live) return std::unexpected(std::move(live).error());
      std::span<const uint8_t> key = stream->key();
      if (*live) terms.emplace_back(reinterpret_cast<const char*>(key.data()), key.size());
    }
  }
  std::ranges::sort(terms);
  const auto [first, last] = std::ranges::unique(terms);
  terms.erase(first, last);
  return terms;
}

quorlin::Result<void> check_segments(const quorlin::Index& index) {
  auto reader = quorlin::IndexReader::open(index);
  if (!reader) return std::unexpected(std::move(reader).error());
  const std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
  for (const quorlin::SegmentReader& segment : searcher->segment_readers()) {
    for (auto [field, entry] : index.schema().fields()) {
      // A lost ".pos" shows here: the segment opened without it.
      if (auto inverted = segment.inverted_index(field); !inverted) return std::unexpected(std::move(inverted).error());
      // A field's norms hold one byte per document: a count in "meta.json"
      // that disagrees with them would send doc ids past every
      // per-document table of the segment.
      const std::optional<quorlin::FileSlice> norms = segment.fieldnorms_readers().open_read(field);
      if (!norms || norms->len() == segment.max_doc()) continue;
      return std::unexpected(quorlin::DataCorruption::comment_only(
          fmt::format("field norms of {} documents in segment {} of {} documents", norms->len(),
                      segment.segment_id().uuid_string(), segment.max_doc())));
    }
  }
  return {};
}

namespace {

// The operating-system error inside `error`, if any.
const quorlin::IoError* nested_io_error(const quorlin::EngineError& error) {
  if (const quorlin::IoError* io = error.io_error()) return io;
  if (const auto* read = error.open_read_error(); read && read->io_error) return &*read->io_error;
  if (const auto* write = error.open_write_error(); write && write->io_error) return &*write->io_error;
  if (const auto* dir = error.open_directory_error(); dir && dir->io_error) return &*dir->io_error;
  if (const auto* value = error.deserialize_error(); value && value->io_error) return &*value->io_error;
  if (const auto* lock = error.lock_error(); lock && lock->io_error) return &*lock->io_error;
  return nullptr;
}

FilesCheck verdict_of(const quorlin::EngineError& error) {
  return {is_damage(error) ? FilesCheck::Verdict::Damaged : FilesCheck::Verdict::Unchecked, error.to_string()};
}

FilesCheck damaged(std::string path, std::string comment) {
  return verdict_of(quorlin::DataCorruption::in_file(std::move(path), std::move(comment)));
}

FilesCheck check_index_files_or_throw(const quorlin::Index& index) {
  using quorlin::SegmentComponent;
  std::vector<std::pair<std::string, quorlin::FileSlice>> files;
  {
    // Garbage collection, here or in another process, waits for this lock
    // before it deletes: every file the list names stays while it is held,
    // and an open file stays readable after its deletion.
    auto meta_lock = index.directory().acquire_lock(quorlin::META_LOCK);
    if (!meta_lock) return verdict_of(quorlin::EngineError::lock_failed(std::move(meta_lock).error()));
    auto metas = index.searchable_segment_metas();
    if (!metas) return verdict_of(metas.error());
    const quorlin::Directory& inner = index.directory().inner();  // whole files, footers included
    for (const quorlin::SegmentMeta& meta : *metas) {
      for (SegmentComponent component : {SegmentComponent::Postings, SegmentComponent::Positions,
                                         SegmentComponent::FastFields, SegmentComponent::FieldNorms,
                                         SegmentComponent::Terms, SegmentComponent::Store, SegmentComponent::Delete}) {
        if (component == SegmentComponent::Delete && !meta.has_deletes()) continue;
        std::string path = meta.relative_path(component);
        auto file = inner.open_read(path);
        if (!file) return verdict_of(quorlin::EngineError(std::move(file).error()));
        files.emplace_back(std::move(path), std::move(*file));
      }
    }
  }
  for (const auto& [path, file] : files) {
    auto split = quorlin::Footer::extract_footer(file);
    if (!split) return damaged(path, "damaged footer");
    auto body = split->second.read_all();
    if (!body) return verdict_of(quorlin::EngineError(std::move(body).error()));
    quorlin::Crc32Hasher hasher;
    hasher.update(body->as_slice());
    if (hasher.finalize() != split->first.crc) return damaged(path, "checksum mismatch");
  }
  if (auto checked = check_segments(index); !checked) return verdict_of(checked.error());
  return {};
}

}  // namespace

bool is_damage(const quorlin::EngineError& error) {
  using Kind = quorlin::EngineError::Kind;
  if (const quorlin::IoError* io = nested_io_error(error)) {
    return !io->raw_os_error() && io->kind() != quorlin::IoErrorKind::OutOfMemory;
  }
  switch (error.kind()) {
    case Kind::OpenDirectoryError:  // the folder itself is out of reach
    case Kind::LockFailed:
    case Kind::LockPoisoned:
    case Kind::ThreadError:
    case Kind::SystemError:
      return false;
    default:
      return true;
  }
}

FilesCheck check_index_files(const quorlin::Index& index) {
  try {
    return check_index_files_or_throw(index);
  } catch (const std::bad_alloc&) {
    return {FilesCheck::Verdict::Unchecked, "The index check ran out of memory."};
  } catch (const std::exception& failure) {
    // A broken invariant is a fault of ours, not proof of damage.
    return {FilesCheck::Verdict::Unchecked, failure.what()};
  } catch (...) {
    return {FilesCheck::Verdict::Unchecked, "The index check stopped on an unexpected failure."};
  }
}

namespace {

std::string os_error_text(const std::error_code& ec) { return quorlin::IoError::from_errno(ec.value()).to_string(); }

// The files in `dir` that the index itself wrote, besides "meta.json" and
// its lock files: segment files, the list of managed files and the
// temporary files of atomic writes. Error: the operating-system error's
// text.
std::expected<std::vector<std::filesystem::path>, std::string> index_files_in(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!quorlin::is_segment_component_path(name) && name != quorlin::MANAGED_FILEPATH &&
        !quorlin::is_atomic_write_temp_name(name))
      continue;
    std::error_code type_error;
    if (fs::is_directory(it->symlink_status(type_error))) continue;  // no index writes a folder
    found.push_back(it->path());
  }
  if (ec) return std::unexpected(os_error_text(ec));
  return found;
}

}  // namespace

std::expected<bool, std::string> IndexBackend::holds_index_files(const std::string& dir) {
  auto files = index_files_in(dir);
  if (!files) return std::unexpected(std::move(files).error());
  if (std::ranges::any_of(*files, [](const std::filesystem::path& file) {
        return quorlin::is_segment_component_path(file.filename().string());
      }))
    return true;
  auto folder = quorlin::MmapDirectory::open(dir);
  if (!folder) return error_text(quorlin::EngineError(std::move(folder).error()));
  auto managed = quorlin::ManagedDirectory::open(std::move(*folder));
  if (!managed) {
    if (is_damage(managed.error())) return true;
    return error_text(managed.error());
  }
  // A creation cut short lists "meta.json" alone; such an index held nothing.
  return std::ranges::any_of(managed->list_managed_files(),
                             [](const std::string& name) { return name != quorlin::kMetaFilepath; });
}

std::expected<std::shared_ptr<OpenedIndex>, std::string> IndexBackend::create_in_dir(const std::string& dir,
                                                                                     const quorlin::Schema& schema) {
  auto index = quorlin::Index::create_in_dir(dir, schema);
  if (!index) return error_text(index.error());
  return std::make_shared<EngineIndex>(std::move(*index));
}

std::expected<std::shared_ptr<OpenedIndex>, OpenFailure> IndexBackend::open_in_dir(const std::string& dir) {
  auto failure = [](const quorlin::EngineError& error) {
    return std::unexpected(OpenFailure{error.to_string(), is_damage(error)});
  };
  try {
    auto index = quorlin::Index::open_in_dir(dir);
    if (!index) return failure(index.error());
    if (auto checked = check_segments(*index); !checked) return failure(checked.error());
    return std::make_shared<EngineIndex>(std::move(*index));
  } catch (const std::bad_alloc&) {
    return std::unexpected(OpenFailure{"The index could not be opened: out of memory.", false});
  }
}

std::expected<std::shared_ptr<OpenedIndex>, RebuildFailure> IndexBackend::rebuild_in_dir(
    const std::string& dir, const quorlin::Schema& schema, const SchemaFits& fits) {
  namespace fs = std::filesystem;
  auto failure = [](std::string text, bool busy = false) {
    return std::unexpected(RebuildFailure{std::move(text), busy});
  };
  auto folder = quorlin::MmapDirectory::open(dir);
  if (!folder) return failure(quorlin::EngineError(std::move(folder).error()).to_string());
  // The writer lock keeps out every writer of any process, which would lose
  // its index; the readers' lock keeps readers from opening files midway.
  auto writer_lock = (*folder)->acquire_lock(quorlin::INDEX_WRITER_LOCK);
  if (!writer_lock) {
    const bool busy = writer_lock.error().kind == quorlin::LockError::Kind::LockBusy;
    return failure(
        quorlin::EngineError::lock_failed(std::move(writer_lock).error(), quorlin::kIndexWriterLockBusyText).to_string(),
        busy);
  }
  // Looked at again under the writer lock: the verdict that led here was
  // reached before it, and another process may have healed the index since.
  // Every change to the index (a commit, a merge, garbage collection, a
  // rebuild) holds that lock, so what this check finds stays so. It takes
  // the readers' lock itself, as readers do.
  {
    auto index = quorlin::Index::open_in_dir(dir);
    if (index && fits(index->schema())) {
      FilesCheck check = check_index_files(*index);
      if (check.verdict == FilesCheck::Verdict::Sound) return std::make_shared<EngineIndex>(std::move(*index));
      if (check.verdict == FilesCheck::Verdict::Unchecked) return failure(std::move(check.text));
    } else if (!index && !is_damage(index.error())) {
      return failure(index.error().to_string());
    }
  }  // closed before its files go
  auto meta_lock = (*folder)->acquire_lock(quorlin::META_LOCK);
  if (!meta_lock) return failure(quorlin::EngineError::lock_failed(std::move(meta_lock).error()).to_string());
  // The marked empty index replaces the old one in one step: from here on
  // every process reads the mark, never the part built so far as if it were
  // whole, and a rebuild cut short stays marked.
  quorlin::IndexMeta marked = quorlin::IndexMeta::with_schema(schema);
  marked.payload = std::string(kRebuildMark);
  if (auto written = quorlin::write_meta_json(marked, **folder); !written) {
    return failure(quorlin::EngineError(written.error()).to_string());
  }
  // Only files the index wrote go: the lock files stay, since other
  // processes wait on these very files and a new one would be a second lock.
  auto entries = index_files_in(dir);
  if (!entries) return failure(std::move(entries).error());
  // The managed list goes last: a rebuild cut short leaves the files it
  // still names to the next writer's garbage collection.
  std::ranges::stable_partition(*entries,
                                [](const fs::path& entry) { return entry.filename() != quorlin::MANAGED_FILEPATH; });
  for (const fs::path& entry : *entries) {
    std::error_code ec;
    fs::remove(entry, ec);
    if (ec) return failure(os_error_text(ec));
  }
  auto opened = quorlin::Index::open_in_dir(dir);
  if (!opened) return failure(opened.error().to_string());
  return std::make_shared<EngineIndex>(std::move(*opened));
}

}  // namespace tarnwick
