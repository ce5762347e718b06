/*
 * Tests of Searcher, using a fixture whose writer turns each commit() into one segment and whose
 * manual reader sees only commits made before it was opened. The tests check that document counts,
 * token counts and document frequencies are summed over the segment readers. They also fetch
 * stored documents, whole or as selected fields, by a DocAddress of segment ordinal and doc id,
 * with out-of-range addresses reported as InvalidArgument. Other tests check that a searcher kept
 * across a reload still reads its old documents, and that Searcher::create panics when its
 * generation and readers list different segments. The last test checks that a segment with deletes
 * is recorded with its delete opstamp.
 */
#include "quorlin/reader/searcher.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/term_delete_applier.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/schema/term.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The fields of app_schema_for_test.
constexpr Field kFileName{0};
constexpr Field kFilePath{1};
constexpr Field kHasQuote{3};
constexpr Field kBody{5};

Document file_document(std::string_view path, std::string_view body) {
  Document document;
  // rfind gives npos when there is no '/', and npos + 1 wraps to 0, so the whole path becomes the
  // name. For example, "/a/one.txt" gives "one.txt".
  document.add_text(kFileName, path.substr(path.rfind('/') + 1));
  document.add_text(kFilePath, path);
  document.add_text(kHasQuote, "no");  // indexed, not stored
  document.add_text(kBody, body);
  return document;
}

// An index over a RamDirectory and its writer; each commit() writes the
// documents added since the last one as one segment.
class SearcherTest : public ::testing::Test {
 protected:
  // The writer is built from index_, so index_ must stay declared before writer_ to be initialised
  // first.
  SearcherTest()
      : index_(Index::create(std::make_unique<RamDirectory>(), app_schema_for_test()).value()),
        writer_(IndexWriter::create(index_, 1, 20'000'000).value()) {}

  // ASSERT inside a helper returns only from the helper, so a failed add does not stop the calling
  // test.
  void add(std::string_view path, std::string_view body) {
    ASSERT_TRUE(writer_.add_document(file_document(path, body)).has_value());
  }
  void commit() { ASSERT_TRUE(writer_.commit().has_value()); }

  // A manual reader never reloads on its own, so its searcher reflects exactly the commits made
  // before this call.
  IndexReader manual_reader() {
    IndexReaderOptions options;
    options.reload_policy = ReloadPolicy::Manual;
    return IndexReader::open_with_options(index_, std::move(options)).value();
  }

  Index index_;
  IndexWriter writer_;
};

// Body tokens are 3 + 2 + 4 = 9. Document frequency counts documents, not occurrences, so "beta"
// gives 2 even though it appears three times.
TEST_F(SearcherTest, StatisticsAreSummedOverSegmentsInMetaOrder) {
  add("/a/one.txt", "alpha beta beta");
  add("/a/two.txt", "beta gamma");
  commit();
  add("/b/three.txt", "alpha delta epsilon zeta");
  commit();

  const std::shared_ptr<const Searcher> searcher = manual_reader().searcher();
  ASSERT_EQ(searcher->segment_readers().size(), 2u);
  // The first segment holds 2 documents and the second holds 1.
  EXPECT_EQ(searcher->segment_readers()[0].max_doc() + searcher->segment_readers()[1].max_doc(), 3u);
  EXPECT_EQ(searcher->total_doc_count().value(), 3u);
  EXPECT_EQ(searcher->total_num_tokens(kBody).value(), 9u);
  struct Case {
    const char* text;
    uint64_t expected;
  };
  for (const Case& c : {Case{"alpha", 2}, Case{"beta", 2}, Case{"zeta", 1}, Case{"missing", 0}}) {
    EXPECT_EQ(searcher->document_frequency(Term::from_field_text(kBody, c.text)).value(), c.expected) << c.text;
  }
  // A field whose terms are raw strings: one per document.
  EXPECT_EQ(searcher->total_num_tokens(kHasQuote).value(), 3u);
  EXPECT_EQ(searcher->document_frequency(Term::from_field_text(kHasQuote, "no")).value(), 3u);

  // The generation records exactly the segments of the readers, none deleted.
  const SearcherGeneration::Segments& segments = searcher->generation()->segments();
  ASSERT_EQ(segments.size(), 2u);
  for (const SegmentReader& reader : searcher->segment_readers()) {
    ASSERT_TRUE(segments.contains(reader.segment_id()));
    // A nullopt entry means the segment has no delete opstamp.
    EXPECT_EQ(segments.at(reader.segment_id()), std::nullopt);
  }
}

