/*
 * Checks the on-disk postings that the serializer writes, through a fixture, SegmentFiles, that
 * writes fields of model terms and hands back record bytes, term infos and readers. Exact byte
 * expectations pin the layout: a VInt tail below 128 docs, and packed 128-doc blocks each
 * announced by a skip entry. They also pin the extras that the case names attribute to Field(1)
 * (freqs) and Field(2) (positions). Block-max tests give each doc a fieldnorm id and read the
 * winning (fieldnorm id, tf) pair back from the first skip entry. A last test drives
 * FieldSerializer directly to see which misuse panics and which comes back as an I/O error.
 */
#include "quorlin/postings/postings_serializer.h"

#include <gtest/gtest.h>

#include "postings_fixture.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

using test::ModelDoc;
using test::ModelTerm;
using test::SegmentFiles;

using Bytes = std::vector<uint8_t>;

// Builds n model docs at first, first + step, and so on, each with term frequency tf and tf
// positions all zero; docs_from(5, 127, 1, 3), for example, gives docs 5 to 131 with tf 3 each.
std::vector<ModelDoc> docs_from(DocId first, size_t n, DocId step = 1, uint32_t tf = 1) {
  std::vector<ModelDoc> docs;
  for (size_t i = 0; i < n; ++i) docs.push_back({first + static_cast<DocId>(i) * step, tf, std::vector<uint32_t>(tf, 0)});
  return docs;
}

// Takes both lists by value and returns the first with the second appended, so callers may pass
// temporaries.
std::vector<ModelDoc> concat_docs(std::vector<ModelDoc> docs, std::vector<ModelDoc> more) {
  docs.insert(docs.end(), more.begin(), more.end());
  return docs;
}

// Flattens the byte pieces, in the order given, into one expected record.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(PostingsSerializer, RecordBytes) {
  // 127 docs are one short of a full 128-doc block, so every doc lands in the VInt tail, and freqs
  // follow the docs only in the with-freqs case.
  Bytes tail127;
  tail127.push_back(0x85);  // the first doc itself
  for (int i = 1; i < 127; ++i) tail127.push_back(0x81);
  Bytes freqs127(127, 0x83);

  Bytes gaps_block = {0xFE, 0xFF, 0xFF, 0xFF};  // strict deltas 0, 1, 1, ... at width 1
  // 128 deltas at one bit each fill 128 / 8 = 16 bytes, so the packed block is padded out to 16.
  gaps_block.resize(16, 0xFF);

  struct Case {
    const char* name;
    Field field;
    ModelTerm term;
    Bytes expected;
  };
  // The 129-doc case adds doc 200 after docs 0 to 127, so its tail delta is taken from doc 127 in
  // the full block; the 256-doc case shows the second block's skip entry counted from the first
  // block's last doc.
  const Case cases[] = {
      {"127 docs with freqs", Field(1), {"a", docs_from(5, 127, 1, 3), true}, concat({tail127, freqs127})},
      {"127 docs without freqs", Field(1), {"a", docs_from(5, 127, 1, 3), false}, tail127},
      {"128 docs in a freqs field", Field(1), {"a", docs_from(0, 128), true},
       {0x88, 0x7F, 0, 0, 0, 0x40, 0x00, 0x00, 0x00}},
      {"129 docs: tail delta without minus one", Field(1), {"a", concat_docs(docs_from(0, 128), {{200, 2, {0, 1}}}), true},
       {0x88, 0x7F, 0, 0, 0, 0x40, 0x00, 0x00, 0x00, 0xC9, 0x82}},
      {"128 docs with positions: frequency sum", Field(2), {"a", docs_from(0, 128), true},
       {0x8C, 0x7F, 0, 0, 0, 0x40, 0x00, 0x80, 0, 0, 0, 0x00, 0x00}},
      {"128 docs basic", Field(0), {"a", docs_from(0, 128), true}, {0x85, 0x7F, 0, 0, 0, 0x40}},
      {"gaps of two: doc width 1", Field(0), {"a", docs_from(0, 128, 2), true},
       concat({{0x85, 0xFE, 0, 0, 0, 0x41}, gaps_block})},
      {"second block starts after the first one's last doc", Field(0), {"a", docs_from(0, 256), true},
       {0x8A, 0x7F, 0, 0, 0, 0x40, 0xFF, 0, 0, 0, 0x40}},
  };
  // Each case writes a fresh segment with one field holding one term, no fieldnorm reader and a
  // total token count of 0, then compares the whole record of term "a".
  for (const Case& c : cases) {
    SegmentFiles files;
    files.write({{c.field, {c.term}, std::nullopt, 0}});
    EXPECT_EQ(files.record_bytes(c.field, "a"), c.expected) << c.name;
  }
}

