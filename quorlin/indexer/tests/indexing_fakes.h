// Stand-ins for the segment writer and the delete machinery, so that the
// writer, its workers and the segment updater run without the real segment
// files. A fake segment writer remembers each document's first text value
// (its "key"); a fake deletion removes the documents whose key equals the
// deleted term's text.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/common/thread.h"
#include "quorlin/index/index.h"
#include "quorlin/index/segment.h"
#include "quorlin/indexer/delete_applier.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/segment_writer_interface.h"
#include "quorlin/schema/schema.h"
#include "quorlin/schema/text_options.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin::testing {

// Keys of every finished segment's documents, in doc-id order.
struct SegmentKeys {
  // Guards both keys and thread_names, which are written from worker threads.
  std::mutex mutex;
  std::map<SegmentId, std::vector<std::string>> keys;
  std::set<std::string> thread_names;  // of the threads that added documents

  // Returns a copy taken under the lock. at() throws for a segment whose finish never ran.
  std::vector<std::string> of(const SegmentId& id) {
    std::lock_guard lock(mutex);
    return keys.at(id);
  }
};

struct FakeConfig {
  // mem_usage is the number of documents times this value: 12 documents at 1,000 bytes each report
  // 12,000.
  uint64_t bytes_per_doc = 1;
  // The n-th document added across all writers (1-based) fails; 0: never.
  uint64_t fail_at_doc = 0;
  bool fail_by_panic = false;
  // When set, the first document waits for it before it is added.
  std::optional<std::shared_future<void>> hold_first_doc;
};

// Records the thread name and the shared addition count for each document, waits or fails as
// FakeConfig says, and keeps the document's key and opstamp. finish writes one byte to the Store
// component, then publishes the keys under the segment's id and returns the opstamps in doc-id
// order.
class FakeSegmentWriter final : public SegmentWriterInterface {
 public:
  FakeSegmentWriter(Segment segment, const FakeConfig& config, std::shared_ptr<SegmentKeys> keys,
                    std::shared_ptr<std::atomic<uint64_t>> added)
      : segment_(std::move(segment)), config_(config), keys_(std::move(keys)), added_(std::move(added)) {}

  Result<void> add_document(AddOperation operation) override {
    {
      std::lock_guard lock(keys_->mutex);
      keys_->thread_names.insert(std::string(current_thread_name()));
    }
    // The counter is shared by every writer the factory creates, so n counts additions across
    // segments and workers.
    const uint64_t n = ++*added_;
    // Only the very first addition of the whole factory ever waits.
    if (n == 1 && config_.hold_first_doc) config_.hold_first_doc->wait();
    if (n == config_.fail_at_doc) {
      // A panic tests the worker's handling of thrown failures; the other branch returns an
      // ordinary error.
      if (config_.fail_by_panic) panic("fake writer stopped");
      return std::unexpected(EngineError::internal_error("fake writer failed"));
    }
    std::string key;
    // An empty document, or one whose first value is not a string, keeps an empty key.
    if (!operation.document.is_empty()) {
      if (const std::string* text = operation.document.field_values().front().value.as_str()) key = *text;
    }
    doc_keys_.push_back(std::move(key));
    opstamps_.push_back(operation.opstamp);
    return {};
  }
  uint64_t mem_usage() const override { return opstamps_.size() * config_.bytes_per_doc; }
  uint32_t max_doc() const override { return static_cast<uint32_t>(opstamps_.size()); }
  Result<std::vector<Opstamp>> finish() override {
    auto file = segment_.open_write(SegmentComponent::Store);
    // A failure to open, write or terminate the file is returned before any keys are published.
    if (!file) return std::unexpected(EngineError(std::move(file).error()));
    const uint8_t byte = 1;
    if (auto written = file->write_all(std::span(&byte, 1)); !written) return std::unexpected(written.error());
    if (auto done = file->terminate(); !done) return std::unexpected(done.error());
    {
      std::lock_guard lock(keys_->mutex);
      // Keys are published only after the file is written, so the delete applier finds a segment's
      // keys only once its finish has got that far.
      keys_->keys[segment_.id()] = doc_keys_;
    }
    return opstamps_;
  }

 private:
  Segment segment_;
  FakeConfig config_;
  std::shared_ptr<SegmentKeys> keys_;
  std::shared_ptr<std::atomic<uint64_t>> added_;
  std::vector<std::string> doc_keys_;
  std::vector<Opstamp> opstamps_;
};

class FakeSegmentWriterFactory final : public SegmentWriterFactory {
 public:
  FakeSegmentWriterFactory(FakeConfig config, std::shared_ptr<SegmentKeys> keys)
      : config_(config), keys_(std::move(keys)) {}
  // The first parameter is not used, and every writer receives the same shared addition counter.
  Result<std::unique_ptr<SegmentWriterInterface>> create(uint64_t, const Segment& segment) const override {
    return std::make_unique<FakeSegmentWriter>(segment, config_, keys_, added_);
  }
  // Counts additions that reached any writer of this factory, including the one that fails.
  uint64_t documents_added() const { return *added_; }

 private:
  FakeConfig config_;
  std::shared_ptr<SegmentKeys> keys_;
  std::shared_ptr<std::atomic<uint64_t>> added_ = std::make_shared<std::atomic<uint64_t>>(0);
};

struct FakeTarget final : DeleteTarget {
  explicit FakeTarget(std::string key_in) : key(std::move(key_in)) {}
  std::string key;
};

