// IndexAccess: what one indexing run asks of the index while it holds the
// engine lock: the terms of a field as committed, with a test of whether a
// live document still holds each, and the run's index writer.
//
// The job is written against this interface so that the engine stays out of
// its decisions; `open_engine_index_access` gives the real one. One object
// serves one run on the job's thread; not thread-safe. Every error is the
// text the job reports (an engine error's display text).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quorlin/schema/document/document.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/term.h"

namespace tarnwick {

class OpenedIndex;

// One term of one segment's dictionary.
class SegmentTerm {
 public:
  virtual ~SegmentTerm() = default;
  // The term's value bytes (the text after the field-and-type header).
  virtual std::string_view value() const = 0;
  // Whether a live document of the segment holds the term: true at once in
  // a segment without deletions, otherwise the postings are walked until
  // the first live document. Error: the postings cannot be read.
  [[nodiscard]] virtual std::expected<bool, std::string> has_live_holder() const = 0;
};

// Returns true to go on, false to stop the visit, or an error that ends it.
using TermVisitor = std::function<std::expected<bool, std::string>(const SegmentTerm& term)>;

class IndexAccess {
 public:
  virtual ~IndexAccess() = default;

  // Opens a fresh reader of the committed index and visits, segment by
  // segment in the reader's order, every term of `field` in key order; the
  // reader is released on return. Errors: the reader, a segment's inverted
  // index or a term stream cannot be opened; the visitor's error.
  [[nodiscard]] virtual std::expected<void, std::string> visit_terms(quorlin::Field field,
                                                                     const TermVisitor& visit) = 0;

  // Creates the run's writer (one worker, 32 MiB) with merging turned off.
  // Precondition for the calls below: a writer exists.
  [[nodiscard]] virtual std::expected<void, std::string> create_writer() = 0;
  // Whether the last create_writer failed because another writer, in this
  // process or another, holds the index.
  virtual bool writer_lock_busy() const { return false; }
  [[nodiscard]] virtual std::expected<void, std::string> add_document(quorlin::Document document) = 0;
  // Queues the deletion of every document holding `term`; never fails.
  virtual void delete_term(const quorlin::Term& term) = 0;
  // A commit carries the run's mark: the rebuild mark over an index being
  // rebuilt, the run's own otherwise. With nothing queued it marks the
  // index alone. One whose "meta.json" was replaced succeeds, even when the
  // folder could not be synced after it.
  [[nodiscard]] virtual std::expected<void, std::string> commit() = 0;
  // The run's final commit. Only that of a `completed` run (not cancelled)
  // clears the mark. The writer stays in every case, so that a run whose
  // final commit failed takes back its command's change while it still
  // keeps other runs out.
  [[nodiscard]] virtual std::expected<void, std::string> final_commit(bool completed) = 0;
  // After a failed run, while the writer still exists: when its commits
  // wrote nothing but the run's mark (no document was added or deleted),
  // commits "meta.json"'s payload as the writer found it, so that the index
  // is as the run found it. Nothing otherwise. Error: the commit's.
  [[nodiscard]] virtual std::expected<void, std::string> take_back_mark() { return {}; }
  // After the final commit: waits for the writer's threads and drops the
  // writer, which is gone afterwards in every case. Error: a thread failed
  // (what was committed stands).
  [[nodiscard]] virtual std::expected<void, std::string> wait_merging_threads() = 0;
  // Drops the writer (uncommitted work is lost). No-op without one.
  virtual void drop_writer() = 0;
};

// Makes the access of one run over the index behind the engine lock (which
// the caller holds for the access's whole life). Error: the run's error
// text.
using IndexAccessFactory =
    std::function<std::expected<std::unique_ptr<IndexAccess>, std::string>(OpenedIndex& index)>;

// The engine's access, for an index that setup opened with the engine
// backend. Error: another backend opened it.
std::expected<std::unique_ptr<IndexAccess>, std::string> open_engine_index_access(OpenedIndex& index);

}  // namespace tarnwick