TEST(PostingsSerializer, TermWithoutFreqsInFreqsFieldReadsAsBasic) {
  SegmentFiles files;
  // 300 docs with tf 4, but written with has-freqs false.
  const ModelTerm term{"n", docs_from(0, 300, 1, 4), false};
  files.write({{Field(1), {term}, std::nullopt, 0}});
  const Bytes bytes = files.record_bytes(Field(1), "n");
  // The first 11 bytes are the leading byte and two 5-byte skip entries for the two full blocks,
  // since 300 = 2 × 128 + 44.
  ASSERT_GE(bytes.size(), 11u);
  EXPECT_EQ(bytes[0], 0x8A);
  EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.begin() + 11), (Bytes{0x7F, 0, 0, 0, 0x40, 0xFF, 0, 0, 0, 0x40}));
  // 44 tail docs, one byte each, and no frequencies.
  EXPECT_EQ(bytes.size(), 11u + 44u);

  auto postings = files.open(Field(1), "n", IndexRecordOption::WithFreqs);
  ASSERT_TRUE(postings.has_value());
  // A term written without freqs reads back as NoFreq even though WithFreqs was asked for, so each
  // doc then reports a term frequency of 1 instead of the recorded 4.
  EXPECT_EQ(postings->block_postings().freq_reading_option(), FreqReadingOption::NoFreq);
  for (DocId doc = 0; doc < 300; ++doc) {
    ASSERT_EQ(postings->doc(), doc);
    ASSERT_EQ(postings->term_freq(), 1u);
    postings->advance();
  }
  EXPECT_EQ(postings->doc(), TERMINATED);
}

TEST(PostingsSerializer, TokenCountHeaderAndEmptyPositions) {
  SegmentFiles files;
  // Term a has 3 docs and b has 2, and 77 is the total token count given for the field.
  files.write({{Field(1), {{"a", docs_from(0, 3), true}, {"b", docs_from(1, 2), true}}, std::nullopt, 77}});
  const Bytes entry = files.idx_entry(Field(1)).read_all()->to_vec();
  ASSERT_GE(entry.size(), 8u);
  // The field's idx entry opens with that token count as a little-endian u64.
  EXPECT_EQ(load_u64_le(entry.data()), 77u);
  // Nothing here writes positions, so the positions data stays empty and b's positions range is
  // empty too.
  EXPECT_EQ(files.positions_data(Field(1)).len(), 0u);
  const TermInfo b = files.term_info(Field(1), "b");
  EXPECT_EQ(b.doc_freq, 2u);
  // b's record starts at byte 6, right after a's 6-byte record, and spans 4 bytes.
  EXPECT_EQ(b.postings_range, (TermInfo::Range{6, 10}));
  EXPECT_EQ(b.positions_range, (TermInfo::Range{0, 0}));
}

// A block of 128 docs all scoring low, but for the given (doc index, fieldnorm id, tf) entries.
struct BlockMaxCase {
  std::vector<uint8_t> ids;
  std::vector<ModelDoc> docs;
};
// The baseline block: all 128 docs get fieldnorm id 50 and tf 1.
BlockMaxCase low_block() {
  BlockMaxCase c;
  c.ids.assign(128, 50);
  c.docs = docs_from(0, 128);
  return c;
}

// The block-max pair of the first skip entry of a WithFreqs term.
std::pair<uint8_t, uint8_t> written_block_max(const BlockMaxCase& c, uint64_t total_tokens = 1280) {
  SegmentFiles files;
  auto fieldnorms = FieldNormReader::from_bytes(SharedBytes::from_vec(c.ids));
  files.write({{Field(1), {{"a", c.docs, true}}, fieldnorms, total_tokens}});
  const Bytes bytes = files.record_bytes(Field(1), "a");
  // Bytes 7 and 8 are read as the block-max pair, which assumes the Field(1) layout of the
  // RecordBytes cases, with a full block first.
  return {bytes[7], bytes[8]};
}

TEST(PostingsSerializer, BlockMaxPairs) {
  {
    BlockMaxCase c = low_block();
    // Doc 5 gets fieldnorm id 7 and tf 300, and the pair expected back is (7, 255): the tf does
    // not fit its one byte and is written as 255.
    c.ids[5] = 7;
    c.docs[5].term_freq = 300;
    EXPECT_EQ(written_block_max(c), (std::pair<uint8_t, uint8_t>{7, 255}));
  }
  {
    // Identical pairs everywhere: the last document's.
    BlockMaxCase c = low_block();
    EXPECT_EQ(written_block_max(c), (std::pair<uint8_t, uint8_t>{50, 1}));
  }
  {
    // Without documents in the fieldnorm reader, no block maxima.
    SegmentFiles files;
    files.write({{Field(1), {{"a", docs_from(0, 128, 1, 9), true}}, FieldNormReader::constant(0, 1), 10}});
    const Bytes bytes = files.record_bytes(Field(1), "a");
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(bytes[8], 0);
  }
}