// Assumes the target was made by FakeDeleteApplier::target_for_term.
inline const std::string& target_key(const DeleteOperation& operation) {
  return static_cast<const FakeTarget&>(*operation.target).key;
}

class FakeDeleteApplier final : public DeleteApplier {
 public:
  explicit FakeDeleteApplier(std::shared_ptr<SegmentKeys> keys) : keys_(std::move(keys)) {}

  // Terms of the field named "unindexed" are refused, like a field that is not indexed.
  Result<std::shared_ptr<const DeleteTarget>> target_for_term(const Index& index, const Term& term) const override {
    if (index.schema().get_field_entry(term.field()).name == "unindexed")
      return std::unexpected(EngineError::schema_error("not indexed"));
    const auto bytes = term.value_bytes();
    // The term's value bytes become the key that deleted documents must equal.
    return std::make_shared<const FakeTarget>(std::string(bytes.begin(), bytes.end()));
  }

  // Removes a document only if it was added before the deletion. Stops at the first deletion above
  // max_doc_opstamp and leaves the cursor there for the commit. Returns nullopt when nothing was
  // removed, so the entry gets no bitset.
  Result<std::optional<BitSet>> delete_in_new_segment(const Segment& segment, DeleteCursor& cursor,
                                                      std::span<const Opstamp> doc_opstamps,
                                                      Opstamp max_doc_opstamp) const override {
    const std::vector<std::string> keys = keys_->of(segment.id());
    BitSet alive = BitSet::with_max_value_and_full(segment.max_doc());
    bool changed = false;
    while (const DeleteOperation* operation = cursor.get()) {
      if (operation->opstamp > max_doc_opstamp) break;
      for (uint32_t doc = 0; doc < keys.size(); ++doc) {
        if (keys[doc] == target_key(*operation) && doc_opstamps[doc] < operation->opstamp) {
          alive.remove(doc);
          changed = true;
        }
      }
      cursor.advance();
    }
    if (!changed) return std::nullopt;
    return alive;
  }

  // Starts from the entry's bitset, if it has one, and removes every document with the deleted key
  // regardless of opstamp, up to target. The meta is updated only when the deleted count grows.
  Result<void> apply_to_segment(const Segment& segment, SegmentEntry& entry, Opstamp target) const override {
    // Counts every call, across all segments, before checking for the failure.
    if (++committed_passes == fail_at_pass) return std::unexpected(EngineError::internal_error("fake delete failed"));
    const std::vector<std::string> keys = keys_->of(segment.id());
    BitSet alive = entry.alive_bitset ? *entry.alive_bitset : BitSet::with_max_value_and_full(segment.max_doc());
    while (const DeleteOperation* operation = entry.delete_cursor.get()) {
      if (operation->opstamp > target) break;
      for (uint32_t doc = 0; doc < keys.size(); ++doc) {
        if (keys[doc] == target_key(*operation)) alive.remove(doc);
      }
      entry.delete_cursor.advance();
    }
    // With keys A, B, A and a deletion of A, one document stays alive and 3 - 1 = 2 are recorded
    // as deleted.
    const uint32_t deleted = segment.max_doc() - static_cast<uint32_t>(alive.len());
    if (deleted > entry.meta.num_deleted_docs()) entry.meta = entry.meta.with_delete_meta(deleted, target);
    return {};
  }

  // Mutable because apply_to_segment is const.
  mutable std::atomic<int> committed_passes{0};
  // The n-th pass over a segment (1-based) fails; 0: never.
  std::atomic<int> fail_at_pass{0};

 private:
  std::shared_ptr<SegmentKeys> keys_;
};

// A schema with the text field "key" and the field "unindexed".
inline Schema key_schema() {
  // Field 0 is "key", which doc_with_key and key_term use; field 1 is "unindexed".
  SchemaBuilder builder;
  builder.add_text_field("key", RAW_STRING_PRESET);
  builder.add_text_field("unindexed", RAW_STRING_PRESET);
  return std::move(builder).build();
}

inline Document doc_with_key(const std::string& key) {
  Document doc;
  doc.add_text(Field(0), key);
  return doc;
}

inline Term key_term(const std::string& key) { return Term::from_field_text(Field(0), key); }

// A RAM index and the fakes wired into indexing components.
struct FakeIndexing {
  // The factory and the applier share one SegmentKeys: what a writer's finish publishes is what
  // deletions are matched against.
  explicit FakeIndexing(FakeConfig config = {})
      : keys(std::make_shared<SegmentKeys>()),
        writers(std::make_shared<FakeSegmentWriterFactory>(config, keys)),
        deletes(std::make_shared<FakeDeleteApplier>(keys)) {}

  // The factory and the applier, as a writer takes them.
  IndexingComponents components() const { return {writers, deletes}; }
  // Asserts that creation succeeded, so each FakeIndexing can create its index only once.
  Index create_index() const {
    auto index = Index::create(ram.box_clone(), key_schema());
    QUORLIN_ASSERT(index.has_value());
    return std::move(*index);
  }
  // Opens a new Index from the same RAM directory, so each call loads the metas that are currently
  // committed.
  Index open_index() const {
    auto index = Index::open(ram.box_clone());
    QUORLIN_ASSERT(index.has_value());
    return std::move(*index);
  }

  RamDirectory ram;
  std::shared_ptr<SegmentKeys> keys;
  std::shared_ptr<FakeSegmentWriterFactory> writers;
  std::shared_ptr<FakeDeleteApplier> deletes;
};

}  // namespace quorlin::testing
