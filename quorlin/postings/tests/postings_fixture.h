// Writes fields of a small segment through InvertedIndexSerializer into a
// RAM directory and opens them again for reading, so that tests can compare
// the postings readers with the documents they wrote.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quorlin/directory/composite_file.h"
#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/postings/inverted_index_serializer.h"
#include "quorlin/postings/segment_postings.h"
#include "quorlin/schema/schema.h"
#include "quorlin/termdict/term_dictionary.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin::test {

// Fields 0 to 2: text fields recording Basic, WithFreqs and WithFreqsAndPositions.
inline Schema postings_schema() {
  SchemaBuilder builder;
  const IndexRecordOption options[] = {IndexRecordOption::Basic, IndexRecordOption::WithFreqs,
                                       IndexRecordOption::WithFreqsAndPositions};
  const char* names[] = {"basic", "freqs", "positions"};
  for (int i = 0; i < 3; ++i) {
    TextOptions text;
    text.indexing = TextFieldIndexing{};
    // Each field records the option at the same index, so field ids and options line up as the
    // schema comment states.
    text.indexing->record = options[i];
    builder.add_text_field(names[i], text);
  }
  return std::move(builder).build();
}

// One document of a term, as a test expects to read it back.
struct ModelDoc {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;  // absolute, increasing; term_freq of them
};

struct ModelTerm {
  std::string key;
  std::vector<ModelDoc> docs;
  // When false, write stores frequency 0 and no positions for each of the term's docs.
  bool record_term_freq = true;
};

// `num_docs` documents from `first_doc` on with random gaps, frequencies and positions.
inline std::vector<ModelDoc> random_docs(size_t num_docs, uint32_t seed, DocId first_doc = 0, uint32_t max_gap = 9) {
  std::mt19937 rng(seed);
  std::vector<ModelDoc> docs;
  DocId doc = first_doc;
  for (size_t i = 0; i < num_docs; ++i) {
    // Gaps run from 1 to max_gap, so docs strictly increase from first_doc; about one doc in eight
    // gets a frequency from 1 to 40, the rest from 1 to 3.
    if (i > 0) doc += 1 + rng() % max_gap;
    const uint32_t tf = rng() % 8 == 0 ? 1 + rng() % 40 : 1 + rng() % 3;
    std::vector<uint32_t> positions;
    // The first position is 0 to 19 and each later one is 1 to 30 further on, so positions
    // strictly increase.
    uint32_t position = rng() % 20;
    for (uint32_t k = 0; k < tf; ++k) {
      positions.push_back(position);
      position += 1 + rng() % 30;
    }
    docs.push_back({doc, tf, std::move(positions)});
  }
  return docs;
}

// Holds a RAM directory with three composite files: term dictionary, postings and positions. write
// fills them once, and the accessors then read them per field, so every accessor needs write to
// have run first.
class SegmentFiles {
 public:
  explicit SegmentFiles(Schema schema = postings_schema()) : schema_(std::move(schema)) {}

