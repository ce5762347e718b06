// A merged index must search exactly like the segments it was merged from:
// the same hits with the same BM25 scores (given the same statistics), the
// same positions and field norms, the same stored documents, and no deleted
// document. Segments are written through IndexWriter into a RAM directory,
// then merged through the segment updater's own merge task.
#include "quorlin/indexer/merger.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/columnar/columnar_reader.h"
#include "quorlin/columnar/column.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/fieldnorm/fieldnorm_id.h"
#include "quorlin/index/index.h"
#include "quorlin/index/meta_json_writer.h"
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

// Repeated entries make a and b more frequent than the rest, so terms differ in document frequency
// and often occur more than once in one body.
constexpr const char* kWords[] = {"a", "a", "a", "b", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
// Tag values; a document holds none, one or two of them.
constexpr const char* kTags[] = {"red", "green", "blue"};

struct Fields {
  Field body;  // positions, field norms, stored
  Field tag;   // frequencies, no field norms
  Field id;    // raw, basic, stored: finds a document again after the merge
};

// Fills f with the three field handles while it builds the schema, so callers pass a Fields to
// receive them; body and id are stored, tag is only indexed.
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

// Bodies are 1 to 8 words, or 1 to 30 when the inner draw is a multiple of six, so a few bodies
// are long; words are joined by single spaces, which the token count in the document loop relies
// on.
std::string random_body(std::mt19937& rng) {
  std::string body;
  const size_t len = 1 + rng() % (rng() % 6 == 0 ? 30 : 8);
  for (size_t k = 0; k < len; ++k) {
    if (!body.empty()) body += ' ';
    body += kWords[rng() % std::size(kWords)];
  }
  return body;
}

// Returns the first string value of the id field; a document without one fails the test and yields
// an empty string.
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

// Reads every alive document of every segment of searcher: stored documents, term query scores for
// each body word and tag, positions of each body word and body field norm ids, all keyed by the
// stored id so views of differently segmented indexes compare. Scores use the statistics of stats,
// which lets a merged index be checked against the unmerged one's numbers.
SearchView view_of(const Searcher& searcher, const Searcher& stats, const Fields& f) {
  SearchView view;
  std::vector<Term> terms;
  for (const char* word : kWords) terms.push_back(Term::from_field_text(f.body, word));
  for (const char* tag : kTags) terms.push_back(Term::from_field_text(f.tag, tag));
  for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    const SegmentReader& reader = searcher.segment_reader(ord);
    // A segment without an alive bitset has no deletions, so every doc counts as alive.
    const auto alive = [&](DocId doc) { return !reader.alive_bitset() || reader.alive_bitset()->is_alive(doc); };
    // Indexed by doc id; deleted slots stay empty and are never read, since each use checks alive
    // first.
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
      // Every term gets an entry even with no hits, so a term that loses all its documents still
      // shows in the comparison.
      auto& hits = view.hits[term.debug()];
      EXPECT_TRUE(weight->for_each(reader, [&](DocId doc, Score score) {
        // Hits on deleted documents are dropped here, as the weight walks the segment's postings
        // as they are.
        if (alive(doc)) hits[ids.at(doc)] = score;
      }));
    }
    const auto body_index = reader.inverted_index(f.body).value();
    // Field norm ids are recorded for body only; tag is built without field norms.
    const FieldNormReader norms = reader.fieldnorms_readers().get_field(f.body, searcher.schema()).value();
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
      if (alive(doc)) view.body_fieldnorms[ids[doc]] = norms.id_at(doc);
    }
    for (const char* word : kWords) {
      std::optional<SegmentPostings> postings =
          body_index->read_postings(Term::from_field_text(f.body, word), IndexRecordOption::WithFreqsAndPositions)
              .value();
      // A word absent from this segment has no postings to walk.
      if (!postings) continue;
      SegmentPostings& p = *postings;
      for (DocId doc = p.doc(); doc != TERMINATED; doc = p.advance()) {
        if (!alive(doc)) continue;
        std::vector<uint32_t> positions;
        p.positions(positions);
        // Each position list must be as long as the term frequency the postings report.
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

// One parameter set: segment sizes in commit order, which documents to delete, and the doc store
// settings the index is created with.
struct MergeCase {
  const char* name;
  std::vector<uint32_t> segment_sizes;
  // Counted over the global document number n, which runs across segments, so with 3 the ids d0,
  // d3, d6 and so on are deleted.
  uint32_t delete_every;  // 0: none; else every n-th document is deleted
  Compressor compression;
  uint64_t block_size;
  bool dedicated_thread;
  std::vector<uint32_t> emptied_segments;  // every document of these is deleted
  bool interleaved = false;                // documents interleaved by random sort values
};

std::shared_ptr<const Searcher> open_searcher(const Index& index) {
  auto reader = IndexReader::open(index);
  EXPECT_TRUE(reader.has_value()) << reader.error();
  return reader->searcher();
}

// Merges every committed segment through the updater's merge task.
Result<std::optional<SegmentMeta>> merge_all(const IndexWriter& writer) {
  // Takes every mergeable segment the updater lists, starts one merge stamped with the last
  // committed opstamp, and blocks until it ends.
  const SegmentUpdater& updater = writer.segment_updater();
  std::vector<SegmentId> ids;
  for (const SegmentMeta& meta : updater.segment_manager().get_mergeable_segments({}).first) ids.push_back(meta.id());
  return updater.start_merge(MergeOperation(updater.merge_operations(), updater.load_meta()->opstamp, ids)).wait();
}

// Sort values by doc id, as a fast column view gives them.
class VectorValues final : public ColumnValues<uint64_t> {
 public:
  // Serves sort values from memory by row; get_val throws on a row past the end, and min and max
  // of no values are 0.
  explicit VectorValues(std::vector<uint64_t> values) : values_(std::move(values)) {}
  uint64_t get_val(uint32_t row) const override { return values_.at(row); }
  uint64_t min_value() const override { return values_.empty() ? 0 : *std::ranges::min_element(values_); }
  uint64_t max_value() const override { return values_.empty() ? 0 : *std::ranges::max_element(values_); }
  uint32_t num_vals() const override { return static_cast<uint32_t>(values_.size()); }

 private:
  std::vector<uint64_t> values_;
};

// Merges every committed segment in an order interleaved by random sort
// values (as a sorted index would), then makes the merged segment the only
// one of "meta.json".
Result<std::optional<SegmentMeta>> merge_interleaved(const Index& index, std::mt19937& rng) {
  const std::vector<SegmentMeta> metas = QUORLIN_TRY(index.searchable_segment_metas());
  std::vector<Segment> segments;
  for (const SegmentMeta& meta : metas) segments.push_back(index.segment(meta));
  Merger merger = QUORLIN_TRY(Merger::open(index.settings(), index.schema(), segments));
  const std::vector<MergeInput> inputs = merge_inputs(merger.readers());
  std::vector<SortFieldAccessor> accessors;
  for (uint32_t ord = 0; ord < inputs.size(); ++ord) {
    // Sort values are drawn from 0 to 49, so with hundreds of documents many tie and the heap
    // order across segments is exercised.
    std::vector<uint64_t> values(inputs[ord].max_doc);
    for (uint64_t& value : values) value = rng() % 50;
    accessors.push_back({ord, std::make_shared<VectorValues>(std::move(values))});
  }
  // false asks for ascending order, as the descending flag in the sort_merged cases shows.
  MergeDocMapping mapping = MergeDocMapping::sort_merged(inputs, accessors, false);
  const Segment segment = index.new_segment();
  SegmentSerializer serializer = QUORLIN_TRY(SegmentSerializer::open(segment, true));
  // The document count comes from the write itself, since deleted documents are left out of it.
  const uint32_t num_docs = QUORLIN_TRY(std::move(merger).write_with_mapping_for_test(std::move(serializer),
                                                                                      std::move(mapping)));
  const SegmentMeta merged =
      SegmentMeta::track(index.inventory(), InnerSegmentMeta::make(segment.id(), num_docs, std::nullopt, false));
  IndexMeta meta = QUORLIN_TRY(index.load_metas());
  // The merged segment replaces every segment in meta.json directly, not through the writer's
  // segment register.
  meta.segments = {merged};
  QUORLIN_TRY(write_meta_json(meta, index.directory()));
  return merged;
}

class MergedIndex : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergedIndex, SearchesLikeTheSegmentsItWasMergedFrom) {
  const MergeCase& c = GetParam();
  Fields f;
  IndexSettings settings;
  settings.docstore_compression = c.compression;
  settings.docstore_blocksize = c.block_size;
  // The three doc store settings come from the case, so block size, compressor and compression
  // thread vary per run.
  settings.docstore_compress_dedicated_thread = c.dedicated_thread;
  RamDirectory ram;
  auto index = Index::create(std::make_unique<RamDirectory>(ram), merge_schema(f), settings);
  ASSERT_TRUE(index.has_value()) << index.error();
  auto writer = IndexWriter::create(*index, 1, 50'000'000);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  writer->set_merge_policy(std::make_unique<NoMergePolicy>());

  std::mt19937 rng(7);
  // n numbers documents across all segments and is also the id suffix.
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
      // Deletion is only recorded here; the delete terms are issued after every segment is
      // committed.
      if (emptied || (c.delete_every != 0 && n % c.delete_every == 0)) {
        deleted.insert(id);
      } else {
        // Token count of an alive body: spaces plus one, as random_body joins words with single
        // spaces.
        alive_body_tokens += std::ranges::count(body, ' ') + 1;
      }
    }
    ASSERT_TRUE(writer->commit());
  }
  // All deletions go into one commit after the last segment, so they act on committed segments;
  // without deletions no extra commit is made.
  for (const std::string& id : deleted) writer->delete_term(Term::from_field_text(f.id, id));
  if (!deleted.empty()) {
    ASSERT_TRUE(writer->commit());
  }

  const std::shared_ptr<const Searcher> before = open_searcher(*index);
  // The unmerged index scored with its own statistics is the reference every later view is
  // compared with.
  const SearchView expected = view_of(*before, *before, f);
  EXPECT_EQ(expected.stored.size(), n - deleted.size());

  // The interleaved path continues the same rng, so its sort values depend on every draw made for
  // the documents.
  auto merged = c.interleaved ? merge_interleaved(*index, rng) : merge_all(*writer);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  ASSERT_TRUE(merged->has_value());
  // The merged segment holds only alive documents and no deletes; for WithDeletes that is 135
  // documents minus the 45 ids d0 to d132 divisible by 3, leaving 90.
  EXPECT_EQ((*merged)->max_doc(), n - deleted.size());
  EXPECT_FALSE((*merged)->has_deletes());

  const std::shared_ptr<const Searcher> after = open_searcher(*index);
  ASSERT_EQ(after->segment_readers().size(), 1u);
  // The single segment must be the merged one, not a leftover input.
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
    // With nothing deleted the merged index's own statistics equal the old ones, so a view scored
    // with them must equal expected too.
    EXPECT_EQ(view_of(*after, *after, f), expected);
  }
  // The merged index stays mergeable and searchable after a reopen.
  auto reopened = Index::open(std::make_unique<RamDirectory>(ram));
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(view_of(*open_searcher(*reopened), *before, f), actual);
}

