// A merged index must search exactly like the segments it was merged from:
// the same hits with the same BM25 scores (given the same statistics), the
// same positions and field norms, the same stored documents, and no deleted
// document. Segments are written through IndexWriter into a RAM directory,
// then merged through the segment updater's own merge task.
#include "quorlin/indexer/merger.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorlin/core/segment_reader.h"
#include "quorlin/fieldnorm/fieldnorm_id.h"
#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/indexer/merger_support.h"
#include "quorlin/indexer/segment_updater.h"
#include "quorlin/query/scoring_mode.h"
#include "quorlin/query/term_query.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/testing/ram_directory.h"
#include "segment_files.h"

namespace quorlin {
namespace {

constexpr const char* kWords[] = {"a", "a", "a", "b", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
constexpr const char* kTags[] = {"red", "green", "blue"};

struct Fields {
  Field body;  // positions, field norms, stored
  Field tag;   // frequencies, no field norms
  Field id;    // raw, basic, stored: finds a document again after the merge
};

Schema merge_schema(Fields& f) {
  SchemaBuilder builder;
  TextOptions body;
  body.indexing = TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions);
  f.body = builder.add_text_field("body", body.set_stored());
  TextOptions tag;
  tag.indexing = TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs).set_fieldnorms(false);
  f.tag = builder.add_text_field("tag", tag);
  TextOptions id;
  id.indexing = TextFieldIndexing{}.set_tokenizer("raw").set_index_option(IndexRecordOption::Basic);
  f.id = builder.add_text_field("id", id.set_stored());
  return std::move(builder).build();
}

std::string random_body(std::mt19937& rng) {
  std::string body;
  const size_t len = 1 + rng() % (rng() % 6 == 0 ? 30 : 8);
  for (size_t k = 0; k < len; ++k) {
    if (!body.empty()) body += ' ';
    body += kWords[rng() % std::size(kWords)];
  }
  return body;
}

std::string id_of(const Document& doc, Field id) {
  for (const FieldValue& value : doc) {
    if (value.field == id && value.value.as_str() != nullptr) return *value.value.as_str();
  }
  ADD_FAILURE() << "document without id";
  return "";
}

// Everything a search can see of an index, keyed by document id, scored with
// the statistics of `stats`.
struct SearchView {
  std::map<std::string, std::map<std::string, float>> hits;  // query term -> id -> score
  std::map<std::string, Document> stored;                     // id -> stored document
  std::map<std::string, std::map<std::string, std::vector<uint32_t>>> positions;  // word -> id -> positions
  std::map<std::string, uint8_t> body_fieldnorms;                                 // id -> fieldnorm id

  friend bool operator==(const SearchView&, const SearchView&) = default;
};

SearchView view_of(const Searcher& searcher, const Searcher& stats, const Fields& f) {
  SearchView view;
  std::vector<Term> terms;
  for (const char* word : kWords) terms.push_back(Term::from_field_text(f.body, word));
  for (const char* tag : kTags) terms.push_back(Term::from_field_text(f.tag, tag));
  for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    const SegmentReader& reader = searcher.segment_reader(ord);
    const auto alive = [&](DocId doc) { return !reader.alive_bitset() || reader.alive_bitset()->is_alive(doc); };
    std::vector<std::string> ids(reader.max_doc());
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
      if (!alive(doc)) continue;
      auto document = searcher.doc({ord, doc});
      EXPECT_TRUE(document.has_value()) << document.error();
      ids[doc] = id_of(*document, f.id);
      view.stored[ids[doc]] = *document;
    }
    for (const Term& term : terms) {
      const TermQuery query(term, IndexRecordOption::WithFreqs);
      const std::unique_ptr<Weight> weight = query.weight(ScoringMode::enabled(stats)).value();
      auto& hits = view.hits[term.debug()];
      EXPECT_TRUE(weight->for_each(reader, [&](DocId doc, Score score) {
        if (alive(doc)) hits[ids.at(doc)] = score;
      }));
    }
    const auto body_index = reader.inverted_index(f.body).value();
    const FieldNormReader norms = reader.fieldnorms_readers().get_field(f.body, searcher.schema()).value();
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
      if (alive(doc)) view.body_fieldnorms[ids[doc]] = norms.id_at(doc);
    }
    for (const char* word : kWords) {
      std::optional<SegmentPostings> postings =
          body_index->read_postings(Term::from_field_text(f.body, word), IndexRecordOption::WithFreqsAndPositions)
              .value();
      if (!postings) continue;
      SegmentPostings& p = *postings;
      for (DocId doc = p.doc(); doc != TERMINATED; doc = p.advance()) {
        if (!alive(doc)) continue;
        std::vector<uint32_t> positions;
        p.positions(positions);
        EXPECT_EQ(positions.size(), p.term_freq());
        view.positions[word][ids[doc]] = positions;
      }
    }
  }
  return view;
}

struct Built {
  Fields f;
  Index index;
  std::vector<std::string> deleted_ids;
  std::map<std::string, uint32_t> body_tokens;  // id -> token count of the body
};

struct MergeCase {
  const char* name;
  std::vector<uint32_t> segment_sizes;
  uint32_t delete_every;  // 0: none; else every n-th document is deleted
  Compressor compression;
  uint64_t block_size;
  bool dedicated_thread;
  std::vector<uint32_t> emptied_segments;  // every document of these is deleted
};