  // Writes the fields, each with its terms (keys increasing), then closes the files.
  struct FieldInput {
    Field field;
    std::vector<ModelTerm> terms;
    std::optional<FieldNormReader> fieldnorms;
    uint64_t total_num_tokens = 0;
  };
  void write(const std::vector<FieldInput>& fields) {
    // The dictionary, postings and positions composites go to s.term, s.idx and s.pos, in the
    // order the serializer takes them.
    InvertedIndexSerializer serializer(composite("s.term"), composite("s.idx"), composite("s.pos"), schema_);
    for (const FieldInput& input : fields) {
      auto field = serializer.new_field(input.field, input.total_num_tokens, input.fieldnorms);
      ASSERT_TRUE(field.has_value());
      for (const ModelTerm& term : input.terms) {
        // The term is announced with its number of docs before any of them is written, and
        // close_term must follow its last doc.
        ASSERT_TRUE(field->new_term(term.key, static_cast<uint32_t>(term.docs.size()), term.record_term_freq));
        for (const ModelDoc& doc : term.docs) {
          // Positions are stored as gaps from the previous position, the first gap from 0;
          // increasing positions keep every gap from wrapping.
          std::vector<uint32_t> deltas;
          uint32_t previous = 0;
          for (uint32_t position : doc.positions) {
            deltas.push_back(position - previous);
            previous = position;
          }
          // Positions go out only for a WithFreqsAndPositions field whose term records
          // frequencies; in every other case the span is empty.
          const bool with_positions =
              schema_.get_field_entry(input.field).field_type.indexing_options()->record ==
              IndexRecordOption::WithFreqsAndPositions;
          field->write_doc(doc.doc, term.record_term_freq ? doc.term_freq : 0,
                           with_positions && term.record_term_freq ? std::span<const uint32_t>(deltas) : std::span<const uint32_t>());
        }
        ASSERT_TRUE(field->close_term());
      }
      ASSERT_TRUE(std::move(*field).close());
    }
    ASSERT_TRUE(std::move(serializer).close());
    // The files are reopened only after the serializer has closed, so the readers see the finished
    // files.
    terms_ = open_composite("s.term");
    postings_ = open_composite("s.idx");
    positions_ = open_composite("s.pos");
  }

  // The field's postings data (after the token count), positions data and dictionary.
  FileSlice postings_data(Field field) const { return postings_.open_read(field.field_id())->skip(8); }
  FileSlice positions_data(Field field) const { return *positions_.open_read(field.field_id()); }
  // The whole field entry of the postings file, including the 8 bytes that postings_data skips.
  FileSlice idx_entry(Field field) const { return *postings_.open_read(field.field_id()); }
  TermInfo term_info(Field field, std::string_view key) const {
    auto dictionary = open_term_dictionary_file(*terms_.open_read(field.field_id()));
    EXPECT_TRUE(dictionary.has_value());
    auto info = dictionary->get(key);
    // On a missing dictionary or key, this records a test failure instead of returning an error.
    EXPECT_TRUE(info.has_value() && info->has_value()) << key;
    return **info;
  }
  IndexRecordOption record_option(Field field) const {
    return schema_.get_field_entry(field).field_type.indexing_options()->record;
  }
  // The schema's option is passed as the field option, so open_postings_for_term caps any higher
  // requested option to it.
  Result<SegmentPostings> open(Field field, std::string_view key, IndexRecordOption requested) const {
    return open_postings_for_term(term_info(field, key), postings_data(field), positions_data(field),
                                  record_option(field), requested);
  }
  // The bytes of one term's postings record.
  std::vector<uint8_t> record_bytes(Field field, std::string_view key) const {
    // The range is read from postings_data, so its offsets count from after the token count.
    const TermInfo info = term_info(field, key);
    return postings_data(field).read_bytes(info.postings_range.start, info.postings_range.end)->to_vec();
  }

 private:
  // The directory's writer for path must open, since the result is dereferenced without a check.
  CompositeWrite composite(const char* path) { return CompositeWrite(std::move(*dir_.open_write(path))); }
  CompositeFile open_composite(const char* path) const {
    auto file = CompositeFile::open(*dir_.open_read(path));
    EXPECT_TRUE(file.has_value());
    return *file;
  }

  Schema schema_;
  RamDirectory dir_;
  // These stay default-constructed until write reopens them.
  CompositeFile terms_;
  CompositeFile postings_;
  CompositeFile positions_;
};

// A fieldnorm reader of `num_docs` documents with ids from `seed`.
inline FieldNormReader random_fieldnorms(uint32_t num_docs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> ids(num_docs);
  // Fieldnorm ids from 0 to 59, one byte per document, the same for the same seed.
  for (uint8_t& id : ids) id = static_cast<uint8_t>(rng() % 60);
  return FieldNormReader::from_bytes(SharedBytes::from_vec(std::move(ids)));
}

}  // namespace quorlin::test