// Fields are name, segment sizes, delete_every, compressor, block size, dedicated compression
// thread, emptied segments and interleaved; the name also names each generated test. In
// StackedNextToDeletes segment 1 holds d60 to d109, all deleted.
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
        MergeCase{"LongPostings", {400, 350}, 5, Compressor::Lz4, 16384, true, {}},
        MergeCase{"Interleaved", {60, 40, 90}, 0, Compressor::Lz4, 256, true, {}, true},
        MergeCase{"InterleavedWithDeletes", {300, 250}, 4, Compressor::None, 16384, false, {}, true}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// Values of one input, with the doc ids deleted from it.
struct SortInput {
  std::vector<uint64_t> values;
  std::vector<DocId> deleted;
};

// One MergeInput per input, max_doc being the number of values; an alive bitset, full and then
// cleared at each deleted doc, is built only when the input has deletions.
std::vector<MergeInput> inputs_of(const std::vector<SortInput>& inputs) {
  std::vector<MergeInput> result;
  for (const SortInput& input : inputs) {
    const auto max_doc = static_cast<uint32_t>(input.values.size());
    std::optional<AliveBitSet> alive;
    if (!input.deleted.empty()) {
      BitSet bits = BitSet::with_max_value_and_full(max_doc);
      for (const DocId doc : input.deleted) bits.remove(doc);
      alive = AliveBitSet::for_alive(bits);
    }
    result.push_back({max_doc, alive});
  }
  return result;
}

