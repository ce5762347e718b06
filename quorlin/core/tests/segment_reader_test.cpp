/*
 * Tests SegmentReader::open over fixture segments. It checks that each component is read back,
 * that delete records and the ".del" bitset give the right doc counts, and that an extra alive
 * bitset is intersected with the stored one. It checks how damaged, missing or malformed
 * components map to DataCorrupted, OpenReadError and Io errors. A FaultyDirectory fails each read
 * of the open in turn, and the open must report that system reason. It also checks that store
 * readers keep the order of their segments and that DocAddress orders by segment, then doc.
 */
#include "quorlin/core/segment_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/core/doc_address.h"
#include "quorlin/testing/faulty_directory.h"
#include "segment_fixture.h"

namespace quorlin {
namespace {

using test::kFields;
using test::SegmentSpec;
using test::write_segment;

// Scans every id below max_doc and gives an empty list when the reader has no alive bitset.
std::vector<DocId> deleted_docs(const SegmentReader& reader) {
  std::vector<DocId> deleted;
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
    if (reader.alive_bitset() && reader.alive_bitset()->is_deleted(doc)) deleted.push_back(doc);
  }
  return deleted;
}

// Takes a set and wraps the result as an AliveBitSet.
AliveBitSet alive_except(uint32_t max_doc, std::set<DocId> deleted) {
  BitSet alive = BitSet::with_max_value_and_full(max_doc);
  for (DocId doc : deleted) alive.remove(doc);
  return AliveBitSet::for_alive(alive);
}

TEST(SegmentReader, OpensEveryComponent) {
  const Index index = test::make_index();
  const Segment segment = write_segment(index, SegmentSpec{});
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader) << reader.error();

  // The expected values come from the fixture defaults: 10 docs, body norm of doc 3 = 3 + 1, and
  // doc 7 stored as "doc 7".
  EXPECT_EQ(reader->max_doc(), 10u);
  EXPECT_EQ(reader->segment_id(), segment.id());
  EXPECT_EQ(reader->schema(), index.schema());
  EXPECT_EQ(reader->fast_fields().num_rows(), 10u);
  auto norms = reader->fieldnorms_readers().get_field(kFields.body, reader->schema());
  ASSERT_TRUE(norms) << norms.error();
  EXPECT_EQ(norms->length_at(3), 4u);

  auto store = reader->get_store_reader(4);
  ASSERT_TRUE(store) << store.error();
  auto doc = store->get_document_bytes(7);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(std::string(doc->as_slice().begin(), doc->as_slice().end()), "doc 7");

  // Copies share the inverted-index cache.
  const SegmentReader copy = *reader;
  auto first = reader->inverted_index(kFields.body);
  auto second = copy.inverted_index(kFields.body);
  ASSERT_TRUE(first && second);
  // Both calls return the same object, so the copy and the original share one cache.
  EXPECT_EQ(first->get(), second->get());
}

TEST(SegmentReader, DeleteRecords) {
  struct Case {
    const char* name;
    std::optional<std::set<DocId>> deleted;
    bool write_del_file;
    uint32_t num_docs;
    bool has_alive_bitset;
  };
  const Case cases[] = {
      {"no delete record", std::nullopt, false, 10, false},
      // The record says 0 deleted: the ".del" file must not even be looked for.
      {"zero deleted", std::set<DocId>{}, false, 10, false},
      {"three deleted", std::set<DocId>{0, 4, 9}, true, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Index index = test::make_index();
    SegmentSpec spec;
    spec.deleted = c.deleted;
    // When no file is expected, Delete is skipped. In the zero-deleted case the meta exists
    // without a ".del", so the open succeeds only if the file is never looked for.
    if (!c.write_del_file) spec.skip.insert(SegmentComponent::Delete);
    const Segment segment = write_segment(index, spec);
    auto reader = SegmentReader::open(segment);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->num_docs(), c.num_docs);
    EXPECT_EQ(reader->num_deleted_docs(), 10 - c.num_docs);
    EXPECT_EQ(reader->alive_bitset().has_value(), c.has_alive_bitset);
    // The fixture's delete opstamp is 5 and is present whenever a delete meta is, including the
    // zero-deleted case.
    EXPECT_EQ(reader->delete_opstamp(), c.deleted ? std::optional<Opstamp>(5) : std::nullopt);
    if (c.has_alive_bitset) {
      EXPECT_EQ(deleted_docs(*reader), std::vector<DocId>(c.deleted->begin(), c.deleted->end()));
    }
  }
}