TEST_F(SearcherTest, DocReturnsTheStoredValuesOfEachAddress) {
  add("/a/one.txt", "first body");
  add("/a/two.txt", "second body");
  commit();
  add("/b/three.txt", "third body");
  commit();
  const std::shared_ptr<const Searcher> searcher = manual_reader().searcher();

  // Find every document through its segment and doc id; the stored values
  // come back in written order, without the unstored field.
  std::vector<std::string> bodies;
  // The outer loop runs over segment ordinals and the inner loop over doc ids below each segment's
  // max_doc, so every address in the searcher is visited.
  for (uint32_t ord = 0; ord < searcher->segment_readers().size(); ++ord) {
    for (DocId doc = 0; doc < searcher->segment_reader(ord).max_doc(); ++doc) {
      const Result<Document> stored = searcher->doc(DocAddress{ord, doc});
      ASSERT_TRUE(stored.has_value()) << stored.error();
      // Three values come back because the has-quote field is not stored.
      ASSERT_EQ(stored->len(), 3u);
      EXPECT_EQ(stored->field_values()[0].field, kFileName);
      EXPECT_EQ(stored->field_values()[1].field, kFilePath);
      EXPECT_EQ(stored->field_values()[2].field, kBody);
      bodies.push_back(*stored->field_values()[2].value.as_str());
      EXPECT_FALSE(searcher->doc_bytes(DocAddress{ord, doc}).value().empty());
    }
  }
  // Bodies are sorted so the check does not depend on which segment ordinal holds which commit.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"first body", "second body", "third body"}));

  // A doc id equal to max_doc is one past the end and is reported as an error, not a panic.
  const Result<Document> past_end = searcher->doc(DocAddress{0, searcher->segment_reader(0).max_doc()});
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(past_end.error().kind(), EngineError::Kind::InvalidArgument);
  EXPECT_THAT(past_end.error().to_string(), HasSubstr("Failed to lookup Doc #"));
  // Ordinal 2 does not exist with only two segments. doc() still returns InvalidArgument here,
  // unlike segment_reader(), which panics.
  EXPECT_EQ(searcher->doc(DocAddress{2, 0}).error().kind(), EngineError::Kind::InvalidArgument);
}

TEST_F(SearcherTest, DocFieldsGivesTheAskedValuesOfEachAddress) {
  add("/a/one.txt", "first body");
  commit();
  add("/b/two.txt", "second body");
  commit();
  const std::shared_ptr<const Searcher> searcher = manual_reader().searcher();

  const Field path_only[] = {kFilePath};
  const Field path_and_body[] = {kBody, kFilePath};
  // Each segment holds exactly one document, so doc id 0 is valid in both.
  for (uint32_t ord = 0; ord < 2; ++ord) {
    const Document whole = searcher->doc(DocAddress{ord, 0}).value();
    const Result<Document> path = searcher->doc_fields(DocAddress{ord, 0}, path_only);
    ASSERT_TRUE(path.has_value()) << path.error();
    ASSERT_EQ(path->len(), 1u);
    EXPECT_EQ(path->field_values()[0], whole.field_values()[1]);
    // Stored order, whatever the order asked in.
    const Result<Document> two = searcher->doc_fields(DocAddress{ord, 0}, path_and_body);
    ASSERT_TRUE(two.has_value()) << two.error();
    ASSERT_EQ(two->len(), 2u);
    EXPECT_EQ(two->field_values()[0], whole.field_values()[1]);
    EXPECT_EQ(two->field_values()[1], whole.field_values()[2]);
  }
  // Segment 0 has only doc 0, so doc 1 fails, and its number appears in the message.
  EXPECT_THAT(searcher->doc_fields(DocAddress{0, 1}, path_only).error().to_string(),
              HasSubstr("Failed to lookup Doc #1."));
  EXPECT_EQ(searcher->doc_fields(DocAddress{2, 0}, path_only).error().kind(), EngineError::Kind::InvalidArgument);
}