// Traced for ascending ties, A holds 1, 3, 5 and B holds 2, 3, 4, giving A0(1), B0(2), B1(3),
// A1(3), B2(4), A2(5). In the unsorted case B0 (5) precedes A0 (9), and A1 (1) still follows A0.
TEST(MergeDocMapping, SortMergedFollowsTheHeapRules) {
  struct Case {
    const char* name;
    std::vector<SortInput> inputs;
    bool descending;
    std::vector<DocAddress> expected;
  };
  const std::vector<Case> cases = {
      // Equal values: the heap, not the segment order, decides (B's 3 first).
      {"ascending ties", {{{1, 3, 5}, {}}, {{2, 3, 4}, {}}}, false, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 2}, {0, 2}}},
      {"descending ties", {{{5, 3, 1}, {}}, {{4, 3, 2}, {}}}, true, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 2}, {0, 2}}},
      {"deleted documents skipped", {{{1, 3, 5}, {1}}, {{2, 3, 4}, {}}}, false, {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {0, 2}}},
      // Three inputs sift through both children; an empty input is dropped.
      {"three inputs and an empty one", {{{5}, {}}, {{}, {}}, {{1}, {}}, {{3}, {}}}, false, {{2, 0}, {3, 0}, {0, 0}}},
      // Documents of one input keep their doc order whatever their values.
      {"unsorted input", {{{9, 1}, {}}, {{5}, {}}}, false, {{1, 0}, {0, 0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<MergeInput> inputs = inputs_of(c.inputs);
    std::vector<SortFieldAccessor> accessors;
    for (uint32_t ord = 0; ord < c.inputs.size(); ++ord) {
      accessors.push_back({ord, std::make_shared<VectorValues>(c.inputs[ord].values)});
    }
    const MergeDocMapping mapping = MergeDocMapping::sort_merged(inputs, accessors, c.descending);
    EXPECT_EQ(mapping.kind, MergeDocMappingKind::SortMerged);
    EXPECT_EQ(mapping.new_to_old, c.expected);
    // One alive-bitset slot per input, the dropped empty input included.
    EXPECT_EQ(mapping.alive_bitsets.size(), c.inputs.size());
  }
}

// Input 0 has docs 0 to 2 and input 1 docs 0 to 3 with doc 1 deleted: new ids 0 to 2 go to input
// 0, ids 3 to 5 to docs 0, 2 and 3 of input 1, and old doc 1 maps to kDeleted.
TEST(MergeDocMapping, AppendedLeavesDeletedDocumentsOut) {
  const std::vector<MergeInput> inputs = inputs_of({{{0, 0, 0}, {}}, {{0, 0, 0, 0}, {1}}});
  const MergeDocMapping mapping = MergeDocMapping::appended(inputs);
  EXPECT_EQ(mapping.kind, MergeDocMappingKind::AppendedWithDeletes);
  EXPECT_EQ(mapping.new_to_old, (std::vector<DocAddress>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {1, 3}}));
  const auto old_to_new = mapping.old_to_new(inputs);
  EXPECT_EQ(old_to_new[0], (std::vector<DocId>{0, 1, 2}));
  EXPECT_EQ(old_to_new[1], (std::vector<DocId>{3, MergeDocMapping::kDeleted, 4, 5}));
  EXPECT_FALSE(mapping.alive_bitsets[0].has_value());
  EXPECT_TRUE(mapping.alive_bitsets[1].has_value());
  // With no deletion in any input the kind is plain Appended.
  EXPECT_EQ(MergeDocMapping::appended(inputs_of({{{0}, {}}, {{0, 0}, {}}})).kind, MergeDocMappingKind::Appended);
}

