// One term's postings written by the engine's postings serializer into a RAM
// file and opened again, so that term scorers run over real blocks, skip
// entries and stored block maxima.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/postings/postings_serializer.h"
#include "quorlin/postings/segment_postings.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin::test {

struct DocFreq {
  DocId doc;
  uint32_t term_freq;
};

// Writes `docs` (increasing) as one WithFreqs term; `writer_norms` are the
// fieldnorms the writer ranks block maxima with (none: no block maxima),
// with `writer_average` the field's tokens per document.
inline SegmentPostings write_term(const std::vector<DocFreq>& docs, std::optional<FieldNormReader> writer_norms,
                                  float writer_average,
                                  IndexRecordOption requested = IndexRecordOption::WithFreqs) {
  RamDirectory dir;
  auto handle = dir.open_write("p");
  EXPECT_TRUE(handle.has_value());
  uint64_t end = 0;
  {
    PostingsSerializer serializer(*handle, IndexRecordOption::WithFreqs, std::move(writer_norms), writer_average);
    serializer.new_term(static_cast<uint32_t>(docs.size()), true);
    for (const DocFreq& d : docs) serializer.write_doc(d.doc, d.term_freq);
    EXPECT_TRUE(serializer.close_term().has_value());
    end = serializer.written_bytes();
  }
  EXPECT_TRUE(handle->terminate().has_value());
  auto data = dir.open_read("p");
  EXPECT_TRUE(data.has_value());
  TermInfo info;
  info.doc_freq = static_cast<uint32_t>(docs.size());
  info.postings_range = {0, end};
  auto block = BlockSegmentPostings::open(info, *data, IndexRecordOption::WithFreqs, requested);
  EXPECT_TRUE(block.has_value());
  return SegmentPostings(std::move(*block), std::nullopt);
}

// `num_docs` docs among the first `max_doc` with random frequencies (a few
// above 255) and fieldnorm ids (a few long documents).
struct RandomTerm {
  std::vector<DocFreq> docs;
  std::vector<uint8_t> fieldnorm_ids;  // one per doc of the segment
};

inline RandomTerm random_term(std::mt19937& rng, uint32_t max_doc, uint32_t num_docs) {
  RandomTerm term;
  term.fieldnorm_ids.resize(max_doc);
  for (uint8_t& id : term.fieldnorm_ids) id = static_cast<uint8_t>(rng() % 10 == 0 ? 40 + rng() % 80 : rng() % 40);
  std::vector<DocId> all(max_doc);
  for (DocId d = 0; d < max_doc; ++d) all[d] = d;
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(num_docs);
  std::sort(all.begin(), all.end());
  for (DocId d : all) {
    const uint32_t tf = rng() % 50 == 0 ? 200 + rng() % 200 : 1 + rng() % (rng() % 4 == 0 ? 30 : 3);
    term.docs.push_back({d, tf});
  }
  return term;
}

inline FieldNormReader norms_of(const std::vector<uint8_t>& ids) {
  return FieldNormReader::from_bytes(SharedBytes::from_vec(ids));
}

}  // namespace quorlin::test
