// AutomatonWeight: the weight of a fuzzy term query. Per segment it walks the
// field's term dictionary with the query's Levenshtein automaton, ORs the
// documents of every accepted term into one bit set of the segment and
// scores each of them with the boost.
//
// Built once per search by `FuzzyTermQuery::automaton_weight` and then
// immutable but for the memos of accepted terms and matching documents,
// which mutexes guard: scorers of different segments may be built on several
// threads at once; each scorer belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorlin/common/bitset.h"
#include "quorlin/common/mutex.h"
#include "quorlin/common/error.h"
#include "quorlin/core/inverted_index_reader.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/levenshtein/dfa.h"
#include "quorlin/query/bitset_doc_set.h"
#include "quorlin/query/explanation.h"
#include "quorlin/query/levenshtein_automaton.h"
#include "quorlin/query/weight.h"
#include "quorlin/schema/field.h"
#include "quorlin/termdict/term_info.h"

namespace quorlin {

// A dictionary key the automaton accepted and its TermInfo.
struct AcceptedTerm {
  std::string key;
  TermInfo info;
};

class AutomatonWeight final : public Weight {
 public:
  // `json_path_prefix`, for a Json term only: the encoded path and its 0x00
  // end; the walk then sees only the keys of that path.
  AutomatonWeight(Field field, std::shared_ptr<const LevenshteinDfa> dfa,
                  std::optional<std::vector<uint8_t>> json_path_prefix = std::nullopt);

  // The segment's documents (deleted ones included) that hold a term the
  // automaton accepts, in one set of max_doc bits. Errors: those of
  // `SegmentReader::inverted_index`, unchanged; a damaged dictionary or
  // postings list: DataCorrupted or Io.
  [[nodiscard]] Result<BitSet> matching_docs(const SegmentReader& reader) const;
  // The same over one field's inverted index of a segment of `max_doc`
  // documents. Errors: DataCorrupted or Io as above.
  [[nodiscard]] Result<BitSet> matching_docs(const InvertedIndexReader& index, uint32_t max_doc) const;

  // `matching_docs` as a doc set, every document scoring `boost`. Stands on
  // its first document.
  [[nodiscard]] Result<std::unique_ptr<ConstScorer>> const_scorer(const SegmentReader& reader, Score boost) const;

  [[nodiscard]] Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // Value 1.0, "AutomatonScorer", for a matching document; InvalidArgument
  // "Document does not exist" otherwise.
  [[nodiscard]] Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;
  // count, for_each, for_each_no_score and for_each_pruning are the
  // defaults: the scorer at boost 1.0.

  // Makes every later walk of a segment's dictionary (a scorer's, a
  // `matching_docs` of a SegmentReader) keep the terms it accepts, for
  // `accepted_terms`. Call before the weight is shared.
  void keep_accepted_terms() { keep_accepted_ = true; }
  // Makes every later `matching_docs` of a SegmentReader (a scorer's too)
  // keep the set it found, so that the next one for that segment copies it
  // instead of walking the dictionary again: max_doc / 8 bytes per segment
  // while the weight lives. Call before the weight is shared.
  void keep_matching_docs() { keep_docs_ = true; }

  // The keys of the segment's field dictionary that the automaton accepts,
  // in key order, with their TermInfos. Those an earlier walk kept when
  // `keep_accepted_terms` was called, else a walk of the dictionary now
  // (kept in turn). The list lives as long as the returned pointer.
  // Errors: those of `SegmentReader::inverted_index`; a damaged dictionary:
  // DataCorrupted or Io.
  [[nodiscard]] Result<std::shared_ptr<const std::vector<AcceptedTerm>>> accepted_terms(
      const SegmentReader& reader) const;

  Field field() const { return field_; }
  const LevenshteinAutomaton& automaton() const { return automaton_; }
  const std::optional<std::vector<uint8_t>>& json_path_prefix() const { return json_path_prefix_; }

 private:
  Field field_;
  LevenshteinAutomaton automaton_;
  std::optional<std::vector<uint8_t>> json_path_prefix_;
  bool keep_accepted_ = false;
  bool keep_docs_ = false;

  // Keyed by the field index, which the entry holds so that its address is
  // not reused while the weight lives.
  struct KeptTerms {
    std::shared_ptr<const InvertedIndexReader> index;
    std::shared_ptr<const std::vector<AcceptedTerm>> terms;
  };
  mutable Mutex<std::unordered_map<const InvertedIndexReader*, KeptTerms>> accepted_;
  struct KeptDocs {
    std::shared_ptr<const InvertedIndexReader> index;
    BitSet docs;
  };
  mutable Mutex<std::unordered_map<const InvertedIndexReader*, KeptDocs>> matched_;
};

}  // namespace quorlin