// An index of two committed segments (d0-d4, d5-d9) whose merges wait at a
// gate, so that the test can act while a merge runs.
struct GatedMerge {
  // NoMergePolicy keeps the writer from starting merges of its own, so only start() merges; the
  // runner waits on the gate and then runs the real merge task, the future being shared so the
  // lambda can be copied.
  GatedMerge() {
    index.emplace(Index::create(std::make_unique<RamDirectory>(ram), merge_schema(f)).value());
    writer.emplace(IndexWriter::create(*index, 1, 50'000'000).value());
    writer->set_merge_policy(std::make_unique<NoMergePolicy>());
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < 5; ++i) {
        Document doc;
        doc.add_text(f.body, "a b");
        doc.add_text(f.id, fmt::format("d{}", s * 5 + i));
        EXPECT_TRUE(writer->add_document(std::move(doc)));
      }
      EXPECT_TRUE(writer->commit());
    }
    // The updater taken from the writer; start() and the tests reach the merges through it.
    updater.emplace(writer->segment_updater());
    updater->set_merge_runner([gate = gate.get_future().share()](const SegmentUpdater& u, std::vector<SegmentEntry> e,
                                                                 MergeOperation o) {
      gate.wait();
      return SegmentUpdater::merge_task(u, std::move(e), std::move(o));
    });
  }
  // Same selection as merge_all but returns the pending result, so the test can commit or drop the
  // writer before opening the gate.
  FutureResult<std::optional<SegmentMeta>> start() {
    std::vector<SegmentId> ids;
    for (const SegmentMeta& meta : updater->segment_manager().get_mergeable_segments({}).first) {
      ids.push_back(meta.id());
    }
    return updater->start_merge(MergeOperation(updater->merge_operations(), updater->load_meta()->opstamp, ids));
  }
  // Deletes the ids from first through last, both included, and commits at once.
  void delete_ids(int first, int last) {
    for (int i = first; i <= last; ++i) writer->delete_term(Term::from_field_text(f.id, fmt::format("d{}", i)));
    EXPECT_TRUE(writer->commit());
  }
  // Reopens from the RAM directory, so only what meta.json names is read, and collects the ids of
  // the alive documents.
  std::set<std::string> searchable_ids() {
    std::set<std::string> ids;
    const std::shared_ptr<const Searcher> searcher = open_searcher(*Index::open(std::make_unique<RamDirectory>(ram)));
    for (uint32_t ord = 0; ord < searcher->segment_readers().size(); ++ord) {
      const SegmentReader& reader = searcher->segment_reader(ord);
      for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
        if (!reader.alive_bitset() || reader.alive_bitset()->is_alive(doc)) {
          ids.insert(id_of(searcher->doc({ord, doc}).value(), f.id));
        }
      }
    }
    return ids;
  }
  size_t num_segments() { return Index::open(std::make_unique<RamDirectory>(ram))->searchable_segment_metas()->size(); }

  Fields f;
  RamDirectory ram;
  std::optional<Index> index;
  std::optional<IndexWriter> writer;
  std::optional<SegmentUpdater> updater;
  // Set by each test to let the waiting merge run.
  std::promise<void> gate;
};

