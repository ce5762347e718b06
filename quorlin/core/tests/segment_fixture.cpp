/*
 * Writes test segments by hand, one component at a time, using the format writers. Terms, postings
 * and positions come from the spec's postings. The store holds "doc N" for each doc, body's field
 * norms are doc + 1, and the fast fields are an empty columnar of max_doc rows. An alive bitset is
 * written when the spec lists deletions. A skipped component is not written into the segment;
 * inverted-index components that are skipped still pass through the serializer, which writes them
 * to a scratch directory. write_segment runs these writers in order and attaches the delete meta
 * last, so the returned segment carries it.
 */
#include "segment_fixture.h"

#include <gtest/gtest.h>

#include <memory>

#include "quorlin/columnar/columnar_serializer.h"
#include "quorlin/common/bitset.h"
#include "quorlin/core/alive_bitset.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/fieldnorm/field_norms_writer.h"
#include "quorlin/postings/inverted_index_serializer.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/store/store_writer.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin::test {

namespace {

TextOptions indexed_text(IndexRecordOption option) {
  TextOptions options;
  options.indexing = TextFieldIndexing{}.set_index_option(option);
  return options;
}

// A failed open is recorded as a non-fatal test failure that carries its debug text.
WriteHandle open_write(const Segment& segment, SegmentComponent component) {
  auto handle = segment.open_write(component);
  if (!handle) ADD_FAILURE() << handle.error().debug();
  return std::move(*handle);
}

bool skipped(const SegmentSpec& spec, SegmentComponent component) { return spec.skip.contains(component); }

void write_inverted_index(const Segment& segment, const SegmentSpec& spec) {
  RamDirectory scratch;
  // A skipped component, or Positions when write_positions is false, goes to a throwaway
  // RamDirectory under the same relative path. The serializer still gets its three writers, but
  // the segment has no such file.
  auto composite = [&](SegmentComponent component) {
    if (skipped(spec, component) || (component == SegmentComponent::Positions && !spec.write_positions)) {
      return CompositeWrite(std::move(*scratch.open_write(segment.relative_path(component))));
    }
    return CompositeWrite(open_write(segment, component));
  };
  InvertedIndexSerializer serializer(composite(SegmentComponent::Terms), composite(SegmentComponent::Postings),
                                     composite(SegmentComponent::Positions), segment.schema());
  for (const auto& [field, terms] : spec.postings) {
    // The record option is read from the schema, which dereferences the field's indexing options;
    // every field in the spec's postings must be an indexed one.
    const IndexRecordOption option =
        segment.schema().get_field_entry(field).field_type.indexing_options()->record;
    // Only body gets a token count (12 by default); every other field records 0.
    const uint64_t tokens = field == kFields.body ? spec.body_tokens : 0;
    auto field_serializer = serializer.new_field(field, tokens, std::nullopt);
    ASSERT_TRUE(field_serializer);
    for (const auto& [term, docs] : terms) {
      ASSERT_TRUE(field_serializer->new_term(term, static_cast<uint32_t>(docs.size()), has_freq(option)));
      // One position delta of 0 puts the single occurrence at position 0 with frequency 1.
      const uint32_t zero_delta = 0;
      for (DocId doc : docs) {
        if (has_positions(option)) {
          field_serializer->write_doc(doc, 1, std::span(&zero_delta, 1));
        } else {
          // With no positions, the frequency is 1 if the field records frequencies and 0
          // otherwise.
          field_serializer->write_doc(doc, has_freq(option) ? 1 : 0, {});
        }
      }
      ASSERT_TRUE(field_serializer->close_term());
    }
    ASSERT_TRUE(std::move(*field_serializer).close());
  }
  ASSERT_TRUE(std::move(serializer).close());
}

void write_store(const Segment& segment, uint32_t max_doc) {
  auto writer = StoreWriter::create(open_write(segment, SegmentComponent::Store), Compressor::None, 64, false);
  ASSERT_TRUE(writer);
  for (uint32_t doc = 0; doc < max_doc; ++doc) {
    // Doc i is stored as the text "doc i"; for example doc 7 reads back as "doc 7".
    const std::string bytes = "doc " + std::to_string(doc);
    ASSERT_TRUE(writer->store_bytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  }
  ASSERT_TRUE(writer->close());
}

void write_fieldnorms(const Segment& segment, uint32_t max_doc) {
  FieldNormsWriter norms(segment.schema());
  // Body's norm for doc d is d + 1, so doc 3 has length 4. fill_up_to_max_doc covers the fields
  // never recorded.
  for (uint32_t doc = 0; doc < max_doc; ++doc) norms.record(doc, kFields.body, doc + 1);
  norms.fill_up_to_max_doc(max_doc);
  ASSERT_TRUE(norms.serialize(CompositeWrite(open_write(segment, SegmentComponent::FieldNorms))));
}

void write_fast_fields(const Segment& segment, uint32_t max_doc) {
  VecByteSink sink;
  // An empty columnar of max_doc rows, so the reader reports max_doc fast-field rows.
  ASSERT_TRUE(write_empty_columnar(max_doc, sink));
  write_component(segment, SegmentComponent::FastFields, sink.bytes());
}

}  // namespace

// The order of additions must match the ids in kFields: body 0, tag 1, plain 2, count 3, title 4.
Schema test_schema() {
  SchemaBuilder builder;
  builder.add_text_field("body", indexed_text(IndexRecordOption::WithFreqsAndPositions));
  builder.add_text_field("tag", indexed_text(IndexRecordOption::Basic));
  builder.add_text_field("plain", TextOptions{});
  NumericOptions indexed;
  indexed.indexed = true;
  builder.add_u64_field("count", indexed);
  builder.add_text_field("title", indexed_text(IndexRecordOption::WithFreqs));
  return std::move(builder).build();
}

Index make_index() {
  auto index = Index::create(std::make_unique<RamDirectory>(), test_schema());
  if (!index) ADD_FAILURE() << index.error();
  return std::move(*index);
}

void write_component(const Segment& segment, SegmentComponent component, std::span<const uint8_t> bytes) {
  WriteHandle handle = open_write(segment, component);
  // The whole body is written first, then the handle is terminated.
  ASSERT_TRUE(handle.write_all(bytes));
  ASSERT_TRUE(handle.terminate());
}

void write_composite(const Segment& segment, SegmentComponent component,
                     const std::map<uint32_t, std::vector<uint8_t>>& sub_files) {
  // Writes one sub-file per field id, in ascending id order as the map iterates.
  CompositeWrite writer(open_write(segment, component));
  for (const auto& [field, bytes] : sub_files) ASSERT_TRUE(writer.write_field(field, bytes));
  ASSERT_TRUE(std::move(writer).close());
}

Segment write_segment(const Index& index, const SegmentSpec& spec) {
  // The max doc is set on the new segment before any component is written.
  Segment segment = index.new_segment().with_max_doc(spec.max_doc);
  write_inverted_index(segment, spec);
  if (!skipped(spec, SegmentComponent::Store)) write_store(segment, spec.max_doc);
  if (!skipped(spec, SegmentComponent::FieldNorms)) write_fieldnorms(segment, spec.max_doc);
  if (!skipped(spec, SegmentComponent::FastFields)) write_fast_fields(segment, spec.max_doc);
  // Without deletions there is neither a delete meta nor a ".del" file.
  if (!spec.deleted) return segment;
  // The meta records the deleted count and opstamp even when Delete is skipped, so tests can get a
  // meta without its file. An empty set gives a meta with count 0. The segment is reassigned
  // before the Delete write so the file is written for the segment that carries this meta.
  segment = segment.with_delete_meta(static_cast<uint32_t>(spec.deleted->size()), spec.delete_opstamp);
  if (!skipped(spec, SegmentComponent::Delete)) {
    BitSet alive = BitSet::with_max_value_and_full(spec.max_doc);
    for (DocId doc : *spec.deleted) alive.remove(doc);
    write_component(segment, SegmentComponent::Delete, serialize_alive_bitset(alive));
  }
  return segment;
}

}  // namespace quorlin::test
