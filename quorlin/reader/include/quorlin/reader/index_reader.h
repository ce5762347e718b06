// IndexReader: the handle through which an index is searched. It holds the
// current Searcher and, when opened to reload on commit, replaces it with a
// fresh one each time "meta.json" changes.
//
// Each search or indexing job opens its own reader, takes a searcher and
// drops the reader. A searcher taken earlier stays valid and unchanged after
// the reader has moved on.
//
// Thread-safety: searcher() is lock-free and may be called from any thread;
// reload() may run on any thread, concurrently with searches (reloads of one
// reader run one after another). The reload callback runs on the directory's
// callback thread and shares the reader's state, so it may outlive a dropped
// reader for the length of one run. Lock order: the reload lock, then the
// meta lock file, then the warming lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/directory/watch.h"
#include "quorlin/index/index.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/reader/searcher_generation.h"
#include "quorlin/reader/warming.h"

namespace quorlin {

enum class ReloadPolicy : uint8_t {
  // Only reload() makes a new searcher.
  Manual,
  // A change of "meta.json" makes a new searcher as well.
  OnCommit,
};

struct IndexReaderOptions {
  ReloadPolicy reload_policy = ReloadPolicy::OnCommit;
  // Held weakly, run on each new searcher in this order.
  std::vector<std::weak_ptr<Warmer>> warmers;
  size_t num_warming_threads = 1;
  // Blocks of the block cache of each document-store reader a searcher opens.
  size_t doc_store_cache_num_blocks = 100;
};

// The reader's fields that a new searcher is built from.
struct SearcherContext {
  Index index;
  size_t doc_store_cache_num_blocks;
  std::shared_ptr<WarmingState> warming_state;
  std::shared_ptr<std::atomic<uint64_t>> generation_counter;
  SearcherGenerationInventory generation_inventory;
};

// A new searcher over the segments "meta.json" lists now: under the meta
// lock reads the metas and opens each segment's reader; then takes the next
// generation id, tracks the generation, builds the searcher with its store
// readers and warms it.
// Errors: LockFailed (meta lock); those of reading "meta.json"; the first
// segment that fails to open (the counter does not advance then); the first
// store reader that fails to open; those of warming.
[[nodiscard]] Result<std::shared_ptr<const Searcher>> warm_searcher_generation(const SearcherContext& context);

class IndexReader {
 public:
  // A reader with the default options: reload on commit, no warmers, one
  // warming thread, 100 cache blocks.
  // Errors: those of building the first searcher (warm_searcher_generation)
  // or of subscribing to "meta.json" (no subscription is left behind).
  [[nodiscard]] static Result<IndexReader> open(const Index& index);
  [[nodiscard]] static Result<IndexReader> open_with_options(const Index& index, IndexReaderOptions options);

  IndexReader(IndexReader&&) noexcept = default;
  IndexReader& operator=(IndexReader&&) noexcept = default;
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;
  // Ends the subscription.
  ~IndexReader() = default;

  // The current searcher; never fails, never waits for a reload.
  std::shared_ptr<const Searcher> searcher() const;

  // Builds a new searcher now and publishes it. On error the current one
  // stays. Errors: those of warm_searcher_generation.
  [[nodiscard]] Result<void> reload() const;

  // The generation inventory of this reader's searchers.
  const SearcherGenerationInventory& generation_inventory() const;

  struct Inner;

 private:
  IndexReader(std::shared_ptr<Inner> inner, std::optional<WatchHandle> watch_handle)
      : inner_(std::move(inner)), watch_handle_(std::move(watch_handle)) {}

  std::shared_ptr<Inner> inner_;  // never null but moved-from
  std::optional<WatchHandle> watch_handle_;  // absent for a manual reader
};

}  // namespace quorlin
