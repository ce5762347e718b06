#include "quorlin/query/automaton_weight.h"

#include <utility>

#include "quorlin/core/inverted_index_reader.h"
#include "quorlin/postings/block_segment_postings.h"
#include "quorlin/schema/index_record_option.h"
#include "quorlin/termdict/term_streamer.h"
#include "postings_damage.h"

namespace quorlin {
namespace {

// The smallest key above every key that starts with `prefix`: trailing 0xFF
// bytes dropped and the last byte left incremented. None when every byte is
// 0xFF (nothing is above them all).
std::optional<std::vector<uint8_t>> prefix_end(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> end(prefix.begin(), prefix.end());
  while (!end.empty() && end.back() == 0xFF) end.pop_back();
  if (end.empty()) return std::nullopt;
  ++end.back();
  return end;
}

// The dictionary's keys the automaton accepts, those of the Json path only
// when there is one.
Result<TermStreamer> accepted_stream(const InvertedIndexReader& index, const LevenshteinAutomaton& automaton,
                                     const std::optional<std::vector<uint8_t>>& json_path_prefix) {
  TermStreamerBuilder search = index.terms().search(automaton);
  if (json_path_prefix) {
    search.ge(*json_path_prefix);
    if (auto end = prefix_end(*json_path_prefix)) search.lt(*end);
  }
  return search.into_stream();
}

AcceptedTerm accepted_term(const TermStreamer& terms) {
  const std::span<const uint8_t> key = terms.key();
  return {std::string(reinterpret_cast<const char*>(key.data()), key.size()), terms.value()};
}

// The docs of every accepted term, OR-ed into one set; the terms go to `kept`
// when given, so that nobody walks the dictionary again for them.
Result<BitSet> walk_matching_docs(const InvertedIndexReader& index, uint32_t max_doc, Field field,
                                  const LevenshteinAutomaton& automaton,
                                  const std::optional<std::vector<uint8_t>>& json_path_prefix,
                                  std::vector<AcceptedTerm>* kept) {
  BitSet docs = BitSet::with_max_value(max_doc);
  TermStreamer terms = QUORLIN_TRY(accepted_stream(index, automaton, json_path_prefix));
  while (QUORLIN_TRY(terms.advance())) {
    if (kept != nullptr) kept->push_back(accepted_term(terms));
    // Doc ids only: frequencies are neither decoded nor read. Used in place:
    // moved out of the result, its two block buffers were copied (1 KiB)
    // for every accepted term.
    Result<BlockSegmentPostings> opened =
        index.open_block_postings_for_term(terms.value(), IndexRecordOption::Basic);
    if (!opened) return std::unexpected(std::move(opened).error());
    BlockSegmentPostings& postings = *opened;
    for (std::span<const DocId> block = postings.docs(); !block.empty(); block = postings.docs()) {
      for (const DocId doc : block) {
        // The postings bytes are untrusted: a doc id past the segment is
        // damage, not a broken invariant.
        if (doc >= max_doc) return std::unexpected(corrupt_postings(field, "hold a doc id past max_doc"));
        docs.insert(doc);
      }
      postings.advance();
    }
    if (postings.is_corrupted()) return std::unexpected(corrupt_postings(field, "hold a damaged block"));
  }
  return docs;
}

}  // namespace

AutomatonWeight::AutomatonWeight(Field field, std::shared_ptr<const LevenshteinDfa> dfa,
                                 std::optional<std::vector<uint8_t>> json_path_prefix)
    : field_(field), automaton_(std::move(dfa)), json_path_prefix_(std::move(json_path_prefix)) {}

Result<BitSet> AutomatonWeight::matching_docs(const SegmentReader& reader) const {
  std::shared_ptr<const InvertedIndexReader> index = QUORLIN_TRY(reader.inverted_index(field_));
  const InvertedIndexReader* key = index.get();
  if (keep_docs_) {
    auto matched = matched_.lock_ignoring_poison();
    if (auto found = matched->find(key); found != matched->end()) return found->second.docs;
  }
  BitSet docs;
  if (keep_accepted_) {
    std::vector<AcceptedTerm> kept;
    docs = QUORLIN_TRY(walk_matching_docs(*index, reader.max_doc(), field_, automaton_, json_path_prefix_, &kept));
    auto terms = std::make_shared<const std::vector<AcceptedTerm>>(std::move(kept));
    accepted_.lock_ignoring_poison()->insert_or_assign(key, KeptTerms{index, std::move(terms)});
  } else {
    docs = QUORLIN_TRY(matching_docs(*index, reader.max_doc()));
  }
  if (keep_docs_) matched_.lock_ignoring_poison()->insert_or_assign(key, KeptDocs{std::move(index), docs});
  return docs;
}

Result<BitSet> AutomatonWeight::matching_docs(const InvertedIndexReader& index, uint32_t max_doc) const {
  return walk_matching_docs(index, max_doc, field_, automaton_, json_path_prefix_, nullptr);
}

Result<std::shared_ptr<const std::vector<AcceptedTerm>>> AutomatonWeight::accepted_terms(
    const SegmentReader& reader) const {
  std::shared_ptr<const InvertedIndexReader> index = QUORLIN_TRY(reader.inverted_index(field_));
  {
    auto accepted = accepted_.lock_ignoring_poison();
    if (auto found = accepted->find(index.get()); found != accepted->end()) return found->second.terms;
  }
  std::vector<AcceptedTerm> walked;
  TermStreamer stream = QUORLIN_TRY(accepted_stream(*index, automaton_, json_path_prefix_));
  while (QUORLIN_TRY(stream.advance())) walked.push_back(accepted_term(stream));
  auto terms = std::make_shared<const std::vector<AcceptedTerm>>(std::move(walked));
  if (keep_accepted_) {
    const InvertedIndexReader* key = index.get();
    accepted_.lock_ignoring_poison()->insert_or_assign(key, KeptTerms{std::move(index), terms});
  }
  return terms;
}

Result<std::unique_ptr<ConstScorer>> AutomatonWeight::const_scorer(const SegmentReader& reader, Score boost) const {
  BitSet docs = QUORLIN_TRY(matching_docs(reader));
  return std::make_unique<ConstScorer>(BitSetDocSet(std::move(docs)), boost);
}

Result<std::unique_ptr<Scorer>> AutomatonWeight::scorer(const SegmentReader& reader, Score boost) const {
  std::unique_ptr<Scorer> scorer = QUORLIN_TRY(const_scorer(reader, boost));
  return scorer;
}

Result<Explanation> AutomatonWeight::explain(const SegmentReader& reader, DocId doc) const {
  std::unique_ptr<ConstScorer> scorer = QUORLIN_TRY(const_scorer(reader, 1.0f));
  // TERMINATED is no document, though a seek to it returns it.
  if (doc == TERMINATED || scorer->seek(doc) != doc) {
    return std::unexpected(EngineError::invalid_argument("Document does not exist"));
  }
  return Explanation("AutomatonScorer", 1.0f);
}

}  // namespace quorlin
