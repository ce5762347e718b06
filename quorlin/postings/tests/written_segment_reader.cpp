/*
 * Opens the three composite files a test wrote and rebuilds one field of them as a FieldModel for
 * comparison with what was indexed. The term dictionary is streamed in key order, and each entry's
 * value opens that term's postings against the field's postings section, minus its 8-byte header,
 * and its positions section. total_num_tokens decodes that header.
 */
#include "written_segment_reader.h"

#include <gtest/gtest.h>

#include "quorlin/postings/segment_postings.h"
#include "quorlin/termdict/term_dictionary.h"

namespace quorlin::test {

namespace {

// On a failed open this records a test failure naming the path and returns an empty CompositeFile,
// so later lookups find no sections instead of the constructor stopping.
CompositeFile open_composite(const RamDirectory& dir, const char* path) {
  auto file = CompositeFile::open(*dir.open_read(path));
  EXPECT_TRUE(file.has_value()) << path;
  return file ? *file : CompositeFile();
}

}  // namespace

WrittenSegment::WrittenSegment(const RamDirectory& dir)
    : terms_(open_composite(dir, "s.term")),
      postings_(open_composite(dir, "s.idx")),
      positions_(open_composite(dir, "s.pos")) {}

bool WrittenSegment::has_field(Field field) const {
  return terms_.open_read(field.field_id()) || postings_.open_read(field.field_id()) ||
         positions_.open_read(field.field_id());
}

uint64_t WrittenSegment::total_num_tokens(Field field) const {
  const auto bytes = postings_.open_read(field.field_id())->read_bytes(0, 8);
  uint64_t value = 0;
  // Little-endian decode: byte i lands at bit 8*i, so bytes 05 01 00 00 00 00 00 00 give 0x0105 =
  // 261.
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes->data()[i];
  return value;
}

FieldModel WrittenSegment::read_field(Field field, IndexRecordOption option) const {
  FieldModel result;
  auto dictionary = open_term_dictionary_file(*terms_.open_read(field.field_id()));
  EXPECT_TRUE(dictionary.has_value());
  if (!dictionary) return result;
  auto stream = dictionary->stream();
  const FileSlice postings_data = postings_.open_read(field.field_id())->skip(8);
  const FileSlice positions_data = *positions_.open_read(field.field_id());
  std::optional<std::string> previous;
  std::vector<uint32_t> positions;
  while (*stream->advance()) {
    const std::string key(stream->key().begin(), stream->key().end());
    EXPECT_TRUE(!previous || *previous < key) << "terms out of order";
    previous = key;
    auto postings = open_postings_for_term(stream->value(), postings_data, positions_data, option, option);
    EXPECT_TRUE(postings.has_value());
    if (!postings) continue;
    for (DocId doc = postings->doc(); doc != TERMINATED; doc = postings->advance()) {
      // Entries are created on first use, so a term with no documents leaves no key.
      std::vector<uint32_t>& out = result[key][doc];
      if (option == IndexRecordOption::WithFreqsAndPositions) {
        // One positions buffer is reused across documents; copying it into `out` keeps each
        // document's list.
        postings->positions(positions);
        out = positions;
      } else {
        // With frequencies a term frequency of 3 gives {0, 0, 0}; without, every document gets a
        // single zero.
        out.assign(option == IndexRecordOption::WithFreqs ? postings->term_freq() : 1, 0);
      }
    }
  }
  return result;
}

}  // namespace quorlin::test