// All ten ids of GatedMerge except the given numbers.
std::set<std::string> ids_except(std::set<int> left_out) {
  std::set<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    if (!left_out.contains(i)) ids.insert(fmt::format("d{}", i));
  }
  return ids;
}

// The commit deleting d3 lands while the merge waits, so the merged segment must carry it: one
// segment, d3 absent.
TEST(EndOfMerge, DeleteCommittedWhileMergingReachesTheMergedSegment) {
  GatedMerge m;
  FutureResult<std::optional<SegmentMeta>> merged = m.start();
  m.delete_ids(3, 3);
  m.gate.set_value();
  auto meta = std::move(merged).wait();
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(m.num_segments(), 1u);
  EXPECT_EQ(m.searchable_ids(), ids_except({3}));
}

TEST(EndOfMerge, SegmentPurgedWhileMergingDiscardsTheMerge) {
  GatedMerge m;
  FutureResult<std::optional<SegmentMeta>> merged = m.start();
  m.delete_ids(5, 9);  // the commit drops the second segment from the register
  m.gate.set_value();
  auto meta = std::move(merged).wait();
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().to_string(),
            "An invalid argument was passed: 'The segments that were merged could not be found in the "
            "SegmentManager. This is not necessarily a bug, and can happen after a rollback for instance.'");
  // Waits until the discarded merge's operation is released before the index is read.
  m.updater->merge_operations().wait_until_empty();
  EXPECT_EQ(m.num_segments(), 1u);
  // Only the first segment remains, untouched by the failed merge.
  EXPECT_EQ(m.searchable_ids(), ids_except({5, 6, 7, 8, 9}));
}

