#include <memory>
#include <optional>
#include <string>

#include "quorlin/core/segment_reader.h"
#include "quorlin/index/segment_id.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/reader/index_reader.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/indexing/index_access.h"

namespace tarnwick {
namespace {

// One writer thread with a 32 MiB budget: the job feeds it one file at a
// time, so more workers would only hold more memory. The writer keeps its
// default log merge policy: a commit every 16 files would otherwise leave a
// segment per commit, and every search and commit would walk them all.
constexpr uint64_t kWriterThreads = 1;
constexpr uint64_t kWriterMemoryBudget = 32 * 1024 * 1024;

std::unexpected<std::string> error_text(const quorlin::EngineError& error) {
  return std::unexpected(error.to_string());
}

class EngineSegmentTerm final : public SegmentTerm {
 public:
  EngineSegmentTerm(const quorlin::SegmentReader& segment, const quorlin::InvertedIndexReader& inverted)
      : segment_(segment), inverted_(inverted) {}

  void set(std::string_view value, const quorlin::TermInfo& info) {
    value_ = value;
    info_ = info;
  }
  std::string_view value() const override { return value_; }

  std::expected<bool, std::string> has_live_holder() const override {
    const std::optional<quorlin::AliveBitSet>& alive = segment_.alive_bitset();
    if (segment_.num_docs() == segment_.max_doc() || !alive) return true;
    auto postings = inverted_.open_block_postings_for_term(info_, quorlin::IndexRecordOption::Basic);
    if (!postings) return error_text(postings.error());
    for (;;) {
      postings->load_block();
      if (postings->block_len() == 0) break;
      for (quorlin::DocId doc : postings->docs()) {
        if (doc == quorlin::TERMINATED) return false;
        if (alive->is_alive(doc)) return true;
      }
      postings->advance();
    }
    if (postings->is_corrupted()) {
      return error_text(quorlin::EngineError(quorlin::DataCorruption::comment_only("damaged postings block")));
    }
    return false;
  }

 private:
  const quorlin::SegmentReader& segment_;
  const quorlin::InvertedIndexReader& inverted_;
  std::string_view value_;
  quorlin::TermInfo info_;
};

class EngineIndexAccess final : public IndexAccess {
 public:
  // `opened` knows the run's mark as its own from here on.
  explicit EngineIndexAccess(EngineIndex& opened)
      : index_(opened.index()),
        // A random 128-bit name, as a segment's.
        run_mark_(std::string(kRunMark) + " " + quorlin::SegmentId::generate_random().uuid_string()) {
    opened.note_own_run_mark(run_mark_);
  }

  std::expected<void, std::string> visit_terms(quorlin::Field field, const TermVisitor& visit) override {
    auto reader = quorlin::IndexReader::open(index_);
    if (!reader) return error_text(reader.error());
    std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
    for (const quorlin::SegmentReader& segment : searcher->segment_readers()) {
      auto inverted = segment.inverted_index(field);
      if (!inverted) return error_text(inverted.error());
      auto stream = (*inverted)->terms().stream();
      if (!stream) return error_text(stream.error());
      EngineSegmentTerm term(segment, **inverted);
      for (;;) {
        auto advanced = stream->advance();
        if (!advanced) return error_text(advanced.error());
        if (!*advanced) break;
        std::span<const uint8_t> key = stream->key();
        term.set(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), stream->value());
        auto go_on = visit(term);
        if (!go_on) return std::unexpected(std::move(go_on).error());
        if (!*go_on) return {};
      }
    }
    return {};
  }

  std::expected<void, std::string> create_writer() override {
    auto writer = quorlin::IndexWriter::create(index_, kWriterThreads, kWriterMemoryBudget);
    if (!writer) {
      const quorlin::LockError* lock = writer.error().lock_error();
      writer_lock_busy_ = lock != nullptr && lock->kind == quorlin::LockError::Kind::LockBusy;
      return error_text(writer.error());
    }
    // Read by the writer under its lock: no rebuild can begin meanwhile.
    found_payload_ = writer->segment_updater().load_meta()->payload;
    being_rebuilt_ = found_payload_ == kRebuildMark;
    writer_.emplace(std::move(*writer));
    return {};
  }

  std::expected<void, std::string> add_document(quorlin::Document document) override {
    queued_ = true;
    auto added = writer().add_document(std::move(document));
    if (!added) return error_text(added.error());
    return {};
  }

  void delete_term(const quorlin::Term& term) override {
    queued_ = true;
    (void)writer().delete_term(term);
  }

  std::expected<void, std::string> commit() override { return commit_with(mark()); }

  std::expected<void, std::string> final_commit(bool completed) override {
    // A kill before this commit leaves the part written marked.
    return commit_with(completed ? std::nullopt : std::optional<std::string>(mark()));
  }

  std::expected<void, std::string> take_back_mark() override {
    // A commit would also make what is queued, which a failed run must not.
    if (!marked_ || queued_ || found_payload_ == mark()) return {};
    return commit_with(found_payload_);
  }

  std::expected<void, std::string> wait_merging_threads() override {
    quorlin::IndexWriter taken = std::move(writer());
    writer_.reset();
    auto waited = quorlin::IndexWriter::wait_merging_threads(std::move(taken));
    if (!waited) return error_text(waited.error());
    return {};
  }

  void drop_writer() override { writer_.reset(); }
  bool writer_lock_busy() const override { return writer_lock_busy_; }

 private:
  quorlin::IndexWriter& writer() {
    QUORLIN_ASSERT_MSG(writer_.has_value(), "the indexing job used its writer before creating it");
    return *writer_;
  }

  std::string mark() const { return being_rebuilt_ ? std::string(kRebuildMark) : run_mark_; }

  std::expected<void, std::string> commit_with(std::optional<std::string> payload) {
    const quorlin::Opstamp named = writer().segment_updater().load_meta()->opstamp;
    auto committed = writer().commit(std::move(payload));
    // A commit whose "meta.json" is in place, though the folder's sync after
    // it failed, stands: every process reads it, so taking back the run's
    // change would part the folder list from the index. The next commit's
    // sync makes it durable; a power cut before brings back the one before,
    // which a command's run marked.
    if (!committed && writer().segment_updater().load_meta()->opstamp == named) return error_text(committed.error());
    marked_ = true;
    return {};
  }

  quorlin::Index index_;
  const std::string run_mark_;
  std::optional<quorlin::IndexWriter> writer_;
  bool writer_lock_busy_ = false;
  bool being_rebuilt_ = false;  // the writer found kRebuildMark in "meta.json"
  std::optional<std::string> found_payload_;  // what the writer found there
  bool marked_ = false;  // a commit carried the run's mark
  bool queued_ = false;  // a document was added or deleted
};

}  // namespace

std::expected<std::unique_ptr<IndexAccess>, std::string> open_engine_index_access(OpenedIndex& index) {
  auto* engine = dynamic_cast<EngineIndex*>(&index);
  if (engine == nullptr) return std::unexpected(std::string("the index was not opened by the engine"));
  // The run's merges would otherwise leave the files of the segments they
  // replace on disk until the next search.
  engine->drop_searcher();
  return std::make_unique<EngineIndexAccess>(*engine);
}

}  // namespace tarnwick
