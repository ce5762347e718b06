#include "quorlin/reader/index_reader.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/core/segment_reader.h"
#include "quorlin/directory/lock.h"
#include "quorlin/index/segment.h"

namespace quorlin {

namespace {

// The files of the last searcher built over each of the few indexes used
// last, kept open between readers. A reader per search (as the application
// opens) would otherwise read, copy or map every file of every segment
// again and unmap them all at its end, a search's largest cost once the
// segments are few and large; with the files held, the directory serves
// them from its cache, which still checks each against the disk first. Only
// the files are held, not the segments: garbage collection deletes the
// files of segments merged away as before, and the next searcher over that
// index lets them go.
class FilesKeptBetweenReaders {
 public:
  static FilesKeptBetweenReaders& instance() {
    // Never destroyed: searchers may be built until the process ends.
    static FilesKeptBetweenReaders* kept = new FilesKeptBetweenReaders();
    return *kept;
  }

  void keep(const Index& index, const std::vector<SegmentReader>& readers) {
    std::vector<FileSlice> files;
    for (const SegmentReader& reader : readers) {
      files.insert(files.end(), reader.component_files().begin(), reader.component_files().end());
    }
    std::string key = index.directory().inner().debug();
    std::vector<FileSlice> released;  // let go of outside the lock
    std::lock_guard<std::mutex> locked(lock_);
    auto same = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.key == key; });
    if (same != kept_.end()) {
      released = std::move(same->files);
      kept_.erase(same);
    } else if (kept_.size() == kMaxIndexes) {
      released = std::move(kept_.front().files);
      kept_.pop_front();
    }
    kept_.push_back(Kept{std::move(key), std::move(files)});
  }

 private:
  static constexpr size_t kMaxIndexes = 4;
  struct Kept {
    std::string key;  // the directory's debug form: its folder, for one on disk
    std::vector<FileSlice> files;
  };
  std::mutex lock_;
  std::deque<Kept> kept_;  // least recently kept first
};

}  // namespace

struct IndexReader::Inner {
  explicit Inner(SearcherContext c) : context(std::move(c)) {}

  const SearcherContext context;
  std::atomic<std::shared_ptr<const Searcher>> current;
  // Serialises reloads so that the last to publish is the last to have read
  // "meta.json": without it a slow reload could swap an older view over a
  // newer one and leave it current until the next commit. Guards no data.
  std::mutex reload_lock;

  Result<void> reload() {
    std::lock_guard<std::mutex> reloading(reload_lock);
    std::shared_ptr<const Searcher> searcher = QUORLIN_TRY(warm_searcher_generation(context));
    // The previous searcher goes when its last holder lets go of it.
    current.store(std::move(searcher));
    return {};
  }
};

Result<std::shared_ptr<const Searcher>> warm_searcher_generation(const SearcherContext& context) {
  const Index& index = context.index;
  // Held while the segment list is read and the segments are opened, so that
  // garbage collection cannot delete their files in between.
  AcquireLockResult meta_lock = index.directory().acquire_lock(META_LOCK);
  if (!meta_lock) return std::unexpected(EngineError::lock_failed(std::move(meta_lock).error()));
  std::vector<SegmentMeta> metas = QUORLIN_TRY(index.searchable_segment_metas());
  std::vector<SegmentReader> readers;
  readers.reserve(metas.size());
  for (const SegmentMeta& meta : metas) readers.push_back(QUORLIN_TRY(SegmentReader::open(index.segment(meta))));
  meta_lock->release();
  FilesKeptBetweenReaders::instance().keep(index, readers);

  const uint64_t generation_id = context.generation_counter->fetch_add(1);
  TrackedSearcherGeneration generation =
      context.generation_inventory.track(SearcherGeneration::from_segment_readers(readers, generation_id));
  std::shared_ptr<const Searcher> searcher =
      QUORLIN_TRY(Searcher::create(index, std::move(metas), std::move(readers), std::move(generation),
                                   context.doc_store_cache_num_blocks));
  QUORLIN_TRY(context.warming_state->warm_new_generation(*searcher));
  return searcher;
}

Result<IndexReader> IndexReader::open(const Index& index) { return open_with_options(index, IndexReaderOptions{}); }

Result<IndexReader> IndexReader::open_with_options(const Index& index, IndexReaderOptions options) {
  SearcherGenerationInventory inventory;
  auto inner = std::make_shared<Inner>(SearcherContext{
      index,
      options.doc_store_cache_num_blocks,
      WarmingState::create(options.num_warming_threads, std::move(options.warmers), inventory),
      std::make_shared<std::atomic<uint64_t>>(0),
      inventory,
  });
  inner->current.store(QUORLIN_TRY(warm_searcher_generation(inner->context)));

  std::optional<WatchHandle> watch_handle;
  if (options.reload_policy == ReloadPolicy::OnCommit) {
    // The callback shares the state, so a run in progress keeps it alive
    // after the reader is dropped. A failed reload has no one to tell: the
    // current searcher stays.
    watch_handle = QUORLIN_TRY(index.directory().watch(WatchCallback([inner] { (void)inner->reload(); })));
  }
  return IndexReader(std::move(inner), std::move(watch_handle));
}

std::shared_ptr<const Searcher> IndexReader::searcher() const { return inner_->current.load(); }

Result<void> IndexReader::reload() const { return inner_->reload(); }

const SearcherGenerationInventory& IndexReader::generation_inventory() const {
  return inner_->context.generation_inventory;
}

}  // namespace quorlin
