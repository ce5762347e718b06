/*
 * Builds the schema and random bodies for the merge tests, keeps a map of alive documents, and
 * checks a committed index against that map. add, delete_word and delete_id each update the map
 * and return the Document or Term for the writer, so a test must apply each returned value to its
 * writer in the same order for the two to agree. expect_index_matches reads every segment through
 * a fresh reader, skipping deleted documents, and compares stored documents and per-word term
 * query hits with the model. The file helpers reload the committed meta and compare the files of
 * its segments with a directory listing.
 */
#include "model_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "quorlin/core/segment_reader.h"
#include "quorlin/index/index_meta.h"
#include "quorlin/query/scoring_mode.h"
#include "quorlin/query/term_query.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/schema/text_options.h"

namespace quorlin::test {

namespace {

// Splits on whitespace through stream extraction, so runs of spaces collapse and an empty body
// gives no words.
std::vector<std::string> words_of(const std::string& body) {
  std::vector<std::string> words;
  std::istringstream in(body);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Whole-word match: a word that only begins with `word` does not count, and a word repeated in the
// body still counts once.
bool holds(const std::string& body, std::string_view word) {
  const std::vector<std::string> words = words_of(body);
  return std::ranges::find(words, word) != words.end();
}

// Returns the first string value of `field`; values without a string are skipped. When none is
// found it records a non-fatal failure and returns an empty string, so the caller keeps checking.
std::string text_of(const Document& doc, Field field) {
  for (const FieldValue& value : doc) {
    if (value.field == field && value.value.as_str() != nullptr) return *value.value.as_str();
  }
  ADD_FAILURE() << "stored document without field " << field.field_id();
  return "";
}

}  // namespace

Schema model_schema() {
  SchemaBuilder builder;
  builder.add_text_field("id", RAW_STRING_PRESET.set_stored());
  TextOptions body;
  // The body is indexed with frequencies and positions, and stored so its text can be compared
  // with the model.
  body.indexing = TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions);
  builder.add_text_field("body", body.set_stored());
  return std::move(builder).build();
}

std::string random_body(std::mt19937& rng) {
  std::string body;
  // rng() % 5 is 0 to 4, so a body has 1 to 5 words; for example rng() giving 12 makes n = 3.
  // Words are drawn independently and may repeat.
  for (size_t n = 1 + rng() % 5; n > 0; --n) {
    if (!body.empty()) body += ' ';
    body += kModelWords[rng() % kModelWords.size()];
  }
  return body;
}

Document IndexModel::add(const std::string& id, const std::string& body) {
  // Assignment, so a repeated id keeps only its latest body in the model.
  alive_[id] = body;
  Document doc;
  doc.add_text(kModelFields.id, id);
  doc.add_text(kModelFields.body, body);
  return doc;
}

Term IndexModel::delete_word(std::string_view word) {
  // Drops every document currently alive whose body holds `word`. Documents added afterwards are
  // recorded later, so they survive, matching a term delete that reaches only earlier documents.
  std::erase_if(alive_, [&](const auto& entry) { return holds(entry.second, word); });
  return Term::from_field_text(kModelFields.body, word);
}

Term IndexModel::delete_id(const std::string& id) {
  alive_.erase(id);
  return Term::from_field_text(kModelFields.id, id);
}

// Ids come out sorted because alive_ is an ordered map; expect_index_matches sorts its hits to
// compare with this order.
std::vector<std::string> IndexModel::ids_with(std::string_view word) const {
  std::vector<std::string> ids;
  for (const auto& [id, body] : alive_) {
    if (holds(body, word)) ids.push_back(id);
  }
  return ids;
}

void expect_index_matches(const Index& index, const IndexModel& model) {
  auto reader = IndexReader::open(index);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const std::shared_ptr<const Searcher> searcher = reader->searcher();
  std::map<std::string, std::string> stored;
  std::map<std::string, std::vector<std::string>> hits;  // word -> ids
  std::map<std::string, uint32_t> counts;                // word -> alive matches
  // DocIds are local to a segment, so the id table is rebuilt per segment ordinal and ids are
  // gathered across all segments.
  for (uint32_t ord = 0; ord < searcher->segment_readers().size(); ++ord) {
    const SegmentReader& segment = searcher->segment_reader(ord);
    // A segment without an alive bitset has no deletes, so every document is alive.
    const auto alive = [&](DocId doc) { return !segment.alive_bitset() || segment.alive_bitset()->is_alive(doc); };
    // Indexed by DocId; slots of deleted documents stay empty and are never read, because hits are
    // filtered by alive.
    std::vector<std::string> ids(segment.max_doc());
    for (DocId doc = 0; doc < segment.max_doc(); ++doc) {
      if (!alive(doc)) continue;
      auto document = searcher->doc({ord, doc});
      ASSERT_TRUE(document.has_value()) << document.error();
      ids[doc] = text_of(*document, kModelFields.id);
      // emplace fails on an id already seen in this or an earlier segment, flagging a document
      // stored twice.
      EXPECT_TRUE(stored.emplace(ids[doc], text_of(*document, kModelFields.body)).second) << "twice: " << ids[doc];
    }
    for (const std::string_view word : kModelWords) {
      const TermQuery query(Term::from_field_text(kModelFields.body, word), IndexRecordOption::WithFreqs);
      auto weight = query.weight(ScoringMode::enabled(*searcher));
      ASSERT_TRUE(weight.has_value()) << weight.error();
      auto& word_hits = hits[std::string(word)];
      // Postings can still list deleted documents, so hits are filtered by the same alive test
      // before their ids are taken.
      ASSERT_TRUE((*weight)->for_each(segment, [&](DocId doc, Score) {
        if (alive(doc)) word_hits.push_back(ids.at(doc));
      }));
      // Summed over segments and compared with the model's size, so the per-segment count must
      // leave out deleted documents.
      auto count = (*weight)->count(segment);
      ASSERT_TRUE(count.has_value()) << count.error();
      counts[std::string(word)] += *count;
    }
  }
  // Map equality checks ids and bodies together and rejects any document the model lacks.
  EXPECT_EQ(stored, model.alive());
  for (const std::string_view word : kModelWords) {
    std::vector<std::string>& found = hits[std::string(word)];
    std::ranges::sort(found);
    const std::vector<std::string> expected = model.ids_with(word);
    EXPECT_EQ(found, expected) << word;
    EXPECT_EQ(counts[std::string(word)], expected.size()) << word;
  }
}

namespace {

// ASSERT_* only works in functions returning void, so these value-returning helpers fail through
// QUORLIN_ASSERT_MSG.
IndexMeta committed_meta(const Index& index) {
  auto meta = index.load_metas();
  QUORLIN_ASSERT_MSG(meta.has_value(), meta.error().to_string());
  return std::move(*meta);
}

Index open_index(const Directory& directory) {
  auto index = Index::open(directory.box_clone());
  QUORLIN_ASSERT_MSG(index.has_value(), index.error().to_string());
  return std::move(*index);
}

}  // namespace

std::vector<SegmentId> committed_segment_ids(const Directory& directory) {
  std::vector<SegmentId> ids;
  // The index is reopened from a clone of the directory, so the ids are those of the meta as
  // committed there.
  for (const SegmentMeta& segment : committed_meta(open_index(directory)).segments) ids.push_back(segment.id());
  std::ranges::sort(ids);
  return ids;
}

std::vector<std::string> unreferenced_files(const Index& index, const std::vector<std::string>& file_names) {
  // "meta.json" is seeded as named, so it is never reported.
  std::set<std::string> named = {"meta.json"};
  for (const SegmentMeta& segment : committed_meta(index).segments) {
    for (std::string& file : segment.list_files()) named.insert(std::move(file));
  }
  std::vector<std::string> extra;
  for (const std::string& file : file_names) {
    // Names starting with '.' are skipped whether or not a segment lists them.
    if (!file.starts_with('.') && !named.contains(file)) extra.push_back(file);
  }
  return extra;
}

std::vector<std::string> unreferenced_files(const RamDirectory& ram) {
  return unreferenced_files(open_index(ram), ram.file_names());
}

std::vector<std::string> missing_files(const RamDirectory& ram) {
  const std::vector<std::string> names = ram.file_names();
  const std::set<std::string> present(names.begin(), names.end());
  std::vector<std::string> missing;
  for (const SegmentMeta& segment : committed_meta(open_index(ram)).segments) {
    for (const SegmentComponent component : kAllSegmentComponents) {
      // TempStore is never expected to remain, and a Delete file only when the segment records
      // deletes.
      if (component == SegmentComponent::TempStore) continue;
      if (component == SegmentComponent::Delete && !segment.has_deletes()) continue;
      std::string file = segment.relative_path(component);
      if (!present.contains(file)) missing.push_back(std::move(file));
    }
  }
  return missing;
}

}  // namespace quorlin::test
