// Documents of the application's schema go through IndexWriter into
// committed segments, whose files are read back with the format readers and
// compared with a model of what was added.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorlin/fieldnorm/fieldnorm_id.h"
#include "quorlin/index/index.h"
#include "quorlin/index/segment.h"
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
constexpr uint32_t kNumFields = 6;

bool is_full_text(uint32_t field) { return field == kFileName || field == kBody; }
bool is_stored(uint32_t field) { return field != kHasQuote && field != kFileStamp; }

// One added document: its values per field, and the tokens the model
// expects of each field with their positions.
struct ModelDoc {
  Document document;
  std::string path;
  std::map<uint32_t, std::vector<std::pair<std::string, uint32_t>>> tokens;
};

class Corpus {
 public:
  // Paths differ between corpora of different seeds.
  explicit Corpus(uint32_t seed) : rng_(seed), seed_(seed) {}

  ModelDoc next(uint32_t body_words) {
    ModelDoc doc;
    const uint32_t n = count_++;
    const std::string root = "/cases/" + std::to_string(seed_) + "-" + std::to_string(n % 7);
    doc.path = root + "/Doc " + std::to_string(n) + ".txt";
    add(doc, kFileName, {words(1 + rng_() % 3)});
    add(doc, kFilePath, {doc.path});
    add(doc, kRoot, {root});
    add(doc, kHasQuote, {rng_() % 2 ? "1" : "0"});
    add(doc, kFileStamp, {std::to_string(1'700'000'000 + n)});
    // The body as one or two values (a chunk and its continuation).
    if (rng_() % 3 == 0) {
      add(doc, kBody, {words(body_words / 2), words(body_words - body_words / 2)});
    } else {
      add(doc, kBody, {words(body_words)});
    }
    return doc;
  }

 private:
  std::string words(uint32_t count) {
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
    auto& tokens = doc.tokens[field];
    uint32_t next_position = 0;
    for (const std::string& value : values) {
      doc.document.add_text(Field(field), value);
      if (!is_full_text(field)) {
        tokens.emplace_back(value, 0);
        continue;
      }
      uint32_t position = next_position;
      std::string token;
      auto flush = [&] {
        if (token.empty()) return;
        tokens.emplace_back(token, position++);
        token.clear();
      };
      for (size_t i = 0; i < value.size(); ++i) {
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
      next_position = position + 1;  // a gap of one between values
    }
  }

  std::mt19937 rng_;
  uint32_t seed_;
  uint32_t count_ = 0;
};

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
  return is_full_text(field) ? IndexRecordOption::WithFreqsAndPositions : IndexRecordOption::Basic;
}

// Checks one committed segment against the model documents it holds (found
// by their stored path); returns the paths it holds.
std::vector<std::string> check_segment(const Segment& segment, const std::map<std::string, ModelDoc>& model) {
  const SegmentFiles files(segment);
  const std::vector<Document> stored = files.stored_documents();
  EXPECT_EQ(stored.size(), segment.max_doc());
  std::vector<const ModelDoc*> docs;
  std::vector<std::string> paths;
  for (const Document& document : stored) {
    const FieldValue* path = nullptr;
    for (const FieldValue& value : document) {
      if (value.field.field_id() == kFilePath) path = &value;
    }
    EXPECT_NE(path, nullptr);
    if (path == nullptr) return paths;
    const auto found = model.find(*path->value.as_str());
    EXPECT_NE(found, model.end()) << *path->value.as_str();
    if (found == model.end()) return paths;
    docs.push_back(&found->second);
    paths.push_back(found->first);
    Document expected;
    for (const FieldValue& value : found->second.document) {
      if (is_stored(value.field.field_id())) expected.add_value(value.field, value.value);
    }
    EXPECT_EQ(document, expected) << describe(document) << "\n" << describe(expected);
  }
  for (uint32_t field = 0; field < kNumFields; ++field) {
    FieldPostings expected;
    std::vector<uint8_t> norms;
    uint64_t tokens = 0;
    for (DocId doc = 0; doc < docs.size(); ++doc) {
      const auto& field_tokens = docs[doc]->tokens.at(field);
      norms.push_back(length_to_fieldnorm_id(static_cast<uint32_t>(field_tokens.size())));
      tokens += field_tokens.size();
      for (const auto& [text, position] : field_tokens) {
        std::vector<uint32_t>& positions = expected[text][doc];
        if (record_option(field) == IndexRecordOption::WithFreqsAndPositions) {
          positions.push_back(position);
        } else {
          positions = {0};
        }
      }
    }
    EXPECT_EQ(files.read_field(Field(field), record_option(field)), expected) << "field " << field;
    EXPECT_EQ(files.fieldnorm_ids(Field(field)), norms) << "field " << field;
    EXPECT_EQ(files.total_num_tokens(Field(field)), tokens) << "field " << field;
  }
  return paths;
}

struct Added {
  std::map<std::string, ModelDoc> model;
  std::vector<std::string> order;  // paths in order of addition
};

Added add_documents(IndexWriter& writer, uint32_t count, uint32_t body_words, uint32_t seed) {
  Added added;
  Corpus corpus(seed);
  for (uint32_t i = 0; i < count; ++i) {
    ModelDoc doc = corpus.next(body_words);
    EXPECT_TRUE(writer.add_document(doc.document).has_value());
    added.order.push_back(doc.path);
    added.model.emplace(doc.path, std::move(doc));
  }
  return added;
}

std::vector<Segment> committed_segments(const Index& index) {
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
  auto writer = IndexWriter::create(*index, 1, 32 * 1024 * 1024);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  // Enough documents for full postings blocks of 128 and the skip data.
  const Added first = add_documents(*writer, 300, 40, 1);
  ASSERT_TRUE(writer->commit().has_value());
  const Added second = add_documents(*writer, 20, 5, 2);
  ASSERT_TRUE(writer->commit().has_value());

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
    auto writer = IndexWriter::create(*index, 1, 14 * 1024 * 1024 + 512 * 1024);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    added = add_documents(*writer, 1000, 800, 3);
    ASSERT_TRUE(writer->commit().has_value());
  }

  const std::vector<Segment> segments = committed_segments(*index);
  EXPECT_GE(segments.size(), 2u);
  std::set<std::string> seen;
  for (const Segment& segment : segments) {
    EXPECT_GT(segment.max_doc(), 1u);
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
  auto reopened = Index::open(directory.box_clone());
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  std::vector<std::string> seen;
  for (const Segment& segment : committed_segments(*reopened)) {
    const std::vector<std::string> paths = check_segment(segment, added.model);
    seen.insert(seen.end(), paths.begin(), paths.end());
  }
  EXPECT_EQ(seen, added.order);
}

}  // namespace
}  // namespace quorlin