TEST(SegmentReader, ExtraAliveBitSetIsIntersectedWithTheStoredOne) {
  const Index index = test::make_index();
  const Segment plain = write_segment(index, SegmentSpec{});
  // On a segment without deletions, the extra bitset alone becomes the alive bitset: 10 - 2 = 8
  // docs.
  auto reader = SegmentReader::open(plain, alive_except(10, {2, 5}));
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->num_docs(), 8u);
  EXPECT_EQ(deleted_docs(*reader), (std::vector<DocId>{2, 5}));

  SegmentSpec spec;
  spec.deleted = std::set<DocId>{0, 4, 9};
  const Segment with_deletes = write_segment(index, spec);
  // The stored deletions {0, 4, 9} and the extra {4, 6} combine to {0, 4, 6, 9}, leaving 6 docs;
  // doc 4 is counted once.
  reader = SegmentReader::open(with_deletes, alive_except(10, {4, 6}));
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->num_docs(), 6u);
  EXPECT_EQ(deleted_docs(*reader), (std::vector<DocId>{0, 4, 6, 9}));

  // An extra bitset sized for 11 docs against a 10-doc segment panics instead of returning an
  // error.
  EXPECT_THROW((void)SegmentReader::open(plain, alive_except(11, {})), Panic);
}

// A ".del" file that cannot be trusted must be refused, never read past its
// end nor trusted over the meta.
TEST(SegmentReader, DamagedDeleteFileIsCorruption) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
  };
  // The cases are a header cut short, a last word cut short, a max value of 64 against the meta's
  // 10, and four deleted against the meta's three. Each error must name the ".del" path.
  const std::vector<uint8_t> three_deleted = serialize_alive_bitset(alive_except(10, {0, 4, 9}).to_bitset());
  std::vector<uint8_t> cut_word = three_deleted;
  cut_word.pop_back();
  std::vector<uint8_t> four_deleted = serialize_alive_bitset(alive_except(10, {0, 4, 8, 9}).to_bitset());
  const Case cases[] = {
      {"shorter than its header", {10, 0}},
      {"word cut short", cut_word},
      {"other max value", serialize_alive_bitset(alive_except(64, {0, 4, 9}).to_bitset())},
      {"other deleted count", four_deleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Index index = test::make_index();
    SegmentSpec spec;
    spec.deleted = std::set<DocId>{0, 4, 9};
    // Skipping Delete lets the test write the chosen bytes in its place while the meta still says
    // three deleted.
    spec.skip.insert(SegmentComponent::Delete);
    const Segment segment = write_segment(index, spec);
    test::write_component(segment, SegmentComponent::Delete, c.body);
    auto reader = SegmentReader::open(segment);
    ASSERT_FALSE(reader);
    ASSERT_EQ(reader.error().kind(), EngineError::Kind::DataCorrupted) << reader.error();
    EXPECT_EQ(reader.error().data_corruption()->filepath, segment.relative_path(SegmentComponent::Delete));
  }
}

TEST(SegmentReader, MissingComponentIsOpenReadError) {
  // Every listed component must be present. spec.deleted makes Delete one of them, because the
  // meta then names a ".del" file.
  for (SegmentComponent missing : {SegmentComponent::Terms, SegmentComponent::Store, SegmentComponent::Postings,
                                   SegmentComponent::FastFields, SegmentComponent::FieldNorms,
                                   SegmentComponent::Delete}) {
    SCOPED_TRACE(static_cast<int>(missing));
    const Index index = test::make_index();
    SegmentSpec spec;
    spec.deleted = std::set<DocId>{1};
    spec.skip.insert(missing);
    auto reader = SegmentReader::open(write_segment(index, spec));
    ASSERT_FALSE(reader);
    ASSERT_EQ(reader.error().kind(), EngineError::Kind::OpenReadError) << reader.error();
    EXPECT_EQ(reader.error().open_read_error()->kind, OpenReadError::Kind::FileDoesNotExist);
  }
}

TEST(SegmentReader, MalformedComponentIsIoError) {
  for (SegmentComponent damaged : {SegmentComponent::Terms, SegmentComponent::Postings,
                                   SegmentComponent::Positions, SegmentComponent::FastFields,
                                   SegmentComponent::FieldNorms}) {
    SCOPED_TRACE(static_cast<int>(damaged));
    const Index index = test::make_index();
    SegmentSpec spec;
    spec.skip.insert(damaged);
    if (damaged == SegmentComponent::Positions) spec.write_positions = false;
    const Segment segment = write_segment(index, spec);
    // Six 0xff bytes replace each component's body, and the open must fail with an Io error.
    const std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    test::write_component(segment, damaged, garbage);
    auto reader = SegmentReader::open(segment);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind(), EngineError::Kind::Io) << reader.error();
  }
}

// Each read of the open failing for a reason of the system (descriptors,
// permissions, the disk) fails the open with that reason. Left out as if it
// were missing, the ".pos" file would open the segment, and every search
// would then report the segment's positions as damaged.
TEST(SegmentReader, AReadFailingForTheSystemFailsTheOpenWithItsReason) {
  // FaultyDirectory over a RamDirectory counts each operation and can make the nth read fail.
  const RamDirectory ram;
  const FaultyDirectory faulty = FaultyDirectory::over(ram);
  auto index = Index::create(faulty.box_clone(), test::test_schema());
  ASSERT_TRUE(index) << index.error();
  SegmentSpec spec;
  spec.deleted = std::set<DocId>{1};
  const Segment segment = write_segment(*index, spec);
  // Counts the reads of one successful open, so each of them can be failed in turn below.
  const uint64_t before = faulty.count(FaultOp::Read);
  ASSERT_TRUE(SegmentReader::open(segment));
  const uint64_t reads = faulty.count(FaultOp::Read) - before;
  ASSERT_GE(reads, 7u) << "a read per component at least";
  for (uint64_t n = 1; n <= reads; ++n) {
    SCOPED_TRACE(n);
    // The target is absolute: the current count plus n is the nth read of the next open.
    faulty.fail_nth(FaultOp::Read, faulty.count(FaultOp::Read) + n);
    auto reader = SegmentReader::open(segment);
    // Faults are cleared right after the open so later reads, including the next count, are
    // unaffected.
    faulty.clear_faults();
    ASSERT_FALSE(reader) << "opened without what a read failed to give";
    const EngineError& error = reader.error();
    const IoError* io = error.io_error();
    // The EIO may come as a plain IoError or wrapped inside an OpenReadError; either is accepted.
    if (const OpenReadError* open = error.open_read_error(); open && open->io_error) io = &*open->io_error;
    ASSERT_NE(io, nullptr) << error;
    EXPECT_EQ(io->raw_os_error(), EIO) << error;
  }
}

TEST(SegmentReader, MissingPositionsFileOpensButFieldsFail) {
  const Index index = test::make_index();
  SegmentSpec spec;
  spec.write_positions = false;
  // Without a ".pos" file the segment still opens. Even tag, which keeps doc ids only, fails
  // because its positions sub-file is looked up.
  auto reader = SegmentReader::open(write_segment(index, spec));
  ASSERT_TRUE(reader) << reader.error();
  auto inverted = reader->inverted_index(kFields.tag);
  ASSERT_FALSE(inverted);
  ASSERT_EQ(inverted.error().kind(), EngineError::Kind::DataCorrupted);
  EXPECT_EQ(inverted.error().data_corruption()->comment,
            "Failed to open field \"tag\"'s positions in the composite file. Has the schema been modified?");
}

TEST(SegmentReader, OpenStoreReadersKeepsTheOrder) {
  const Index index = test::make_index();
  // An empty list of readers gives an empty list of stores.
  auto none = open_store_readers({}, 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  SegmentSpec small;
  small.max_doc = 3;
  // The first segment has 3 docs and no postings; the second has the default 10.
  small.postings.clear();
  std::vector<SegmentReader> readers;
  for (const Segment& segment : {write_segment(index, small), write_segment(index, SegmentSpec{})}) {
    readers.push_back(*SegmentReader::open(segment));
  }
  auto stores = open_store_readers(readers, 10);
  ASSERT_TRUE(stores) << stores.error();
  ASSERT_EQ(stores->size(), 2u);
  // Stores follow the readers' order. Doc 5 is past the first segment's 3 docs, but exists in the
  // second.
  EXPECT_FALSE((*stores)[0].get_document_bytes(5));
  EXPECT_TRUE((*stores)[1].get_document_bytes(5));
}

TEST(DocAddress, OrdersBySegmentThenDoc) {
  // The segment ordinal is compared first, so doc 9 of segment 0 sorts before doc 0 of segment 1.
  EXPECT_LT((DocAddress{0, 9}), (DocAddress{1, 0}));
  EXPECT_LT((DocAddress{1, 2}), (DocAddress{1, 3}));
  EXPECT_EQ((DocAddress{1, 2}).debug(), "DocAddress { segment_ord: 1, doc_id: 2 }");
}

}  // namespace
}  // namespace quorlin