TEST(PostingsSerializer, BlockMaxTiesGoToTheLaterDoc) {
  // Two different pairs with the same score factor under the average of 10.
  const Bm25Weight weight = Bm25Weight::for_term(128, 128, 10.0f);
  // Searches for two (fieldnorm id, tf) pairs with equal tf_factor. Every loop checks !tie, so the
  // search stops at the first match, and tf stays below 200 so it survives the cast to uint8_t
  // further down.
  std::optional<std::pair<std::pair<uint8_t, uint32_t>, std::pair<uint8_t, uint32_t>>> tie;
  for (uint32_t id_a = 1; id_a < 40 && !tie; ++id_a) {
    for (uint32_t id_b = id_a + 1; id_b < 40 && !tie; ++id_b) {
      for (uint32_t tf_a = 20; tf_a < 200 && !tie; ++tf_a) {
        for (uint32_t tf_b = tf_a + 1; tf_b < 200 && !tie; ++tf_b) {
          const uint8_t a = static_cast<uint8_t>(id_a), b = static_cast<uint8_t>(id_b);
          if (weight.tf_factor(a, float(tf_a)) == weight.tf_factor(b, float(tf_b))) {
            tie = {{a, tf_a}, {b, tf_b}};
          }
        }
      }
    }
  }
  ASSERT_TRUE(tie.has_value());
  // Both placements are tried, and whichever pair sits at doc 90 must win, so an equal score keeps
  // the later doc whichever pair it is.
  for (bool swap : {false, true}) {
    BlockMaxCase c = low_block();
    const auto first = swap ? tie->second : tie->first;
    const auto second = swap ? tie->first : tie->second;
    c.ids[10] = first.first;
    c.docs[10].term_freq = first.second;
    c.ids[90] = second.first;
    c.docs[90].term_freq = second.second;
    EXPECT_EQ(written_block_max(c), (std::pair<uint8_t, uint8_t>{second.first, static_cast<uint8_t>(second.second)}));
  }
}

TEST(PostingsSerializer, BlockMaxReadBack) {
  BlockMaxCase c = low_block();
  c.ids[5] = 7;
  c.docs[5].term_freq = 300;
  SegmentFiles files;
  files.write({{Field(1), {{"a", c.docs, true}}, FieldNormReader::from_bytes(SharedBytes::from_vec(c.ids)), 1280}});
  // Opens the term's block postings directly, so the decoded skip info is checked rather than the
  // raw bytes.
  auto block = open_block_postings_for_term(files.term_info(Field(1), "a"), files.postings_data(Field(1)),
                                            IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
  ASSERT_TRUE(block.has_value());
  const BlockInfo& info = block->skip_reader().block_info();
  EXPECT_TRUE(info.is_packed);
  EXPECT_TRUE(info.strict_delta);
  EXPECT_EQ(info.block_wand_fieldnorm_id, 7);
  // The tf written as 255 comes back as the u32 maximum, while the block's own freqs keep the real
  // 300.
  EXPECT_EQ(info.block_wand_term_freq, 4294967295u);
  EXPECT_EQ(block->freqs()[5], 300u);
}

TEST(FieldSerializer, BrokenInvariantsStop) {
  const Schema schema = test::postings_schema();
  RamDirectory dir;
  // Each path becomes a RAM file wrapped for composite writing.
  auto composite = [&](const char* path) { return CompositeWrite(std::move(*dir.open_write(path))); };
  InvertedIndexSerializer serializer(composite("t"), composite("i"), composite("p"), schema);
  auto field = serializer.new_field(Field(2), 10, FieldNormReader::constant(3, 1));
  ASSERT_TRUE(field.has_value());
  const std::vector<uint32_t> one = {4};
  // Term b is opened with one doc and left open, so the next new_term hits the open-term check.
  ASSERT_TRUE(field->new_term("b", 1, true));
  try {
    (void)field->new_term("c", 1, true);
    FAIL();
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "Called new_term, while the previous term was not closed.");
  }
  EXPECT_THROW(field->write_doc(0, 2, one), Panic);  // two positions announced, one given
  // Closing b leaves the field ready for another term, so the next failure comes from the key
  // order alone.
  ASSERT_TRUE(field->close_term());
  // Keys must increase: the dictionary's error.
  auto again = field->new_term("a", 1, true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), IoErrorKind::Other);

  auto other = serializer.new_field(Field(1), 10, FieldNormReader::constant(3, 1));
  ASSERT_TRUE(other.has_value());
  // On a second field, announcing 5 docs against a fieldnorm reader built with 3 as its first
  // argument panics with a message comparing the two.
  try {
    (void)other->new_term("a", 5, true);
    FAIL();
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "3 >= 5");
  }
}

}  // namespace
}  // namespace quorlin
