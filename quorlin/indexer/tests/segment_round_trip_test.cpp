// Documents of the application's schema go through IndexWriter into
// committed segments, whose files are read back with the format readers and
// compared with a model of what was added.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorlin/core/segment_reader.h"
#include "quorlin/fieldnorm/fieldnorm_id.h"
#include "quorlin/index/index.h"
#include "quorlin/index/segment.h"
#include "quorlin/schema/document/document_deserializer.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/ram_directory.h"
#include "segment_files.h"

namespace quorlin {
namespace {

using test::FieldPostings;
using test::SegmentFiles;

// The application's fields (app_schema.h).
constexpr uint32_t kFileName = 0, kFilePath = 1, kRoot = 2, kHasQuote = 3, kFileStamp = 4, kBody = 5;
// The loops over fields run from 0 to kNumFields - 1, so the field ids above must stay dense from
// 0 and match the schema's order.
constexpr uint32_t kNumFields = 6;

// Only these two fields are split into lower-cased words with positions. Every other field is one
// raw token, which record_option indexes as Basic.
bool is_full_text(uint32_t field) { return field == kFileName || field == kBody; }
// The expected stored document leaves out every value of kHasQuote and kFileStamp, so the stored
// documents read back must not hold them either.
bool is_stored(uint32_t field) { return field != kHasQuote && field != kFileStamp; }

// One added document: its values per field, and the tokens the model
// expects of each field with their positions.
struct ModelDoc {
  Document document;
  std::string path;
  // Per field id, the model's tokens in order with their positions. Raw fields put each whole
  // value at position 0.
  std::map<uint32_t, std::vector<std::pair<std::string, uint32_t>>> tokens;
};

// Builds documents deterministically from the seed. count_ numbers the documents of one corpus, so
// paths are unique within it, and the seed in the root keeps corpora of different seeds apart.
class Corpus {
 public:
  // Paths differ between corpora of different seeds.
  explicit Corpus(uint32_t seed) : rng_(seed), seed_(seed) {}

