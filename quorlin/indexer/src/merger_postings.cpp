// The terms, postings and positions of a merged segment: per indexed field,
// the union of the readers' terms in byte order; per term, the postings of
// every reader renumbered into the new doc order, deleted documents left
// out. A term left without an alive document is not written.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "quorlin/common/panic.h"
#include "quorlin/fieldnorm/fieldnorm_id.h"
#include "quorlin/indexer/merger.h"
#include "quorlin/termdict/term_merger.h"

namespace quorlin {

namespace {

// Starting capacity for one document's positions; the vector grows beyond it when needed.
constexpr size_t kPositionsCapacity = 1000;
constexpr size_t kInitialDeltaSlots = 512;

// Turns a document's absolute positions into the deltas the serializer
// takes. Grows to the longest document seen and never shrinks.
class PositionDeltaBuffer {
 public:
  PositionDeltaBuffer() : deltas_(kInitialDeltaSlots, 0) {}

  // Positions are expected in increasing order: [3,7,12] give deltas [3,4,5]. The returned span
  // points into the buffer and holds only until the next call.
  std::span<const uint32_t> deltas(std::span<const uint32_t> positions) {
    if (positions.size() > deltas_.size()) deltas_.resize(positions.size(), 0);
    uint32_t previous = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
      deltas_[i] = positions[i] - previous;
      previous = positions[i];
    }
    return std::span<const uint32_t>(deltas_).first(positions.size());
  }

 private:
  std::vector<uint32_t> deltas_;
};

// Wraps a message as a data-corruption engine error.
EngineError corrupted(std::string comment) { return EngineError(DataCorruption::comment_only(std::move(comment))); }

// A postings cursor that met a damaged block ends early; a merge must not
// take that for the end of the term.
Result<void> check_not_corrupted(const SegmentPostings& postings) {
  if (postings.block_postings().is_corrupted()) return std::unexpected(corrupted("damaged postings block in merge"));
  return {};
}

// The term's documents in `postings` that `alive` keeps, walked on a copy.
Result<uint32_t> count_alive(const SegmentPostings& postings, const AliveBitSet& alive) {
  // Walks a copy, so the caller's cursor still starts at the term's first doc for the write pass.
  SegmentPostings walk = postings;
  uint32_t count = 0;
  // The bool adds 0 or 1.
  for (DocId doc = walk.doc(); doc != TERMINATED; doc = walk.advance()) count += alive.is_alive(doc);
  QUORLIN_TRY(check_not_corrupted(walk));
  return count;
}

// One document's postings for the current term, buffered so that a non-appended mapping can write
// its docs in new-id order; the absolute positions are turned into deltas when written.
struct SortedDoc {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;
};

}  // namespace

// Estimates the merged field's total token count. A reader without deletes adds its recorded
// total. Otherwise the alive docs are counted per fieldnorm id, and each count is weighted by that
// id's length. When no norms exist, the recorded total is scaled by the alive fraction: 1000
// tokens with 80 of 100 docs alive adds 800.
Result<uint64_t> estimate_merged_token_count(std::span<const SegmentReader> readers, Field field) {
  uint64_t total = 0;
  for (const SegmentReader& reader : readers) {
    if (reader.max_doc() == reader.num_docs()) {
      total += QUORLIN_TRY(reader.inverted_index(field))->total_num_tokens();
      continue;
    }
    if (const std::optional<FileSlice> slice = reader.fieldnorms_readers().open_read(field)) {
      const FieldNormReader norms = QUORLIN_TRY(FieldNormReader::open_for_segment(*slice, reader.max_doc()));
      // One counter per fieldnorm id, filled from the alive docs only.
      std::array<uint64_t, kNumFieldnormIds> counts{};
      const auto count = [&](DocId doc) { ++counts[norms.id_at(doc)]; };
      if (const std::optional<AliveBitSet>& alive = reader.alive_bitset()) {
        for (const uint32_t doc : alive->iter_alive()) count(doc);
      } else {
        for (DocId doc = 0; doc < reader.max_doc(); ++doc) count(doc);
      }
      for (size_t id = 0; id < kNumFieldnormIds; ++id) total += counts[id] * fieldnorm_length_table[id];
      continue;
    }
    // An empty reader adds nothing, and skipping it avoids a division by zero in the scaling
    // below.
    if (reader.max_doc() == 0) continue;
    const uint64_t tokens = QUORLIN_TRY(reader.inverted_index(field))->total_num_tokens();
    const double scaled = static_cast<double>(tokens) * static_cast<double>(reader.num_docs()) /
                          static_cast<double>(reader.max_doc());
    // Saturating, as a float-to-integer conversion of the estimate should.
    total += scaled >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(std::max(scaled, 0.0));
  }
  return total;
}