TEST(EndOfMerge, KilledUpdaterDiscardsTheMerge) {
  GatedMerge m;
  FutureResult<std::optional<SegmentMeta>> merged = m.start();
  // Dropping the writer kills the updater while the merge waits at the gate.
  m.writer.reset();
  m.gate.set_value();
  auto meta = std::move(merged).wait();
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().to_string(), "System error.'Segment updater killed'");
  // Both original segments stay named and every document stays searchable.
  EXPECT_EQ(m.num_segments(), 2u);
  EXPECT_EQ(m.searchable_ids(), ids_except({}));
}

TEST(MergeSupport, SortColumnLookupErrors) {
  SchemaBuilder builder;
  builder.add_text_field("body", TextOptions{}.set_stored());
  builder.add_u64_field("price", NumericOptions{}.set_fast());
  builder.add_json_field("attrs", JsonObjectOptions{});
  auto index = Index::create(std::make_unique<RamDirectory>(), std::move(builder).build()).value();
  {
    auto writer = IndexWriter::create(index, 1, 50'000'000).value();
    Document doc;
    // Field(0) is body, the first field added.
    doc.add_text(Field(0), "x");
    ASSERT_TRUE(writer.add_document(std::move(doc)));
    ASSERT_TRUE(writer.commit());
  }
  const std::shared_ptr<const Searcher> searcher = open_searcher(index);
  const struct {
    const char* field;
    const char* error;
  } cases[] = {
      {"nope", "The field does not exist: 'nope'"},
      {"body", "An invalid argument was passed: 'Field \"body\" is not configured as fast field'"},
      // A JSON field's columns are named by path, never by the field alone.
      {"attrs", "Schema error: 'Fast field not available: '\"attrs\"''"},
  };
  for (const auto& c : cases) {
    auto accessors = sort_field_accessors(searcher->segment_readers(), c.field);
    ASSERT_FALSE(accessors.has_value()) << c.field;
    EXPECT_EQ(accessors.error().to_string(), c.error);
  }
  // A fast field's column exists in every segment, valued or not.
  EXPECT_EQ(sort_field_accessors(searcher->segment_readers(), "price").value().size(), 1u);
  // With no segments nothing is looked up, so even an unknown field yields an empty list.
  EXPECT_TRUE(sort_field_accessors({}, "nope").value().empty());
  // One store reader per segment, and this index has one.
  EXPECT_EQ(open_merge_store_readers(searcher->segment_readers()).value().size(), 1u);
}

