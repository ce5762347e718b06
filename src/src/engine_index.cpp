#include "tarnwick/core/engine_index.h"

#include <algorithm>

#include <fmt/format.h>

#include "quorlin/core/segment_reader.h"
#include "quorlin/directory/footer.h"
#include "quorlin/index/meta_json_reader.h"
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

// Whether a live document of `segment` is in `postings`.
std::expected<bool, std::string> has_live_doc(const quorlin::SegmentReader& segment,
                                              quorlin::SegmentPostings& postings) {
  const std::optional<quorlin::AliveBitSet>& alive = segment.alive_bitset();
  for (quorlin::DocId doc = postings.doc(); doc != quorlin::TERMINATED; doc = postings.advance()) {
    if (doc >= segment.max_doc()) return damaged_postings();
    if (!alive || alive->is_alive(doc)) return true;
  }
  if (postings.block_postings().is_corrupted()) return damaged_postings();
  return false;
}

// Whether `searcher` reads exactly the segments of `metas`, each with the
// same deletes: a segment's files never change once written, so it would
// answer as a new one.
bool reads_segments(const quorlin::Searcher& searcher, const std::vector<quorlin::SegmentMeta>& metas) {
  const quorlin::SearcherGeneration::Segments& read = searcher.generation()->segments();
  if (read.size() != metas.size()) return false;
  return std::ranges::all_of(metas, [&](const quorlin::SegmentMeta& meta) {
    auto found = read.find(meta.id());
    return found != read.end() && found->second == meta.delete_opstamp();
  });
}

}  // namespace

std::expected<std::shared_ptr<const quorlin::Searcher>, std::string> EngineIndex::searcher() {
  if (searcher_ != nullptr) {
    // A commit replaces "meta.json" whole: the bytes last found to list the
    // searcher's segments still list them, without parsing the schema again.
    auto bytes = index_.directory().atomic_read(quorlin::kMetaFilepath);
    if (bytes && listing_bytes_ && *bytes == *listing_bytes_) return searcher_;
    auto metas = index_.searchable_segment_metas();
    if (!metas) return error_text(metas.error());
    if (reads_segments(*searcher_, *metas)) {
      // Read before the list: commits between the two reads would have changed it.
      if (bytes) listing_bytes_ = std::move(*bytes);
      return searcher_;
    }
  }
  drop_searcher();
  // Reloaded here only: a subscription to commits would start the index's
  // watcher thread.
  auto reader = quorlin::IndexReader::open_with_options(
      index_, quorlin::IndexReaderOptions{.reload_policy = quorlin::ReloadPolicy::Manual});
  if (!reader) return error_text(reader.error());
  reader_.emplace(std::move(*reader));
  searcher_ = reader_->searcher();
  return searcher_;
}

void EngineIndex::drop_searcher() {
  listing_bytes_.reset();
  searcher_.reset();
  reader_.reset();
}

std::expected<bool, std::string> OpenedIndex::holds_term(quorlin::Field, std::string_view) const { return false; }

std::expected<std::vector<std::string>, std::string> OpenedIndex::live_terms(quorlin::Field) const {
  return std::vector<std::string>{};
}

std::expected<void, std::string> OpenedIndex::verify_files() const { return {}; }

std::expected<void, std::string> EngineIndex::verify_files() const { return verify_checksums(index_); }

std::expected<bool, std::string> EngineIndex::holds_term(quorlin::Field field, std::string_view text) const {
  auto reader = quorlin::IndexReader::open(index_);
  if (!reader) return error_text(reader.error());
  const quorlin::Term term = quorlin::Term::from_field_text(field, text);
  const std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
  for (const quorlin::SegmentReader& segment : searcher->segment_readers()) {
    auto inverted = segment.inverted_index(field);
    if (!inverted) return error_text(inverted.error());
    auto postings = (*inverted)->read_postings(term, quorlin::IndexRecordOption::Basic);
    if (!postings) return error_text(postings.error());
    if (!*postings) continue;
    auto live = has_live_doc(segment, **postings);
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

std::expected<void, std::string> check_segments(const quorlin::Index& index) {
  auto reader = quorlin::IndexReader::open(index);
  if (!reader) return error_text(reader.error());
  const std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
  for (const quorlin::SegmentReader& segment : searcher->segment_readers()) {
    // A field's norms hold one byte per document: a count in "meta.json"
    // that disagrees with them would send doc ids past every per-document
    // table of the segment.
    for (auto [field, entry] : index.schema().fields()) {
      const std::optional<quorlin::FileSlice> norms = segment.fieldnorms_readers().open_read(field);
      if (!norms || norms->len() == segment.max_doc()) continue;
      return error_text(quorlin::EngineError(quorlin::DataCorruption::comment_only(
          fmt::format("field norms of {} documents in segment {} of {} documents", norms->len(),
                      segment.segment_id().uuid_string(), segment.max_doc()))));
    }
  }
  return {};
}

std::expected<void, std::string> verify_checksums(const quorlin::Index& index) {
  using quorlin::SegmentComponent;
  auto metas = index.searchable_segment_metas();
  if (!metas) return error_text(metas.error());
  const quorlin::Directory& files = index.directory().inner();  // whole files, footers included
  for (const quorlin::SegmentMeta& meta : *metas) {
    for (SegmentComponent component : {SegmentComponent::Postings, SegmentComponent::Positions,
                                       SegmentComponent::FastFields, SegmentComponent::FieldNorms,
                                       SegmentComponent::Terms, SegmentComponent::Store, SegmentComponent::Delete}) {
      if (component == SegmentComponent::Delete && !meta.has_deletes()) continue;
      const std::string path = meta.relative_path(component);
      auto file = files.open_read(path);
      if (!file) {
        // A segment without positions writes no ".pos" file.
        if (component == SegmentComponent::Positions && file.error().kind == quorlin::OpenReadError::Kind::FileDoesNotExist) continue;
        return error_text(quorlin::EngineError(std::move(file).error()));
      }
      auto split = quorlin::Footer::extract_footer(*file);
      if (!split) return error_text(quorlin::EngineError(quorlin::DataCorruption::in_file(path, "damaged footer")));
      auto body = split->second.read_all();
      if (!body) return error_text(quorlin::EngineError(std::move(body).error()));
      quorlin::Crc32Hasher hasher;
      hasher.update(body->as_slice());
      if (hasher.finalize() != split->first.crc) {
        return error_text(quorlin::EngineError(quorlin::DataCorruption::in_file(path, "checksum mismatch")));
      }
    }
  }
  return {};
}

std::expected<std::shared_ptr<OpenedIndex>, std::string> IndexBackend::create_in_dir(const std::string& dir,
                                                                                     const quorlin::Schema& schema) {
  auto index = quorlin::Index::create_in_dir(dir, schema);
  if (!index) return error_text(index.error());
  return std::make_shared<EngineIndex>(std::move(*index));
}

std::expected<std::shared_ptr<OpenedIndex>, std::string> IndexBackend::open_in_dir(const std::string& dir) {
  auto index = quorlin::Index::open_in_dir(dir);
  if (!index) return error_text(index.error());
  if (auto checked = check_segments(*index); !checked) return std::unexpected(std::move(checked).error());
  return std::make_shared<EngineIndex>(std::move(*index));
}

}  // namespace tarnwick