TEST_F(SearcherTest, AReaderReloadsAfterACommitAndOldSearchersKeepTheirDocuments) {
  add("/a/one.txt", "kept");
  commit();
  // open() uses the default policy, so this reader reloads after the commit below without being
  // asked.
  Result<IndexReader> reader = IndexReader::open(index_);
  ASSERT_TRUE(reader.has_value());
  const std::shared_ptr<const Searcher> before = reader->searcher();

  add("/a/two.txt", "added later");
  commit();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 5 ms for up to 10 s until the background reload publishes a generation above 0.
  while (reader->searcher()->generation_id() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::shared_ptr<const Searcher> after = reader->searcher();
  ASSERT_GE(after->generation_id(), 1u);
  EXPECT_EQ(after->total_doc_count().value(), 2u);

  // The searcher taken before the commit still sees one segment and one document, and can read its
  // stored body.
  EXPECT_EQ(before->generation_id(), 0u);
  EXPECT_EQ(before->total_doc_count().value(), 1u);
  ASSERT_EQ(before->segment_readers().size(), 1u);
  const Result<Document> kept = before->doc(DocAddress{0, 0});
  ASSERT_TRUE(kept.has_value());
  // Index 2 is the body field in stored order.
  EXPECT_EQ(*kept->field_values()[2].value.as_str(), "kept");
}

TEST_F(SearcherTest, AGenerationThatDisagreesWithTheReadersIsABrokenInvariant) {
  add("/a/one.txt", "body");
  commit();
  const std::shared_ptr<const Searcher> searcher = manual_reader().searcher();
  SearcherGenerationInventory inventory;
  // The generation comes from an empty list of readers, so it names no segments, while the
  // searcher is given the real readers. That mismatch is what the panic reports.
  TrackedSearcherGeneration empty = inventory.track(SearcherGeneration::from_segment_readers({}, 7));
  try {
    (void)Searcher::create(index_, {}, searcher->segment_readers(), empty, 10);
    // Reached only if create() returned normally.
    FAIL() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_THAT(std::string(panic.what()),
                StartsWith("Set of segments referenced by this Searcher and its SearcherGeneration must match"));
    // The panic message includes the debug form of the segment id that is missing from the
    // generation.
    EXPECT_THAT(std::string(panic.what()), HasSubstr(searcher->segment_readers()[0].segment_id().debug()));
  }
}

TEST(SearcherDeletes, ASegmentWithDeletesMapsToItsDeleteOpstamp) {
  const Index index = Index::create(std::make_unique<RamDirectory>(), app_schema_for_test()).value();
  // The term delete applier makes delete_term() apply to documents already committed.
  IndexWriter writer = IndexWriter::create(index, 1, 20'000'000,
                                           IndexingComponents{default_indexing_components().segment_writers,
                                                              make_term_delete_applier()})
                           .value();
  for (const char* path : {"/a/one.txt", "/a/two.txt", "/a/three.txt"}) {
    ASSERT_TRUE(writer.add_document(file_document(path, "text")).has_value());
  }
  ASSERT_TRUE(writer.commit().has_value());
  // Deleting by path removes one of the three documents. After the second commit, the segment is
  // still the only one but now has a delete opstamp.
  writer.delete_term(Term::from_field_text(kFilePath, "/a/two.txt"));
  ASSERT_TRUE(writer.commit().has_value());

  const std::shared_ptr<const Searcher> searcher = IndexReader::open(index).value().searcher();
  ASSERT_EQ(searcher->segment_readers().size(), 1u);
  const SegmentReader& segment = searcher->segment_reader(0);
  EXPECT_EQ(segment.num_deleted_docs(), 1u);
  ASSERT_TRUE(segment.delete_opstamp().has_value());
  // The generation maps the segment id to the segment's own delete opstamp.
  EXPECT_EQ(searcher->generation()->segments(),
            (SearcherGeneration::Segments{{segment.segment_id(), segment.delete_opstamp()}}));
  // Deleted documents still count for the statistics.
  EXPECT_EQ(searcher->total_doc_count().value(), 3u);
  // The deleted document still counts toward the document frequency of its own path term.
  EXPECT_EQ(searcher->document_frequency(Term::from_field_text(kFilePath, "/a/two.txt")).value(), 1u);
}

}  // namespace
}  // namespace quorlin