// Fast values written by the index writer come through a merge with the
// rows of their documents: deleted rows dropped, text values renumbered into
// one dictionary.
TEST(MergedFastFields, CarryTheColumnsOfTheSegments) {
  SchemaBuilder builder;
  const Field price = builder.add_u64_field("price", NumericOptions{}.set_fast());
  const Field kind = builder.add_text_field("kind", RAW_STRING_PRESET.set_fast());
  auto index = Index::create(std::make_unique<RamDirectory>(), std::move(builder).build()).value();
  auto writer = IndexWriter::create(index, 1, 50'000'000).value();
  writer.set_merge_policy(std::make_unique<NoMergePolicy>());
  auto add = [&](std::optional<uint64_t> value, const char* text) {
    Document doc;
    if (value) doc.add_value(price, OwnedValue::u64(*value));
    doc.add_text(kind, text);
    ASSERT_TRUE(writer.add_document(std::move(doc)));
  };
  // Segment one: prices 5 and 7 with kinds d and b; segment two: price 3 with b, and c with no
  // price.
  add(5, "d");
  add(7, "b");
  ASSERT_TRUE(writer.commit());
  add(3, "b");
  add(std::nullopt, "c");
  ASSERT_TRUE(writer.commit());
  // Removes the row with price 5, leaving three rows to merge.
  writer.delete_term(Term::from_field_text(kind, "d"));
  ASSERT_TRUE(writer.commit());
  auto merged = merge_all(writer);
  ASSERT_TRUE(merged.has_value()) << merged.error();

  const std::shared_ptr<const Searcher> searcher = open_searcher(index);
  ASSERT_EQ(searcher->segment_readers().size(), 1u);
  const ColumnarReader& columns = searcher->segment_readers()[0].fast_fields();
  EXPECT_EQ(columns.num_rows(), 3u);
  // Each name must resolve to exactly one column, read as u64 values; for the text column these
  // are dictionary ordinals.
  auto column_of = [&](const char* name) {
    auto handles = columns.find_columns(name);
    EXPECT_TRUE(handles.has_value() && handles->size() == 1u) << name;
    auto column = handles->at(0).open_as_u64();
    EXPECT_TRUE(column.has_value()) << name;
    std::vector<std::vector<uint64_t>> rows(3);
    for (uint32_t row = 0; row < 3; ++row) (*column)->values_for_row(row, rows[row]);
    return rows;
  };
  // The merge takes the segments in no fixed order: compare each row's
  // values as a pair. "d" went with its document: "b" and "c" are ordinals
  // 0 and 1.
  const auto prices = column_of("price"), kinds = column_of("kind");
  std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>> rows;
  for (size_t row = 0; row < 3; ++row) rows.emplace_back(prices[row], kinds[row]);
  std::ranges::sort(rows);
  // Sorted pairs: c has no price and ordinal 1, and its empty vector sorts first; then b with 3
  // and b with 7, both ordinal 0.
  const decltype(rows) expected = {{{}, {1}}, {{3}, {0}}, {{7}, {0}}};
  EXPECT_EQ(rows, expected);
}

// The store step takes each reader's documents in order without looking
// them up: a mapping that lists more documents than a store holds fails.
TEST(MergerStore, StoreShorterThanTheMappingIsCorruption) {
  Fields f;
  RamDirectory ram;
  Index index = Index::create(std::make_unique<RamDirectory>(ram), merge_schema(f)).value();
  {
    IndexWriter writer = IndexWriter::create(index, 1, 50'000'000).value();
    writer.set_merge_policy(std::make_unique<NoMergePolicy>());
    // A commit after each document gives two segments of one document each.
    for (const char* id : {"d0", "d1"}) {
      Document doc;
      doc.add_text(f.body, "a");
      doc.add_text(f.id, id);
      ASSERT_TRUE(writer.add_document(std::move(doc)));
      ASSERT_TRUE(writer.commit());
    }
  }
  const std::vector<SegmentMeta> metas = index.searchable_segment_metas().value();
  const std::vector<Segment> segments = {index.segment(metas.at(0)), index.segment(metas.at(1))};
  Merger merger = Merger::open(index.settings(), index.schema(), segments).value();
  MergeDocMapping mapping;
  mapping.kind = MergeDocMappingKind::SortMerged;
  // Both entries point at doc 0 of reader 0, which holds one document, so the second read runs
  // past its store.
  mapping.new_to_old = {{0, 0}, {0, 0}};
  // Neither input has deletions.
  mapping.alive_bitsets = {std::nullopt, std::nullopt};
  auto written = std::move(merger).write_with_mapping_for_test(
      SegmentSerializer::open(index.new_segment(), true).value(), std::move(mapping));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().to_string(),
            "Data corrupted: 'Data corruption: unexpected missing document in docstore on merge, doc address "
            "DocAddress { segment_ord: 0, doc_id: 0 }.'");
}

}  // namespace
}  // namespace quorlin