  ModelDoc next(uint32_t body_words) {
    ModelDoc doc;
    const uint32_t n = count_++;
    // Documents are spread over seven roots by n % 7. For example, seed 1 and n = 9 give root
    // "/cases/1-2" and path "/cases/1-2/Doc 9.txt".
    const std::string root = "/cases/" + std::to_string(seed_) + "-" + std::to_string(n % 7);
    doc.path = root + "/Doc " + std::to_string(n) + ".txt";
    add(doc, kFileName, {words(1 + rng_() % 3)});
    add(doc, kFilePath, {doc.path});
    add(doc, kRoot, {root});
    // The flag is the text "1" or "0", one raw token either way.
    add(doc, kHasQuote, {rng_() % 2 ? "1" : "0"});
    // Derived from n, so each document of one corpus gets a different stamp.
    add(doc, kFileStamp, {std::to_string(1'700'000'000 + n)});
    // The body as one or two values (a chunk and its continuation).
    if (rng_() % 3 == 0) {
      // The split gives body_words / 2 words to the first value and the rest to the second. For
      // example, 5 gives values of 2 and 3 words.
      add(doc, kBody, {words(body_words / 2), words(body_words - body_words / 2)});
    } else {
      add(doc, kBody, {words(body_words)});
    }
    return doc;
  }

 private:
  // Joins `count` words picked by the generator, usually with " " and one time in five with ", ".
  // A count of 0 gives an empty string, which has no tokens.
  std::string words(uint32_t count) {
    // The list mixes capitals and a multi-byte "Ü" so that the model's lower-casing is exercised
    // against the analyzer's.
    static const char* kWords[] = {"Contract", "witness", "the",   "court",    "appeal", "lease",  "Ünïcode",
                                   "clause",   "party",   "deed",  "evidence", "judge",  "motion", "filing"};
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
      if (!text.empty()) text += rng_() % 5 == 0 ? ", " : " ";
      text += kWords[rng_() % std::size(kWords)];
    }
    return text;
  }

  // Values of a field and their model tokens: the default analyzer splits
  // at non-alphanumerics and lower-cases; the raw one keeps the whole text.
  void add(ModelDoc& doc, uint32_t field, const std::vector<std::string>& values) {
    // operator[] creates an entry for each field that is added. expected_segment later uses
    // tokens.at(field) for every field, which relies on this.
    auto& tokens = doc.tokens[field];
    // Carried across the values of one field, so a continuation value goes on numbering after the
    // first value.
    uint32_t next_position = 0;
    for (const std::string& value : values) {
      doc.document.add_text(Field(field), value);
      if (!is_full_text(field)) {
        // A raw value is never split: "/cases/1-2/Doc 9.txt" is one token at position 0.
        tokens.emplace_back(value, 0);
        continue;
      }
      uint32_t position = next_position;
      std::string token;
      // Emits the collected token at the current position and advances the position; an empty
      // token (two separators in a row) is skipped.
      auto flush = [&] {
        if (token.empty()) return;
        tokens.emplace_back(token, position++);
        token.clear();
      };
      for (size_t i = 0; i < value.size(); ++i) {
        // ", " flushes at the comma and again at the space, and the second flush finds an empty
        // token. So "the, court" yields "the"@0 and "court"@1, with no comma kept.
        if (value.compare(i, 2, ", ") == 0 || value[i] == ' ') {
          flush();
        } else if (value.compare(i, std::string("Ü").size(), "Ü") == 0) {
          token += "ü";
          i += std::string("Ü").size() - 1;
        } else {
          token += static_cast<char>(std::tolower(static_cast<unsigned char>(value[i])));
        }
      }
      flush();
      // position is already one past the last token. For example, two tokens at 0 and 1 leave
      // position 2, so the next value starts at 3.
      next_position = position + 1;  // a gap of one between values
    }
  }

  std::mt19937 rng_;
  uint32_t seed_;
  uint32_t count_ = 0;
};

// Renders each value as "id=kind" plus ":text" for text values, so a failed comparison of
// documents prints readable values.
std::string describe(const Document& document) {
  std::string out;
  for (const FieldValue& value : document) {
    out += std::to_string(value.field.field_id()) + "=" + std::string(kind_name(value.value.kind()));
    if (const std::string* text = value.value.as_str()) out += ":" + *text;
    out += "; ";
  }
  return out;
}

IndexRecordOption record_option(uint32_t field) {
  // These must be the same options the writer indexes each field with, because read_field and
  // read_postings decode with them.
  return is_full_text(field) ? IndexRecordOption::WithFreqsAndPositions : IndexRecordOption::Basic;
}

// What a segment holding some of the model's documents must contain.
struct ExpectedSegment {
  // Index i is the path of doc id i, taken in the order the store returns documents.
  std::vector<std::string> paths;  // by doc id
  std::array<FieldPostings, kNumFields> postings;
  std::array<std::vector<uint8_t>, kNumFields> norms;
  // Value-initialised to zero, because expected_segment adds to these counts.
  std::array<uint64_t, kNumFields> tokens{};
};

// The model of a segment whose stored documents are `stored` (found in the
// model by their path, and checked against it).
ExpectedSegment expected_segment(const std::vector<Document>& stored, const std::map<std::string, ModelDoc>& model) {
  // First maps each stored document to its model document by path and checks the stored values.
  // Then it builds the postings, norms and token counts, using each document's position in
  // `stored` as its doc id.
  ExpectedSegment expected;
  std::vector<const ModelDoc*> docs;
  for (const Document& document : stored) {
    // The last kFilePath value wins. The corpus gives each document exactly one.
    const FieldValue* path = nullptr;
    for (const FieldValue& value : document) {
      if (value.field.field_id() == kFilePath) path = &value;
    }
    EXPECT_NE(path, nullptr);
    // Returns early with a partial model, after the EXPECT has already failed, because the doc ids
    // that follow would no longer line up.
    if (path == nullptr) return expected;
    const auto found = model.find(*path->value.as_str());
    EXPECT_NE(found, model.end()) << *path->value.as_str();
    if (found == model.end()) return expected;
    docs.push_back(&found->second);
    expected.paths.push_back(found->first);
    // Built in the model's value order and restricted to stored fields, so the EXPECT_EQ below
    // also checks that the store keeps the order of the values.
    Document stored_part;
    for (const FieldValue& value : found->second.document) {
      if (is_stored(value.field.field_id())) stored_part.add_value(value.field, value.value);
    }
    EXPECT_EQ(document, stored_part) << describe(document) << "\n" << describe(stored_part);
  }
  for (uint32_t field = 0; field < kNumFields; ++field) {
    for (DocId doc = 0; doc < docs.size(); ++doc) {
      const auto& field_tokens = docs[doc]->tokens.at(field);
      // The norm comes from the field's token count. Raw fields always have 1 token; a body of 40
      // words has 40.
      expected.norms[field].push_back(length_to_fieldnorm_id(static_cast<uint32_t>(field_tokens.size())));
      expected.tokens[field] += field_tokens.size();
      for (const auto& [text, position] : field_tokens) {
        // operator[] creates the term and doc entries on first sight, so repeated tokens add
        // positions to one entry.
        std::vector<uint32_t>& positions = expected.postings[field][text][doc];
        if (record_option(field) == IndexRecordOption::WithFreqsAndPositions) {
          positions.push_back(position);
        } else {
          // Without positions, a document gets a single zero however often the token repeats, as
          // FieldPostings expects for Basic.
          positions = {0};
        }
      }
    }
  }
  return expected;
}

// Checks one committed segment's files against the model documents it
// holds; returns their paths.
std::vector<std::string> check_segment(const Segment& segment, const std::map<std::string, ModelDoc>& model) {
  const SegmentFiles files(segment);
  const std::vector<Document> stored = files.stored_documents();
  // Every doc id up to max_doc must have a stored document, or the doc ids derived by
  // expected_segment would shift.
  EXPECT_EQ(stored.size(), segment.max_doc());
  const ExpectedSegment expected = expected_segment(stored, model);
  for (uint32_t field = 0; field < kNumFields; ++field) {
    // Compares the whole term map, so a missing, extra or misordered term, document or position
    // fails here.
    EXPECT_EQ(files.read_field(Field(field), record_option(field)), expected.postings[field]) << "field " << field;
    EXPECT_EQ(files.fieldnorm_ids(Field(field)), expected.norms[field]) << "field " << field;
    EXPECT_EQ(files.total_num_tokens(Field(field)), expected.tokens[field]) << "field " << field;
  }
  return expected.paths;
}

struct Added {
  std::map<std::string, ModelDoc> model;
  std::vector<std::string> order;  // paths in order of addition
};

// Keys the model by path. emplace would drop a repeated path, but the paths within one corpus are
// unique.
Added add_documents(IndexWriter& writer, uint32_t count, uint32_t body_words, uint32_t seed) {
  Added added;
  Corpus corpus(seed);
  for (uint32_t i = 0; i < count; ++i) {
    ModelDoc doc = corpus.next(body_words);
    EXPECT_TRUE(writer.add_document(doc.document).has_value());
    // Recorded before the move below, which empties doc.path.
    added.order.push_back(doc.path);
    added.model.emplace(doc.path, std::move(doc));
  }
  return added;
}

std::vector<Segment> committed_segments(const Index& index) {
  // Only the segments of committed metas are returned. A failure to load them is reported and
  // yields no segments.
  auto metas = index.searchable_segment_metas();
  EXPECT_TRUE(metas.has_value());
  std::vector<Segment> segments;
  if (metas) {
    for (const SegmentMeta& meta : *metas) segments.push_back(index.segment(meta));
  }
  return segments;
}

TEST(SegmentRoundTrip, ApplicationSchemaThroughCommit) {
  RamDirectory directory;
  auto index = Index::create(directory.box_clone(), app_schema_for_test());
  ASSERT_TRUE(index.has_value());
  // One worker (see the comment further down) and a 32 MiB budget, large enough that each commit
  // closes one segment.
  auto writer = IndexWriter::create(*index, 1, 32 * 1024 * 1024);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  // Enough documents for full postings blocks of 128 and the skip data.
  const Added first = add_documents(*writer, 300, 40, 1);
  ASSERT_TRUE(writer->commit().has_value());
  const Added second = add_documents(*writer, 20, 5, 2);
  ASSERT_TRUE(writer->commit().has_value());

  // The two seeds give disjoint paths, so the merged model loses no documents.
  std::map<std::string, ModelDoc> model = first.model;
  model.insert(second.model.begin(), second.model.end());
  const std::vector<Segment> segments = committed_segments(*index);
  ASSERT_EQ(segments.size(), 2u);
  std::vector<std::string> seen;
  for (const Segment& segment : segments) {
    const std::vector<std::string> paths = check_segment(segment, model);
    // One worker: a segment holds its documents in order of addition.
    const auto& order = paths.size() == first.order.size() ? first.order : second.order;
    EXPECT_EQ(paths, order);
    seen.insert(seen.end(), paths.begin(), paths.end());
  }
  // Together with the order checks, every added document is found in exactly one segment.
  EXPECT_EQ(seen.size(), model.size());
}

TEST(SegmentRoundTrip, SegmentsAreCutAtTheMemoryBudget) {
  RamDirectory directory;
  auto index = Index::create(directory.box_clone(), app_schema_for_test());
  ASSERT_TRUE(index.has_value());
  // A new writer takes 13.6 MB of this budget (a 4 MiB term table and nine
  // arena pages); the limit is the budget minus 1 MB, 14.2 MB, so the
  // first new arena page closes the segment.
  Added added;
  {
    // The budget is 14.5 MiB. With the writer's fixed cost described above, 1000 documents of 800
    // words must be split over several segments.
    auto writer = IndexWriter::create(*index, 1, 14 * 1024 * 1024 + 512 * 1024);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    added = add_documents(*writer, 1000, 800, 3);
    ASSERT_TRUE(writer->commit().has_value());
  }

  const std::vector<Segment> segments = committed_segments(*index);
  EXPECT_GE(segments.size(), 2u);
  std::set<std::string> seen;
  for (const Segment& segment : segments) {
    // A segment of one document would mean the budget was exceeded by every document, not reached
    // after several.
    EXPECT_GT(segment.max_doc(), 1u);
    // insert(...).second is false for a path already seen, so a document held in two segments
    // fails here.
    for (const std::string& path : check_segment(segment, added.model)) EXPECT_TRUE(seen.insert(path).second);
  }
  EXPECT_EQ(seen.size(), added.model.size());
}

TEST(SegmentRoundTrip, ReopenedIndexReadsEveryCommittedDocument) {
  RamDirectory directory;
  Added added;
  {
    auto index = Index::create(directory.box_clone(), app_schema_for_test());
    ASSERT_TRUE(index.has_value());
    auto writer = IndexWriter::create(*index, 1, 32 * 1024 * 1024);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    added = add_documents(*writer, 50, 20, 4);
    ASSERT_TRUE(writer->commit().has_value());
    // Added after the last commit: lost with the writer.
    ASSERT_TRUE(writer->add_document(Corpus(99).next(3).document).has_value());
  }
  // The first Index and its writer are gone at this point; only the directory's contents remain.
  auto reopened = Index::open(directory.box_clone());
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  std::vector<std::string> seen;
  for (const Segment& segment : committed_segments(*reopened)) {
    const std::vector<std::string> paths = check_segment(segment, added.model);
    seen.insert(seen.end(), paths.begin(), paths.end());
  }
  // Compared with the order of addition, so the reopened index must list its committed documents
  // in the order they were added.
  EXPECT_EQ(seen, added.order);
}

TEST(SegmentRoundTrip, SegmentReaderOpensCommittedSegmentsWithTheirDeletes) {
  RamDirectory directory;
  auto index = Index::create(directory.box_clone(), app_schema_for_test());
  ASSERT_TRUE(index.has_value());
  std::set<std::string> deleted;
  Added added;
  {
    auto writer = IndexWriter::create(*index, 1, 32 * 1024 * 1024);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    added = add_documents(*writer, 150, 30, 6);
    ASSERT_TRUE(writer->commit().has_value());
    // The second batch is not yet committed when the deletes below are queued.
    const Added more = add_documents(*writer, 150, 30, 7);
    added.model.insert(more.model.begin(), more.model.end());
    added.order.insert(added.order.end(), more.order.begin(), more.order.end());
    // Every tenth document, committed ones and new ones, by its path.
    for (size_t i = 0; i < added.order.size(); i += 10) {
      // kFilePath is a raw field, so the whole path is a single term matching exactly one
      // document.
      writer->delete_term(Term::from_field_text(Field(kFilePath), added.order[i]));
      deleted.insert(added.order[i]);
    }
    ASSERT_TRUE(writer->commit().has_value());
  }

  size_t seen = 0;
  for (const Segment& segment : committed_segments(*index)) {
    auto reader = SegmentReader::open(segment);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    auto store = reader->get_store_reader(10);
    ASSERT_TRUE(store.has_value()) << store.error();
    std::vector<Document> stored;
    for (DocId doc = 0; doc < reader->max_doc(); ++doc) {
      auto bytes = store->get_document_bytes(doc);
      ASSERT_TRUE(bytes.has_value());
      auto document = deserialize_document(bytes->as_slice());
      ASSERT_TRUE(document.has_value());
      stored.push_back(std::move(*document));
    }
    // Deleted documents are still expected in the store, the postings, the norms and the token
    // totals; deletion only clears them from the alive bitset.
    const ExpectedSegment expected = expected_segment(stored, added.model);
    seen += expected.paths.size();
    uint32_t num_deleted = 0;
    for (DocId doc = 0; doc < expected.paths.size(); ++doc) {
      const bool is_deleted = deleted.contains(expected.paths[doc]);
      num_deleted += is_deleted ? 1 : 0;
      // A segment without an alive bitset has no deleted documents.
      EXPECT_EQ(reader->alive_bitset().has_value() && reader->alive_bitset()->is_deleted(doc), is_deleted) << doc;
    }
    EXPECT_EQ(reader->num_docs(), reader->max_doc() - num_deleted);

    for (uint32_t field = 0; field < kNumFields; ++field) {
      auto inverted = reader->inverted_index(Field(field));
      ASSERT_TRUE(inverted.has_value()) << inverted.error();
      EXPECT_EQ((*inverted)->total_num_tokens(), expected.tokens[field]) << "field " << field;
      // num_terms counts distinct keys, matching the size of the expected map, including terms
      // only deleted documents hold.
      EXPECT_EQ((*inverted)->terms().num_terms(), expected.postings[field].size()) << "field " << field;
      for (const auto& [text, docs] : expected.postings[field]) {
        auto postings = (*inverted)->read_postings(Term::from_field_text(Field(field), text), record_option(field));
        // The outer check is the read's success and the inner one is that the term exists.
        ASSERT_TRUE(postings.has_value() && postings->has_value()) << text;
        EXPECT_EQ(test::collect_postings(**postings, record_option(field)), docs) << "field " << field << " " << text;
      }
      auto norms = reader->fieldnorms_readers().get_field(Field(field), reader->schema());
      ASSERT_TRUE(norms.has_value());
      for (DocId doc = 0; doc < expected.norms[field].size(); ++doc) {
        EXPECT_EQ(norms->id_at(doc), expected.norms[field][doc]) << "field " << field << " doc " << doc;
      }
    }
  }
  // Counts deleted documents too, so all 300 must still be in the stores.
  EXPECT_EQ(seen, added.model.size());
}

}  // namespace
}  // namespace quorlin
