// Damaged segment files: every truncation and every flipped byte of every
// component must give an error or a read that stays inside the bytes, never
// a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/core/segment_reader.h"
#include "segment_fixture.h"

namespace quorlin {
namespace {

using test::kFields;
using test::SegmentSpec;

// Reads the component's whole body as the fixture wrote it.
std::vector<uint8_t> component_body(const Segment& segment, SegmentComponent component) {
  return open_segment_component(segment, component)->read_all()->to_vec();
}

// Removes the existing file, asserting that the delete succeeds, before the new body is written
// under the same path.
void replace_component(const Segment& segment, SegmentComponent component, std::span<const uint8_t> body) {
  ASSERT_TRUE(segment.index().directory().delete_file(segment.relative_path(component)));
  test::write_component(segment, component, body);
}

// Everything a query may touch; errors are fine, crashes are not.
void read_everything(const Segment& segment) {
  // A refused open is an accepted outcome, so nothing more is read.
  auto reader = SegmentReader::open(segment);
  if (!reader) return;
  for (Field field : {kFields.body, kFields.tag}) {
    auto inverted = reader->inverted_index(field);
    if (!inverted) continue;
    for (const char* text : {"apple", "pear", "red"}) {
      auto postings = (*inverted)->read_postings(Term::from_field_text(field, text),
                                                 IndexRecordOption::WithFreqsAndPositions);
      if (!postings || !*postings) continue;
      SegmentPostings& docs = **postings;
      std::vector<uint32_t> positions;
      // Pulls positions for every doc so the positions bytes are decoded, not just the doc ids.
      for (DocId doc = docs.doc(); doc != TERMINATED; doc = docs.advance()) docs.positions(positions);
    }
  }
  // The norms result is dropped; only fetching it has to stay within the bytes.
  auto norms = reader->fieldnorms_readers().get_field(kFields.body, reader->schema());
  if (auto store = reader->get_store_reader(2)) {
    // Reads every doc's stored bytes and ignores any error.
    for (DocId doc = 0; doc < reader->max_doc(); ++doc) (void)store->get_document_bytes(doc);
  }
}

TEST(SegmentDamage, EveryTruncationAndFlippedByteIsSafe) {
  SegmentSpec spec;
  // Deleting docs 1 and 8 makes the segment carry a ".del" file, so Delete is among the components
  // damaged.
  spec.deleted = std::set<DocId>{1, 8};
  for (SegmentComponent component :
       {SegmentComponent::Terms, SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::Store,
        SegmentComponent::FastFields, SegmentComponent::FieldNorms, SegmentComponent::Delete}) {
    SCOPED_TRACE(static_cast<int>(component));
    // Each component starts from a fresh index and segment, so damage from the previous component
    // cannot carry over.
    const Index index = test::make_index();
    const Segment segment = test::write_segment(index, spec);
    const std::vector<uint8_t> body = component_body(segment, component);
    // Covers every strict prefix and every single byte. A 20-byte body gives 20 truncations
    // (lengths 0-19) and 20 flips (bytes 0-19).
    for (size_t len = 0; len < body.size(); ++len) {
      SCOPED_TRACE(len);
      replace_component(segment, component, std::span(body).first(len));
      read_everything(segment);
      std::vector<uint8_t> flipped = body;
      // XOR with 0xff inverts every bit of the byte at this position; the copy keeps body itself
      // intact for the next length.
      flipped[len] ^= 0xff;
      replace_component(segment, component, flipped);
      read_everything(segment);
    }
  }
}

}  // namespace
}  // namespace quorlin
