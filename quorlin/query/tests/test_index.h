// Small real indexes for the query tests: documents written by the index
// writer into a RAM directory, one segment per commit, and a searcher over
// them. Bodies are lower-case words separated by single spaces, so the
// default analyzer's tokens are the words themselves.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quorlin/fieldnorm/fieldnorm_id.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/index/index.h"
#include "quorlin/index/segment.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/schema/schema.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin::test {

struct TestDoc {
  std::string body;       // "body": positions and fieldnorms
  std::string tag = "";   // "tag": frequencies, no fieldnorms
};

struct TestIndex {
  Field body;
  Field tag;
  Field stored;  // stored only, not indexed
  std::optional<Index> index;
  std::shared_ptr<const Searcher> searcher;

  const SegmentReader& segment(uint32_t ord) const { return searcher->segment_reader(ord); }
};

inline Schema test_schema(Field& body, Field& tag, Field& stored) {
  SchemaBuilder builder;
  TextOptions body_options;
  body_options.indexing = TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions);
  body = builder.add_text_field("body", body_options);
  TextOptions tag_options;
  tag_options.indexing = TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs).set_fieldnorms(false);
  tag = builder.add_text_field("tag", tag_options);
  stored = builder.add_text_field("stored", TextOptions{}.set_stored());
  return std::move(builder).build();
}

// One segment per list, in order; after the segments, the documents holding
// each of `deleted_words` in "body" are deleted in one more commit.
inline TestIndex build_index(const std::vector<std::vector<TestDoc>>& segments,
                             const std::vector<std::string>& deleted_words = {}) {
  TestIndex t;
  Schema schema = test_schema(t.body, t.tag, t.stored);
  auto index = Index::create(std::make_unique<RamDirectory>(), schema);
  EXPECT_TRUE(index.has_value());
  t.index = std::move(*index);
  {
    auto writer = IndexWriter::create(*t.index, 1, 50'000'000);
    EXPECT_TRUE(writer.has_value());
    writer->set_merge_policy(std::make_unique<NoMergePolicy>());
    for (const auto& segment : segments) {
      for (const TestDoc& doc : segment) {
        Document document;
        document.add_text(t.body, doc.body);
        if (!doc.tag.empty()) document.add_text(t.tag, doc.tag);
        document.add_text(t.stored, "x");
        EXPECT_TRUE(writer->add_document(std::move(document)).has_value());
      }
      EXPECT_TRUE(writer->commit().has_value());
    }
    if (!deleted_words.empty()) {
      for (const std::string& word : deleted_words) writer->delete_term(Term::from_field_text(t.body, word));
      EXPECT_TRUE(writer->commit().has_value());
    }
  }
  auto reader = IndexReader::open(*t.index);
  EXPECT_TRUE(reader.has_value());
  t.searcher = reader->searcher();
  EXPECT_EQ(t.searcher->segment_readers().size(), segments.size());
  return t;
}

// Segment `ord` opened again with `deleted` docs marked deleted.
inline SegmentReader reader_with_deletes(const TestIndex& t, uint32_t ord, const std::vector<DocId>& deleted) {
  const uint32_t max_doc = t.segment(ord).max_doc();
  BitSet alive = BitSet::with_max_value_and_full(max_doc);
  for (DocId doc : deleted) alive.remove(doc);
  auto metas = t.index->searchable_segment_metas();
  EXPECT_TRUE(metas.has_value());
  const auto meta = std::find_if(metas->begin(), metas->end(),
                                 [&](const SegmentMeta& m) { return m.id() == t.segment(ord).segment_id(); });
  EXPECT_NE(meta, metas->end());
  auto reader = SegmentReader::open(t.index->segment(*meta), AliveBitSet::for_alive(alive));
  EXPECT_TRUE(reader.has_value());
  return std::move(*reader);
}

inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

inline uint32_t count_word(const std::string& text, const std::string& word) {
  uint32_t n = 0;
  for (const std::string& w : words_of(text)) n += w == word ? 1 : 0;
  return n;
}

// Random bodies over a skewed vocabulary "a" (common) to "f" (rare), of 1 to
// 40 words, a few repeating one word many times.
inline std::vector<TestDoc> random_docs(std::mt19937& rng, size_t n) {
  static const char* const kWords[] = {"a", "a", "a", "b", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  std::vector<TestDoc> docs;
  for (size_t i = 0; i < n; ++i) {
    std::string body;
    const size_t len = 1 + rng() % (rng() % 8 == 0 ? 40 : 8);
    const bool repeat = rng() % 20 == 0;
    const char* repeated = kWords[rng() % std::size(kWords)];
    for (size_t k = 0; k < len; ++k) {
      if (!body.empty()) body += ' ';
      body += repeat ? repeated : kWords[rng() % std::size(kWords)];
    }
    docs.push_back({body, rng() % 3 == 0 ? "t" : "u"});
  }
  return docs;
}

}  // namespace quorlin::test
