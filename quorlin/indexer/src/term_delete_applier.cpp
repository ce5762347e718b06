#include "quorlin/indexer/term_delete_applier.h"

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/core/alive_bitset.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/termdict/term_dictionary.h"
#include "quorlin/query/scoring_mode.h"
#include "quorlin/query/term_query.h"
#include "quorlin/query/weight.h"

namespace quorlin {

namespace {

class WeightDeleteTarget final : public DeleteTarget {
 public:
  WeightDeleteTarget(std::unique_ptr<Weight> weight, Term term) : weight_(std::move(weight)), term_(std::move(term)) {}
  const Weight& weight() const { return *weight_; }
  // What the weight matches: the documents holding this term.
  const Term& term() const { return term_; }

 private:
  std::unique_ptr<Weight> weight_;  // never null
  Term term_;
};

const WeightDeleteTarget& weight_target(const DeleteTarget& target) {
  const auto* weight_target = dynamic_cast<const WeightDeleteTarget*>(&target);
  QUORLIN_ASSERT_MSG(weight_target != nullptr, "a delete target from another applier");
  return *weight_target;
}

// The term dictionaries of one segment, each opened when first asked for.
class SegmentTerms {
 public:
  explicit SegmentTerms(const Segment& segment) : segment_(segment) {}

  // Whether `term` is in the segment's dictionary of its field. Errors: the
  // ".term" file's or the dictionary's.
  [[nodiscard]] Result<bool> contains(const Term& term) {
    if (!composite_) {
      OpenReadResult<FileSlice> file = open_segment_component(segment_, SegmentComponent::Terms);
      if (!file) return std::unexpected(EngineError(std::move(file).error()));
      IoResult<CompositeFile> composite = CompositeFile::open(*file);
      if (!composite) return std::unexpected(EngineError(std::move(composite).error()));
      composite_ = std::move(*composite);
    }
    const uint32_t field = term.field().field_id();
    auto [slot, added] = dictionaries_.try_emplace(field);
    if (added) {
      // A field without a dictionary here has no term here.
      if (const std::optional<FileSlice> sub_file = composite_->open_read(field)) {
        slot->second = QUORLIN_TRY(open_term_dictionary_file(*sub_file));
      }
    }
    if (!slot->second) return false;
    const std::optional<uint64_t> ordinal = QUORLIN_TRY(slot->second->term_ord(term.value_bytes()));
    return ordinal.has_value();
  }

 private:
  const Segment& segment_;
  std::optional<CompositeFile> composite_;
  std::map<uint32_t, std::optional<TermDictionary>> dictionaries_;
};

// Whether an operation at `cursor` up to `target` may match a document of
// `segment`: a term that the segment's dictionary lacks matches none, and
// finding that out opens the ".term" file only. The cursor is a copy.
Result<bool> may_match(const Segment& segment, DeleteCursor cursor, Opstamp target) {
  SegmentTerms terms(segment);
  while (const DeleteOperation* operation = cursor.get()) {
    if (operation->opstamp > target) break;
    if (operation->target != nullptr && QUORLIN_TRY(terms.contains(weight_target(*operation->target).term()))) {
      return true;
    }
    cursor.advance();
  }
  return false;
}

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
      QUORLIN_TRY(weight_target(*target_owner).weight().for_each_no_score(reader, [&](std::span<const DocId> docs) {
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
    return std::make_shared<const WeightDeleteTarget>(std::move(weight), term);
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
    // Most deletions name a term that this segment does not hold (the
    // indexing job deletes the path of every file it indexes, new ones
    // included). Those cost one dictionary lookup: no reader, no bitset, no
    // file, the same meta. An entry with a bitset of its own still has to
    // write it.
    if (!entry.alive_bitset && !QUORLIN_TRY(may_match(current, entry.delete_cursor, target))) {
      while (const DeleteOperation* operation = entry.delete_cursor.get()) {
        if (operation->opstamp > target) break;
        entry.delete_cursor.advance();
      }
      return {};
    }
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