std::shared_ptr<const Searcher> open_searcher(const Index& index) {
  auto reader = IndexReader::open(index);
  EXPECT_TRUE(reader.has_value()) << reader.error();
  return reader->searcher();
}

// Merges every committed segment through the updater's merge task.
Result<std::optional<SegmentMeta>> merge_all(const IndexWriter& writer) {
  const SegmentUpdater& updater = writer.segment_updater();
  std::vector<SegmentId> ids;
  for (const SegmentMeta& meta : updater.segment_manager().get_mergeable_segments({}).first) ids.push_back(meta.id());
  return updater.start_merge(MergeOperation(updater.merge_operations(), updater.load_meta()->opstamp, ids)).wait();
}

class MergedIndex : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergedIndex, SearchesLikeTheSegmentsItWasMergedFrom) {
  const MergeCase& c = GetParam();
  Fields f;
  IndexSettings settings;
  settings.docstore_compression = c.compression;
  settings.docstore_blocksize = c.block_size;
  settings.docstore_compress_dedicated_thread = c.dedicated_thread;
  RamDirectory ram;
  auto index = Index::create(std::make_unique<RamDirectory>(ram), merge_schema(f), settings);
  ASSERT_TRUE(index.has_value()) << index.error();
  auto writer = IndexWriter::create(*index, 1, 50'000'000);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  writer->set_merge_policy(std::make_unique<NoMergePolicy>());

  std::mt19937 rng(7);
  uint32_t n = 0;
  std::set<std::string> deleted;
  uint64_t alive_body_tokens = 0;
  for (uint32_t s = 0; s < c.segment_sizes.size(); ++s) {
    const bool emptied = std::ranges::find(c.emptied_segments, s) != c.emptied_segments.end();
    for (uint32_t i = 0; i < c.segment_sizes[s]; ++i, ++n) {
      const std::string id = fmt::format("d{}", n);
      const std::string body = random_body(rng);
      Document doc;
      doc.add_text(f.body, body);
      // Some documents lack the tag, some have it twice.
      for (uint32_t t = 0; t < rng() % 3; ++t) doc.add_text(f.tag, kTags[rng() % std::size(kTags)]);
      doc.add_text(f.id, id);
      ASSERT_TRUE(writer->add_document(std::move(doc)));
      if (emptied || (c.delete_every != 0 && n % c.delete_every == 0)) {
        deleted.insert(id);
      } else {
        alive_body_tokens += std::ranges::count(body, ' ') + 1;
      }
    }
    ASSERT_TRUE(writer->commit());
  }
  for (const std::string& id : deleted) writer->delete_term(Term::from_field_text(f.id, id));
  if (!deleted.empty()) {
    ASSERT_TRUE(writer->commit());
  }

  const std::shared_ptr<const Searcher> before = open_searcher(*index);
  const SearchView expected = view_of(*before, *before, f);
  EXPECT_EQ(expected.stored.size(), n - deleted.size());

  auto merged = merge_all(*writer);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  ASSERT_TRUE(merged->has_value());
  EXPECT_EQ((*merged)->max_doc(), n - deleted.size());
  EXPECT_FALSE((*merged)->has_deletes());

  const std::shared_ptr<const Searcher> after = open_searcher(*index);
  ASSERT_EQ(after->segment_readers().size(), 1u);
  EXPECT_EQ(after->segment_readers()[0].segment_id(), (*merged)->id());
  // Scored with the statistics of the unmerged index, every hit must score
  // the same: the merge keeps each document's term frequencies and norms.
  const SearchView actual = view_of(*after, *before, f);
  EXPECT_EQ(actual.stored, expected.stored);
  EXPECT_EQ(actual.hits, expected.hits);
  EXPECT_EQ(actual.positions, expected.positions);
  EXPECT_EQ(actual.body_fieldnorms, expected.body_fieldnorms);

  // The body's token count comes from the alive documents' field norms,
  // exact for bodies this short.
  EXPECT_EQ(after->total_num_tokens(f.body).value(), alive_body_tokens);
  if (deleted.empty()) {
    // Nothing deleted: the merged index's own statistics are the old ones.
    EXPECT_EQ(after->total_num_tokens(f.tag).value(), before->total_num_tokens(f.tag).value());
    EXPECT_EQ(after->total_doc_count().value(), before->total_doc_count().value());
    EXPECT_EQ(view_of(*after, *after, f), expected);
  }
  // The merged index stays mergeable and searchable after a reopen.
  auto reopened = Index::open(std::make_unique<RamDirectory>(ram));
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(view_of(*open_searcher(*reopened), *before, f), actual);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergedIndex,
    ::testing::Values(
        MergeCase{"Appended", {40, 1, 70}, 0, Compressor::Lz4, 16384, true, {}},
        MergeCase{"WithDeletes", {40, 25, 70}, 3, Compressor::Lz4, 16384, true, {}},
        // Blocks of 64 bytes: every segment has many blocks, so the stores
        // without deletes are stacked, next to re-added ones.
        MergeCase{"StackedStores", {60, 3, 90}, 0, Compressor::Lz4, 64, false, {}},
        MergeCase{"StackedNextToDeletes", {60, 50, 90}, 0, Compressor::None, 64, true, {1}},
        MergeCase{"ManyBlocksWithDeletes", {300, 200}, 7, Compressor::None, 128, false, {}},
        // Postings of more than one 128-document block per term.
        MergeCase{"LongPostings", {400, 350}, 5, Compressor::Lz4, 16384, true, {}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlin
