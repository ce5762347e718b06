/*
 * Exercises the round trip from writer to reader through a RAM directory. It checks which schema
 * fields get norms, id 0 for skipped documents and padding, reordering with new_to_old, the schema
 * error for fields without a sub-file, the double-record panic and memory accounting. It then
 * checks the reader's constant form, its bounds check, the segment length check and a damaged
 * composite.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/fieldnorm/field_norms_writer.h"
#include "quorlin/schema/schema.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

// Fields: 0 text with norms, 1 text without indexing, 2 u64 indexed with
// norms, 3 facet, 4 text with norms switched off, 5 u64 with norms but not indexed.
Schema norms_schema() {
  SchemaBuilder builder;
  TextOptions with_norms;
  with_norms.indexing = TextFieldIndexing{};
  with_norms.indexing->fieldnorms = true;
  builder.add_text_field("title", with_norms);
  builder.add_text_field("stored_only", TextOptions{});
  NumericOptions indexed;
  indexed.indexed = true;
  indexed.fieldnorms = true;
  builder.add_u64_field("size", indexed);
  builder.add_facet_field("path", FacetOptions{});
  TextOptions no_norms = with_norms;
  no_norms.indexing->fieldnorms = false;
  builder.add_text_field("body", no_norms);
  NumericOptions not_indexed;
  not_indexed.fieldnorms = true;
  builder.add_u64_field("mtime", not_indexed);
  return std::move(builder).build();
}

// Writes the writer's file to a RAM directory and reads it back.
FieldNormReaders write_and_open(const FieldNormsWriter& writer,
                                std::optional<std::span<const uint32_t>> new_to_old = std::nullopt) {
  RamDirectory dir;
  auto handle = dir.open_write("seg.fieldnorm");
  EXPECT_TRUE(handle.has_value());
  // The composite writer is built on the open handle and serialize closes it, so the file is
  // complete before it is opened for reading.
  EXPECT_TRUE(writer.serialize(CompositeWrite(std::move(*handle)), new_to_old).has_value());
  auto slice = dir.open_read("seg.fieldnorm");
  EXPECT_TRUE(slice.has_value());
  auto readers = FieldNormReaders::open(*slice);
  EXPECT_TRUE(readers.has_value());
  return *readers;
}

std::vector<uint8_t> ids_of(const FieldNormReader& reader) {
  std::vector<uint8_t> ids;
  for (uint32_t doc = 0; doc < reader.num_docs(); ++doc) ids.push_back(reader.id_at(doc));
  return ids;
}

TEST(FieldNorms, FieldsThatRecordNorms) {
  const std::vector<Field> fields = fields_with_fieldnorms(norms_schema());
  // Field 5 sets norms but is not indexed, and field 4 switches norms off, so only fields 0 and 2
  // qualify.
  EXPECT_EQ(fields, (std::vector<Field>{Field(0), Field(2)}));
}

TEST(FieldNorms, SkippedDocumentsGetIdZeroAndFileIsPaddedToMaxDoc) {
  const Schema schema = norms_schema();
  FieldNormsWriter writer(schema);
  // Field 0 gets docs 0, 2 and 5. Record fills docs 1, 3 and 4 with id 0, and fill_up_to_max_doc
  // fills docs 6 and 7.
  writer.record(0, Field(0), 3);
  writer.record(2, Field(0), 1000);
  writer.record(5, Field(0), 41);
  writer.record(1, Field(2), 2);
  writer.record(0, Field(1), 7);   // no norms: ignored
  writer.record(0, Field(3), 7);   // facet: ignored
  writer.record(0, Field(99), 7);  // outside the schema: ignored
  writer.fill_up_to_max_doc(8);

  const FieldNormReaders readers = write_and_open(writer);
  auto title = readers.get_field(Field(0), schema);
  ASSERT_TRUE(title.has_value());
  // Length 3 keeps id 3, 1000 rounds down to id 87 (length 984, while the next id stands for
  // 1048), and 41 falls to id 40.
  EXPECT_EQ(ids_of(*title), (std::vector<uint8_t>{3, 0, 87, 0, 0, 40, 0, 0}));
  EXPECT_EQ(title->length_at(2), 984u);
  auto size = readers.get_field(Field(2), schema);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(ids_of(*size), (std::vector<uint8_t>{0, 2, 0, 0, 0, 0, 0, 0}));
  // Fields 1 and 4 record no norms, so the file has no sub-file for them.
  EXPECT_FALSE(readers.open_read(Field(1)).has_value());
  EXPECT_FALSE(readers.open_read(Field(4)).has_value());
}

TEST(FieldNorms, MissingFieldIsSchemaErrorNamingTheField) {
  const Schema schema = norms_schema();
  FieldNormsWriter writer(schema);
  writer.fill_up_to_max_doc(1);
  const FieldNormReaders readers = write_and_open(writer);
  // Fields 1, 3 and 4 have no sub-file, and the error quotes the schema's field name.
  for (uint32_t id : {1u, 3u, 4u}) {
    auto reader = readers.get_field(Field(id), schema);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().kind(), EngineError::Kind::SchemaError);
    EXPECT_EQ(*reader.error().text(), "Field norm not found for field \"" + schema.get_field_entry(Field(id)).name +
                                          "\". Was the field set to record norm during indexing?");
  }
}

TEST(FieldNorms, RemappingFollowsNewDocOrder) {
  const Schema schema = norms_schema();
  FieldNormsWriter writer(schema);
  // Lengths 10 to 13 are below 41, so each id equals its length.
  for (uint32_t doc = 0; doc < 4; ++doc) writer.record(doc, Field(0), doc + 10);
  writer.fill_up_to_max_doc(4);
  const std::vector<uint32_t> new_to_old = {3, 0, 2, 1};
  const FieldNormReaders readers = write_and_open(writer, std::span<const uint32_t>(new_to_old));
  // New doc n takes the id of old doc new_to_old[n], so new doc 0 gets old doc 3's id 13.
  EXPECT_EQ(ids_of(*readers.get_field(Field(0), schema)), (std::vector<uint8_t>{13, 10, 12, 11}));
}

TEST(FieldNorms, RecordingTwiceStops) {
  FieldNormsWriter writer(norms_schema());
  writer.record(3, Field(0), 1);
  // After doc 3 the vector has 4 entries, so both a repeat of doc 3 and an earlier doc 1 fail the
  // size check.
  for (uint32_t doc : {3u, 1u}) {
    try {
      writer.record(doc, Field(0), 1);
      FAIL() << doc;
    } catch (const Panic& panic) {
      EXPECT_EQ(panic.message(), "Cannot register a given fieldnorm twice");
    }
  }
}

TEST(FieldNorms, MemUsageCountsCapacityOfPresentFields) {
  FieldNormsWriter writer(norms_schema());
  // Fields 0 and 2 each reserve kInitialCapacity bytes, and fields without norms add nothing.
  EXPECT_EQ(writer.mem_usage(), 2 * FieldNormsWriter::kInitialCapacity);
}

TEST(FieldNormReader, ConstantForm) {
  const FieldNormReader reader = FieldNormReader::constant(17, 1);
  EXPECT_TRUE(reader.is_constant());
  EXPECT_EQ(reader.num_docs(), 17u);
  EXPECT_EQ(reader.id_at(0), 1);
  // The constant form returns its id for any doc, even one past num_docs.
  EXPECT_EQ(reader.id_at(1000), 1);
  EXPECT_EQ(reader.length_at(5), 1u);
}

TEST(FieldNormReader, DocPastTheDataStops) {
  const std::vector<uint8_t> ids = {4, 5};
  const FieldNormReader reader = FieldNormReader::from_bytes(SharedBytes::from_vec(ids));
  EXPECT_EQ(reader.num_docs(), 2u);
  EXPECT_EQ(reader.id_at(1), 5);
  // Doc 2 is past the two bytes, so the data form's assert panics.
  EXPECT_THROW((void)reader.id_at(2), Panic);
}

TEST(FieldNormReader, SegmentLengthIsChecked) {
  const std::vector<uint8_t> ids = {4, 5, 6};
  const FileSlice slice(SharedBytes::from_vec(ids));
  EXPECT_TRUE(FieldNormReader::open_for_segment(slice, 3).has_value());
  // A max_doc either shorter or longer than the three bytes gives DataCorrupted.
  for (uint32_t max_doc : {2u, 4u}) {
    auto reader = FieldNormReader::open_for_segment(slice, max_doc);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().kind(), EngineError::Kind::DataCorrupted);
  }
}

TEST(FieldNormReaders, DamagedCompositeIsAnError) {
  const std::vector<uint8_t> bytes = {1, 2};
  // Two arbitrary bytes do not open as a composite file.
  EXPECT_FALSE(FieldNormReaders::open(FileSlice(SharedBytes::from_vec(bytes))).has_value());
}

}  // namespace
}  // namespace quorlin
