#include "quorlin/indexer/term_delete_applier.h"

#include <functional>
#include <utility>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/core/alive_bitset.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/query/scoring_mode.h"
#include "quorlin/query/term_query.h"
#include "quorlin/query/weight.h"

namespace quorlin {

namespace {

class WeightDeleteTarget final : public DeleteTarget {
 public:
  explicit WeightDeleteTarget(std::unique_ptr<Weight> weight) : weight_(std::move(weight)) {}
  const Weight& weight() const { return *weight_; }

 private:
  std::unique_ptr<Weight> weight_;  // never null
};

// Runs the operations at `cursor` whose opstamp is at most `target` against
// `reader`, clearing the bits of the documents they match in `alive`. With
// `doc_opstamps` (a new segment), a document added at or after an
// operation's opstamp survives it. Result: whether any bit was cleared. An
// error leaves the cursor on the operation that failed.
Result<bool> delete_pass(BitSet& alive, const SegmentReader& reader, DeleteCursor& cursor,
                         std::optional<std::span<const Opstamp>> doc_opstamps, Opstamp target) {
  bool changed = false;
  while (const DeleteOperation* operation = cursor.get()) {
    if (operation->opstamp > target) break;
    const Opstamp opstamp = operation->opstamp;
    // Keeps the target alive while the cursor may move to another block.
    const std::shared_ptr<const DeleteTarget> target_owner = operation->target;
    if (target_owner != nullptr) {
      const auto* weight_target = dynamic_cast<const WeightDeleteTarget*>(target_owner.get());
      QUORLIN_ASSERT_MSG(weight_target != nullptr, "a delete target from another applier");
      QUORLIN_TRY(weight_target->weight().for_each_no_score(reader, [&](std::span<const DocId> docs) {
        for (const DocId doc : docs) {
          if (doc_opstamps && doc < doc_opstamps->size() && (*doc_opstamps)[doc] >= opstamp) continue;
          alive.remove(doc);
          changed = true;
        }
      }));
    }
    cursor.advance();
  }
  return changed;
}

Result<void> write_delete_file(const Segment& segment, const BitSet& alive) {
  OpenWriteResult<WriteHandle> handle = segment.open_write(SegmentComponent::Delete);
  if (!handle) return std::unexpected(EngineError(std::move(handle).error()));
  const std::vector<uint8_t> body = serialize_alive_bitset(alive);
  IoResult<void> written = handle->write_all(body);
  if (written) written = handle->flush();
  if (written) written = handle->terminate();
  if (!written) return std::unexpected(EngineError(std::move(written).error()));
  return {};
}

class TermDeleteApplier final : public DeleteApplier {
 public:
  Result<std::shared_ptr<const DeleteTarget>> target_for_term(const Index& index, const Term& term) const override {
    const TermQuery query(term, IndexRecordOption::Basic);
    std::unique_ptr<Weight> weight = QUORLIN_TRY(query.weight(ScoringMode::disabled(index.schema())));
    return std::make_shared<const WeightDeleteTarget>(std::move(weight));
  }

  Result<std::optional<BitSet>> delete_in_new_segment(const Segment& segment, DeleteCursor& cursor,
                                                      std::span<const Opstamp> doc_opstamps,
                                                      Opstamp max_doc_opstamp) const override {
    const SegmentReader reader = QUORLIN_TRY(SegmentReader::open(segment));
    BitSet alive = BitSet::with_max_value_and_full(segment.max_doc());
    const bool changed = QUORLIN_TRY(delete_pass(alive, reader, cursor, doc_opstamps, max_doc_opstamp));
    if (!changed) return std::nullopt;
    return std::optional<BitSet>(std::move(alive));
  }

  Result<void> apply_to_segment(const Segment& segment, SegmentEntry& entry, Opstamp target) const override {
    // The entry's meta is the segment's current state (its ".del" file).
    const Segment current(segment.index(), entry.meta);
    const SegmentReader reader = QUORLIN_TRY(SegmentReader::open(current));
    BitSet alive = entry.alive_bitset ? *entry.alive_bitset : BitSet::with_max_value_and_full(current.max_doc());
    const uint32_t deleted_before = entry.meta.num_deleted_docs();
    QUORLIN_TRY(delete_pass(alive, reader, entry.delete_cursor, std::nullopt, target));
    if (reader.alive_bitset()) alive.intersect_update(reader.alive_bitset()->bitset());
    const uint32_t deleted_now = current.max_doc() - static_cast<uint32_t>(alive.len());
    // Only matches of documents already deleted: no new file, same record.
    if (deleted_now <= deleted_before) return {};
    const Segment updated = current.with_delete_meta(deleted_now, target);
    QUORLIN_TRY(write_delete_file(updated, alive));
    entry.meta = updated.meta();
    return {};
  }
};

}  // namespace

std::shared_ptr<const DeleteApplier> make_term_delete_applier() { return std::make_shared<const TermDeleteApplier>(); }

}  // namespace quorlin
