// Scorer: a DocSet that also gives the score of its current document. Every
// query walks its matches through scorers; the combinators (intersection,
// union, required-optional, exclusion) nest them.
//
// Combinators are templates over their members' concrete types, so a member
// that is a final class (a term scorer) is called without dynamic dispatch.
// Members of unknown type are held as ScorerBox, which owns a boxed scorer
// and is itself a Scorer forwarding every operation.
//
// A scorer stands on its first document when built, moves forward only and
// belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "quorlin/postings/doc_set.h"

namespace quorlin {

using Score = float;

class Scorer : public DocSet {
 public:
  // The score of the current document. Not const: a scorer may move a
  // member or fill a cache to compute it. Meaningless on TERMINATED.
  virtual Score score() = 0;

 protected:
  Scorer() = default;
  Scorer(const Scorer&) = default;
  Scorer(Scorer&&) = default;
  Scorer& operator=(const Scorer&) = default;
  Scorer& operator=(Scorer&&) = default;
};

// An owned boxed scorer as a scorer value. Move-only; never null (a
// moved-from box may only be destroyed or assigned to).
class ScorerBox final : public Scorer {
 public:
  explicit ScorerBox(std::unique_ptr<Scorer> scorer) : scorer_(std::move(scorer)) {}
  ScorerBox(ScorerBox&&) noexcept = default;
  ScorerBox& operator=(ScorerBox&&) noexcept = default;
  ScorerBox(const ScorerBox&) = delete;
  ScorerBox& operator=(const ScorerBox&) = delete;

  DocId advance() final { return scorer_->advance(); }
  DocId seek(DocId target) final { return scorer_->seek(target); }
  size_t fill_buffer(std::span<DocId, kDocSetBufferLen> buffer) final { return scorer_->fill_buffer(buffer); }
  DocId doc() const final { return scorer_->doc(); }
  uint32_t size_hint() const final { return scorer_->size_hint(); }
  uint32_t count(std::span<const uint8_t> alive_bytes) final { return scorer_->count(alive_bytes); }
  uint32_t count_including_deleted() final { return scorer_->count_including_deleted(); }
  bool is_corrupted() const final { return scorer_->is_corrupted(); }
  Score score() final { return scorer_->score(); }

  Scorer& get() { return *scorer_; }
  // Gives the boxed scorer back; the box is then empty.
  std::unique_ptr<Scorer> release() && { return std::move(scorer_); }

 private:
  std::unique_ptr<Scorer> scorer_;
};

// The scorer that matches nothing: TERMINATED from the start, every count
// 0, score 0.0. It stands for members dropped at build time too, and then
// keeps their damage.
class EmptyScorer final : public Scorer {
 public:
  EmptyScorer() = default;
  explicit EmptyScorer(bool corrupted) : corrupted_(corrupted) {}

  DocId advance() final { return TERMINATED; }
  DocId seek(DocId) final { return TERMINATED; }
  size_t fill_buffer(std::span<DocId, kDocSetBufferLen>) final { return 0; }
  DocId doc() const final { return TERMINATED; }
  uint32_t size_hint() const final { return 0; }
  uint32_t count(std::span<const uint8_t>) final { return 0; }
  uint32_t count_including_deleted() final { return 0; }
  bool is_corrupted() const final { return corrupted_; }
  Score score() final { return 0.0f; }

 private:
  bool corrupted_ = false;
};

}  // namespace quorlin