// Builds old_to_new once for all fields. Norm readers are opened from the newly written norms,
// sized to max_doc_, for every field that has them. Only indexed fields get postings, and each one
// passes its norm reader on to the field serializer.
Result<void> Merger::merge_postings(InvertedIndexSerializer& serializer, const FieldNormReaders& fieldnorms,
                                    const MergeDocMapping& mapping) const {
  const std::vector<std::vector<DocId>> old_to_new = mapping.old_to_new(merge_inputs(readers_));
  for (const auto& [field, entry] : schema_.fields()) {
    std::optional<FieldNormReader> fieldnorm_reader;
    if (const std::optional<FileSlice> slice = fieldnorms.open_read(field)) {
      fieldnorm_reader = QUORLIN_TRY(FieldNormReader::open_for_segment(*slice, max_doc_));
    }
    if (!entry.is_indexed()) continue;
    QUORLIN_TRY(merge_field_postings(field, std::move(fieldnorm_reader), serializer, mapping, old_to_new));
  }
  return {};
}

// For each term in the readers' union, it keeps the readers' postings that hold at least one alive
// doc, sums their alive counts as the doc freq, and writes the term header. It then writes each
// kept doc under its new id. Under an appended mapping docs go out as they are read; otherwise
// they are buffered, then sorted by new id per term.
Result<void> Merger::merge_field_postings(Field field, std::optional<FieldNormReader> fieldnorm_reader,
                                          InvertedIndexSerializer& serializer, const MergeDocMapping& mapping,
                                          const std::vector<std::vector<DocId>>& old_to_new) const {
  std::vector<uint32_t> positions;
  positions.reserve(kPositionsCapacity);
  PositionDeltaBuffer delta_buffer;

  // Each reader's inverted index, indexed by segment ord, is held for the whole field for the term
  // info and postings lookups below.
  std::vector<std::shared_ptr<const InvertedIndexReader>> inverted_indexes;
  inverted_indexes.reserve(readers_.size());
  for (const SegmentReader& reader : readers_) inverted_indexes.push_back(QUORLIN_TRY(reader.inverted_index(field)));
  std::vector<TermStreamer> streams;
  streams.reserve(inverted_indexes.size());
  for (const auto& inverted_index : inverted_indexes) streams.push_back(QUORLIN_TRY(inverted_index->terms().stream()));
  FstTermMerger merged_terms = QUORLIN_TRY(FstTermMerger::create(std::move(streams)));

  // The estimate is handed to the field serializer before any term is written.
  const uint64_t total_num_tokens = QUORLIN_TRY(estimate_merged_token_count(readers_, field));
  FieldSerializer field_serializer =
      QUORLIN_TRY(serializer.new_field(field, total_num_tokens, std::move(fieldnorm_reader)));
  const std::optional<IndexRecordOption> record_option = field_record_option(schema_.get_field_entry(field));
  QUORLIN_ASSERT_MSG(record_option.has_value(),
                     "Encountered a field that is not supposed to be\n                         indexed. Have you "
                     "modified the schema?");

  const bool with_positions = *record_option == IndexRecordOption::WithFreqsAndPositions;
  std::vector<std::pair<uint32_t, SegmentPostings>> kept;
  std::vector<SortedDoc> sort_buffer;
  while (QUORLIN_TRY(merged_terms.advance())) {
    kept.clear();
    uint32_t total_doc_freq = 0;
    for (const MatchingSegment& match : merged_terms.matching_segments()) {
      const auto ord = static_cast<uint32_t>(match.segment_ord);
      const InvertedIndexReader& inverted_index = *inverted_indexes.at(ord);
      const TermInfo info = QUORLIN_TRY(inverted_index.terms().term_info_from_ord(match.term_ord));
      SegmentPostings postings = QUORLIN_TRY(inverted_index.open_postings_for_term(info, *record_option));
      const std::optional<AliveBitSet>& alive = readers_[ord].alive_bitset();
      const uint32_t alive_count = alive ? QUORLIN_TRY(count_alive(postings, *alive)) : postings.doc_freq();
      // A reader whose docs for this term are all deleted is dropped, so its postings are never
      // walked in the write pass.
      if (alive_count == 0) continue;
      total_doc_freq += alive_count;
      kept.emplace_back(ord, std::move(postings));
    }
    // A term with no alive doc in any reader is not written at all.
    if (total_doc_freq == 0) continue;
    QUORLIN_ASSERT_MSG(!kept.empty(), "assertion failed: !segment_postings_containing_the_term.is_empty()");

    // Every kept postings list must agree on whether freqs are stored; the first one sets the
    // expectation, and a mismatch is treated as corruption.
    const bool has_freqs = !kept.front().second.block_postings().freqs().empty();
    for (const auto& [ord, postings] : kept) {
      if (postings.block_postings().freqs().empty() == has_freqs) {
        return std::unexpected(corrupted("Term freqs are inconsistent across segments"));
      }
    }
    QUORLIN_TRY(field_serializer.new_term(merged_terms.key(), total_doc_freq, has_freqs));

    for (auto& [ord, postings] : kept) {
      const std::vector<DocId>& table = old_to_new[ord];
      for (DocId old_doc = postings.doc(); old_doc != TERMINATED; old_doc = postings.advance()) {
        // A doc id beyond the reader's table marks damaged postings, so it is reported as
        // corruption instead of being read out of range.
        if (old_doc >= table.size()) {
          return std::unexpected(corrupted(fmt::format("postings name document {} of a segment of {} documents",
                                                       old_doc, table.size())));
        }
        const DocId new_doc = table[old_doc];
        // Deleted old docs have no new id and are skipped.
        if (new_doc == MergeDocMapping::kDeleted) continue;
        uint32_t term_freq = 0;
        if (has_freqs) {
          postings.positions(positions);
          term_freq = postings.term_freq();
          // The serializer of a positions field takes one delta per occurrence.
          if (with_positions && positions.size() != term_freq) {
            return std::unexpected(corrupted(fmt::format("document {} holds {} positions for a term frequency of {}",
                                                         old_doc, positions.size(), term_freq)));
          }
        } else {
          // Without freqs, term_freq stays 0 and no positions are written.
          positions.clear();
        }
        if (mapping.is_appended()) {
          field_serializer.write_doc(new_doc, term_freq, delta_buffer.deltas(positions));
        } else {
          // Positions are copied because the shared vector is refilled for the next doc.
          sort_buffer.push_back({new_doc, term_freq, positions});
        }
      }
      // Checked after each reader's walk, because a damaged block ends that loop as if the cursor
      // had reached TERMINATED.
      QUORLIN_TRY(check_not_corrupted(postings));
    }
    if (!mapping.is_appended()) {
      // Each old doc maps to exactly one new id, so the keys are unique and the sort yields
      // increasing doc ids for the serializer.
      std::sort(sort_buffer.begin(), sort_buffer.end(),
                [](const SortedDoc& a, const SortedDoc& b) { return a.doc < b.doc; });
      for (const SortedDoc& doc : sort_buffer) {
        field_serializer.write_doc(doc.doc, doc.term_freq, delta_buffer.deltas(doc.positions));
      }
      sort_buffer.clear();
    }
    QUORLIN_TRY(field_serializer.close_term());
  }
  QUORLIN_TRY(std::move(field_serializer).close());
  return {};
}

}  // namespace quorlin
