#include "quorlin/query/automaton_weight.h"

#include <utility>

#include "quorlin/core/inverted_index_reader.h"
#include "quorlin/postings/block_segment_postings.h"
#include "quorlin/schema/index_record_option.h"
#include "quorlin/termdict/term_streamer.h"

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

DataCorruption corrupt_postings(Field field, const char* what) {
  return DataCorruption::comment_only(
      std::string("postings of field ") + std::to_string(field.field_id()) + " " + what);
}

}  // namespace

AutomatonWeight::AutomatonWeight(Field field, std::shared_ptr<const LevenshteinDfa> dfa,
                                 std::optional<std::vector<uint8_t>> json_path_prefix)
    : field_(field), automaton_(std::move(dfa)), json_path_prefix_(std::move(json_path_prefix)) {}

Result<BitSet> AutomatonWeight::matching_docs(const SegmentReader& reader) const {
  const std::shared_ptr<const InvertedIndexReader> index = QUORLIN_TRY(reader.inverted_index(field_));
  return matching_docs(*index, reader.max_doc());
}

Result<BitSet> AutomatonWeight::matching_docs(const InvertedIndexReader& index, uint32_t max_doc) const {
  BitSet docs = BitSet::with_max_value(max_doc);
  TermStreamerBuilder search = index.terms().search(automaton_);
  if (json_path_prefix_) {
    search.ge(*json_path_prefix_);
    if (auto end = prefix_end(*json_path_prefix_)) search.lt(*end);
  }
  TermStreamer terms = QUORLIN_TRY(search.into_stream());
  while (QUORLIN_TRY(terms.advance())) {
    // Doc ids only: frequencies are neither decoded nor read.
    BlockSegmentPostings postings =
        QUORLIN_TRY(index.open_block_postings_for_term(terms.value(), IndexRecordOption::Basic));
    for (std::span<const DocId> block = postings.docs(); !block.empty(); block = postings.docs()) {
      for (const DocId doc : block) {
        // The postings bytes are untrusted: a doc id past the segment is
        // damage, not a broken invariant.
        if (doc >= max_doc) return std::unexpected(corrupt_postings(field_, "hold a doc id past max_doc"));
        docs.insert(doc);
      }
      postings.advance();
    }
    if (postings.is_corrupted()) return std::unexpected(corrupt_postings(field_, "hold a damaged block"));
  }
  return docs;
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
