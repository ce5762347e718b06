/*
 * Reads back the raw per-field content of one segment for tests: term dictionaries with their
 * postings, token totals, fieldnorm bytes and stored documents. The constructor opens the four
 * composite files once, and each reader then takes the slice of one field by its field id. Read
 * failures are recorded as non-fatal gtest failures and give empty results, so a test keeps
 * running.
 */
#include "segment_files.h"

#include <gtest/gtest.h>

#include "quorlin/postings/segment_postings.h"
#include "quorlin/schema/document/document_deserializer.h"
#include "quorlin/store/store_reader.h"
#include "quorlin/termdict/term_dictionary.h"

namespace quorlin::test {

namespace {

// On any failure returns an empty CompositeFile, so later per-field reads find no slice instead of
// crashing here.
CompositeFile open_composite(const Segment& segment, SegmentComponent component) {
  auto body = segment.open_read(component);
  EXPECT_TRUE(body.has_value()) << segment.relative_path(component);
  if (!body) return CompositeFile();
  auto file = CompositeFile::open(*body);
  EXPECT_TRUE(file.has_value()) << segment.relative_path(component);
  return file ? *file : CompositeFile();
}

}  // namespace

// Copies the key bytes one to one into a string, so keys compare in byte order.
std::string key_text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

SegmentFiles::SegmentFiles(const Segment& segment)
    : segment_(segment),
      terms_(open_composite(segment, SegmentComponent::Terms)),
      postings_(open_composite(segment, SegmentComponent::Postings)),
      positions_(open_composite(segment, SegmentComponent::Positions)),
      fieldnorms_(open_composite(segment, SegmentComponent::FieldNorms)) {}

FieldPostings SegmentFiles::read_field(Field field, IndexRecordOption option) const {
  FieldPostings result;
  const auto terms = terms_.open_read(field.field_id());
  // A field without a terms section gives an empty map.
  if (!terms) return result;
  auto dictionary = open_term_dictionary_file(*terms);
  EXPECT_TRUE(dictionary.has_value());
  if (!dictionary) return result;
  auto stream = dictionary->stream();
  EXPECT_TRUE(stream.has_value());
  if (!stream) return result;
  // The first 8 bytes of a field's postings hold the token total that total_num_tokens reads, so
  // they are skipped here.
  const FileSlice postings_data = postings_.open_read(field.field_id())->skip(8);
  // Fields indexed without positions have no positions slice; an empty one stands for it.
  const FileSlice positions_data = positions_.open_read(field.field_id()).value_or(FileSlice::empty());
  std::optional<std::string> previous;
  while (stream->advance().value_or(false)) {
    const std::string key = key_text(stream->key());
    // Strictly increasing, so duplicate terms are caught too.
    EXPECT_TRUE(!previous || *previous < key) << "terms out of order";
    previous = key;
    auto postings = open_postings_for_term(stream->value(), postings_data, positions_data, option, option);
    EXPECT_TRUE(postings.has_value());
    if (postings) result[key] = collect_postings(*postings, option);
  }
  return result;
}

// Maps each document to its positions when positions are recorded; otherwise to zeros, one per
// occurrence with WithFreqs or a single one, so the vector's size is the term frequency. For
// example a frequency of 3 gives {0, 0, 0}.
std::map<DocId, std::vector<uint32_t>> collect_postings(SegmentPostings& postings, IndexRecordOption option) {
  std::map<DocId, std::vector<uint32_t>> docs;
  for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
    std::vector<uint32_t>& out = docs[doc];
    if (option == IndexRecordOption::WithFreqsAndPositions) {
      postings.positions(out);
    } else {
      out.assign(option == IndexRecordOption::WithFreqs ? postings.term_freq() : 1, 0);
    }
  }
  return docs;
}

uint64_t SegmentFiles::total_num_tokens(Field field) const {
  const auto bytes = postings_.open_read(field.field_id())->read_bytes(0, 8);
  uint64_t value = 0;
  // Decodes the 8 bytes little-endian, from byte 7 down: bytes {5, 1, 0, ...} give 0x0105 = 261.
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes->data()[i];
  return value;
}

std::vector<uint8_t> SegmentFiles::fieldnorm_ids(Field field) const {
  const auto slice = fieldnorms_.open_read(field.field_id());
  // A field without fieldnorms gives an empty vector.
  if (!slice) return {};
  const auto bytes = slice->read_all();
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  return std::vector<uint8_t>(bytes->data(), bytes->data() + bytes->len());
}

std::vector<Document> SegmentFiles::stored_documents(SegmentComponent component) const {
  std::vector<Document> documents;
  auto body = segment_.open_read(component);
  EXPECT_TRUE(body.has_value());
  if (!body) return documents;
  auto reader = StoreReader::open(*body, 1);
  EXPECT_TRUE(reader.has_value());
  if (!reader) return documents;
  // Reads every DocId up to max_doc, deleted ones included. A failed read stops the loop, while a
  // failed decode only skips that document, so later positions in the result shift.
  for (uint32_t doc = 0; doc < segment_.max_doc(); ++doc) {
    auto bytes = reader->get_document_bytes(doc);
    EXPECT_TRUE(bytes.has_value()) << doc;
    if (!bytes) break;
    auto document = deserialize_document(bytes->as_slice());
    EXPECT_TRUE(document.has_value()) << doc;
    if (document) documents.push_back(std::move(*document));
  }
  return documents;
}

}  // namespace quorlin::test
