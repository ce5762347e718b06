/*
 * Tests the term delete applier, which turns a delete-by-term into a target and applies queued
 * deletes to committed segments or to a segment being written. The helpers build three things: a
 * two-field index (key as a raw string, plain not indexed), an index writer with one thread and no
 * merging, and readers over each committed segment. alive_keys then counts, per key, the documents
 * each segment's alive bitset keeps. Some tests go through IndexWriter commits. Others call
 * apply_to_segment or delete_in_new_segment directly, with a DeleteQueue cursor taken before the
 * deletes are pushed so that it sees them.
 */
#include "quorlin/indexer/term_delete_applier.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorlin/core/segment_reader.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/log_merge_policy.h"
#include "quorlin/indexer/segment_writer.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

// Field ids follow the order in which make_index adds the fields: key first, plain second.
const Field kKey{0};
const Field kPlain{1};

Index make_index(std::unique_ptr<Directory> directory = std::make_unique<RamDirectory>()) {
  SchemaBuilder builder;
  builder.add_text_field("key", RAW_STRING_PRESET);
  builder.add_text_field("plain", TextOptions{});
  auto index = Index::create(std::move(directory), std::move(builder).build());
  QUORLIN_ASSERT_MSG(index.has_value(), index.error().to_string());
  return std::move(*index);
}

Index make_app_index() {
  auto index = Index::create(std::make_unique<RamDirectory>(), app_schema_for_test());
  QUORLIN_ASSERT_MSG(index.has_value(), index.error().to_string());
  return std::move(*index);
}

// Uses one thread and a 50,000,000-byte budget. NoMergePolicy keeps each commit's segment
// separate, so tests can count segments.
IndexWriter make_writer(const Index& index) {
  auto writer = IndexWriter::create(
      index, 1, 50'000'000,
      IndexingComponents{std::make_shared<const DefaultSegmentWriterFactory>(), make_term_delete_applier()});
  QUORLIN_ASSERT_MSG(writer.has_value(), writer.error().to_string());
  writer->set_merge_policy(std::make_unique<NoMergePolicy>());
  return std::move(*writer);
}

Document doc_with_key(std::string_view key) {
  Document doc;
  doc.add_text(kKey, key);
  return doc;
}

Term key_term(std::string_view key) { return Term::from_field_text(kKey, key); }

SegmentReader open_reader(const Segment& segment) {
  auto reader = SegmentReader::open(segment);
  QUORLIN_ASSERT_MSG(reader.has_value(), reader.error().to_string());
  return std::move(*reader);
}

// Opens one reader per searchable segment of the last commit.
std::vector<SegmentReader> committed_readers(const Index& index) {
  std::vector<SegmentReader> readers;
  const std::vector<SegmentMeta> metas = *index.searchable_segment_metas();
  for (const SegmentMeta& meta : metas) readers.push_back(open_reader(index.segment(meta)));
  return readers;
}

// Each alive document's key, once per document, over every segment.
std::multiset<std::string> alive_keys(const std::vector<SegmentReader>& readers,
                                      const std::vector<std::string>& keys) {
  std::multiset<std::string> alive;
  for (const SegmentReader& reader : readers) {
    auto inverted = reader.inverted_index(kKey);
    for (const std::string& key : keys) {
      auto postings = (*inverted)->read_postings(key_term(key), IndexRecordOption::Basic);
      // A segment without the term has no postings and adds nothing.
      if (!*postings) continue;
      SegmentPostings& docs = **postings;
      for (DocId doc = docs.doc(); doc != TERMINATED; doc = docs.advance()) {
        // A segment without an alive bitset has no deletions, so every posted document counts.
        if (!reader.alive_bitset() || reader.alive_bitset()->is_alive(doc)) alive.insert(key);
      }
    }
  }
  return alive;
}

TEST(TermDeleteApplier, DeletedDocumentsAreGoneAfterCommit) {
  const Index index = make_index();
  IndexWriter writer = make_writer(index);
  // Two "b" documents come before the delete; together with the later one, max_doc is 5 and
  // num_docs is 3.
  for (const char* key : {"a", "b", "c", "b"}) ASSERT_TRUE(writer.add_document(doc_with_key(key)));
  writer.delete_term(key_term("b"));
  ASSERT_TRUE(writer.add_document(doc_with_key("b")));  // added after the delete: survives it
  ASSERT_TRUE(writer.commit());

  std::vector<SegmentReader> readers = committed_readers(index);
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_EQ(readers[0].max_doc(), 5u);
  EXPECT_EQ(readers[0].num_docs(), 3u);
  ASSERT_TRUE(readers[0].alive_bitset());
  EXPECT_EQ(alive_keys(readers, {"a", "b", "c"}), (std::multiset<std::string>{"a", "b", "c"}));
  const std::optional<Opstamp> first_delete_opstamp = readers[0].delete_opstamp();
  ASSERT_TRUE(first_delete_opstamp);

  // A second pass over the committed segment keeps the first one's deletes.
  writer.delete_term(key_term("a"));
  // The delete reaches the first segment's "a", while the new "a" lands in a second segment,
  // leaving 3 documents alive across both.
  ASSERT_TRUE(writer.add_document(doc_with_key("a")));
  ASSERT_TRUE(writer.commit());
  readers = committed_readers(index);
  ASSERT_EQ(readers.size(), 2u);
  EXPECT_EQ(readers[0].num_docs() + readers[1].num_docs(), 3u);
  EXPECT_EQ(alive_keys(readers, {"a", "b", "c"}), (std::multiset<std::string>{"a", "b", "c"}));
  for (const SegmentReader& reader : readers) {
    // Only the first segment has 5 documents, and its delete opstamp must have moved past the one
    // from the first commit.
    if (reader.max_doc() == 5) {
      EXPECT_GT(reader.delete_opstamp(), first_delete_opstamp);
    }
  }
  ASSERT_TRUE(IndexWriter::wait_merging_threads(std::move(writer)));
}

// Random additions and deletions over a few commits, against a list of
// (key, alive) that a delete clears for every document added before it.
TEST(TermDeleteApplier, RandomAddsAndDeletesMatchAModel) {
  const Index index = make_index();
  IndexWriter writer = make_writer(index);
  // The seed is fixed, so every run performs the same 160 operations.
  std::mt19937 rng(7);
  std::multiset<std::string> model;
  const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4", "k5"};
  for (int commit = 0; commit < 4; ++commit) {
    for (int op = 0; op < 40; ++op) {
      const std::string& key = keys[rng() % keys.size()];
      // One operation in four is a delete. Erasing from the multiset drops every copy of the key,
      // just as a delete removes every earlier document holding it.
      if (rng() % 4 == 0) {
        writer.delete_term(key_term(key));
        model.erase(key);
      } else {
        ASSERT_TRUE(writer.add_document(doc_with_key(key)));
        model.insert(key);
      }
    }
    ASSERT_TRUE(writer.commit());
    const std::vector<SegmentReader> readers = committed_readers(index);
    ASSERT_EQ(alive_keys(readers, keys), model) << "commit " << commit;
    uint32_t num_docs = 0;
    for (const SegmentReader& reader : readers) num_docs += reader.num_docs();
    // num_docs must agree as well, so any document left in the postings but not cleared from the
    // bitset would show.
    EXPECT_EQ(num_docs, model.size());
  }
  ASSERT_TRUE(IndexWriter::wait_merging_threads(std::move(writer)));
}

// W5 of the index writer: a writer that deletes documents of a committed
// segment meets a full disk at each write in turn. Its ".del" file is named
// by an opstamp that the next writer counts again from the last commit;
// whatever the failure left, the next writer, over the same index or over
// one opened again, does the same work and commits it.
TEST(TermDeleteApplier, TheWriterAfterAFullDiskCommitsTheSameDeletions) {
  // Holds an index with a, b and c committed; each run below starts from a copy of it.
  const RamDirectory committed;
  {
    const Index index = make_index(committed.box_clone());
    IndexWriter writer = make_writer(index);
    for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(writer.add_document(doc_with_key(key)));
    ASSERT_TRUE(writer.commit());
  }
  // Does one writer's work: delete "a", add "d", commit and wait for merges. It returns the first
  // error it meets.
  auto run = [](const Index& index) -> Result<void> {
    IndexWriter writer = QUORLIN_TRY(IndexWriter::create(
        index, 1, 50'000'000,
        IndexingComponents{std::make_shared<const DefaultSegmentWriterFactory>(), make_term_delete_applier()}));
    writer.set_merge_policy(std::make_unique<NoMergePolicy>());
    writer.delete_term(key_term("a"));
    QUORLIN_TRY(writer.add_document(doc_with_key("d")));
    QUORLIN_TRY(writer.commit());
    return IndexWriter::wait_merging_threads(std::move(writer));
  };
  const std::multiset<std::string> expected = {"b", "c", "d"};

  // A clean run counts the writes this work takes, which is the range the fault loop then covers.
  uint64_t writes = 0;
  {
    const RamDirectory ram = committed.copy_for_test();
    const FaultyDirectory faulty = FaultyDirectory::over(ram);
    auto index = Index::open(faulty.box_clone());
    ASSERT_TRUE(index) << index.error();
    const uint64_t before = faulty.count(FaultOp::Write);
    ASSERT_TRUE(run(*index));
    writes = faulty.count(FaultOp::Write) - before;
    EXPECT_EQ(alive_keys(committed_readers(*index), {"a", "b", "c", "d"}), expected);
  }
  uint64_t failed = 0;
  // Each write is failed twice: once with the index kept open, and once with it opened again over
  // the unwrapped directory.
  for (const bool reopen : {false, true}) {
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(fmt::format("write {} of {}{}", n, writes, reopen ? ", index opened again" : ""));
      const RamDirectory ram = committed.copy_for_test();
      const FaultyDirectory faulty = FaultyDirectory::over(ram);
      auto index = Index::open(faulty.box_clone());
      ASSERT_TRUE(index) << index.error();
      const SegmentUpdater::HeldTasksReleaseForTest release_held;
      // Writes are counted from the point the index is opened, so nth is the n-th write made by
      // the run.
      const uint64_t nth = faulty.count(FaultOp::Write) + n;
      faulty.fail_nth(FaultOp::Write, nth, FaultEffect::DiskFull);
      // The updater's thread that meets the fault keeps what its task held
      // for as long as it can: the dropped writer must not leave it at work.
      faulty.run_before_nth(FaultOp::Write, nth, [] { SegmentUpdater::hold_running_task_for_test(); });
      if (!run(*index)) ++failed;
      // After the failed run, no segment file may still be held on the dropped writer's behalf.
      EXPECT_EQ(index->segment_files_in_use(), std::vector<std::string>{}) << "kept by the dropped writer";
      faulty.clear_faults();
      // Opening over ram directly leaves no fault wrapper in the path.
      if (reopen) index = Index::open(ram.box_clone());
      ASSERT_TRUE(index) << index.error();
      // Whatever the failed run left behind, a second run must commit and leave b, c and d alive.
      auto next = run(*index);
      ASSERT_TRUE(next) << next.error();
      EXPECT_EQ(alive_keys(committed_readers(*index), {"a", "b", "c", "d"}), expected);
    }
  }
  // There are 2 * writes faulty runs, and requiring more than writes of them to fail means most
  // single write failures change the outcome.
  EXPECT_GT(failed, writes) << "most writes of the run are needed";
}

// A committed segment with the keys a, b, c, a.
Segment committed_segment(const Index& index) {
  IndexWriter writer = make_writer(index);
  for (const char* key : {"a", "b", "c", "a"}) QUORLIN_ASSERT(writer.add_document(doc_with_key(key)).has_value());
  QUORLIN_ASSERT(writer.commit().has_value());
  QUORLIN_ASSERT(IndexWriter::wait_merging_threads(std::move(writer)).has_value());
  // With NoMergePolicy and one commit there is exactly one segment, which is taken from the front
  // meta.
  return index.segment(index.searchable_segment_metas()->front());
}

// Turns the key into a delete target through a fresh applier and pairs it with the given opstamp.
DeleteOperation delete_of(const Index& index, Opstamp opstamp, std::string_view key) {
  auto target = make_term_delete_applier()->target_for_term(index, key_term(key));
  QUORLIN_ASSERT(target.has_value());
  return DeleteOperation{opstamp, *target};
}

TEST(TermDeleteApplier, CommittedSegmentAdvancesUpToTheTarget) {
  const Index index = make_index();
  const Segment segment = committed_segment(index);
  const auto applier = make_term_delete_applier();
  DeleteQueue queue;
  // The cursor is taken before the pushes, so both deletes lie ahead of it; the entry starts
  // without a bitset of its own.
  SegmentEntry entry{segment.meta(), queue.cursor(), std::nullopt};
  queue.push(delete_of(index, 3, "a"));
  queue.push(delete_of(index, 7, "b"));

  // Target 5 applies only the delete at 3. Both "a" documents go, which gives DeleteMeta{2, 5}:
  // two deleted documents, recorded at opstamp 5.
  ASSERT_TRUE(applier->apply_to_segment(segment, entry, 5));
  EXPECT_EQ(entry.meta.deletes(), (DeleteMeta{2, 5}));
  ASSERT_NE(entry.delete_cursor.get(), nullptr);
  EXPECT_EQ(entry.delete_cursor.get()->opstamp, 7u);  // beyond the target: left for the next pass
  SegmentReader reader = open_reader(index.segment(entry.meta));
  EXPECT_EQ(reader.num_docs(), 2u);
  EXPECT_EQ(alive_keys({reader}, {"a", "b", "c"}), (std::multiset<std::string>{"b", "c"}));

  // The next pass starts from the ".del" file just written.
  ASSERT_TRUE(applier->apply_to_segment(segment, entry, 9));
  // At target 9 "b" goes as well, so the count rises to 3 under the new opstamp.
  EXPECT_EQ(entry.meta.deletes(), (DeleteMeta{3, 9}));
  reader = open_reader(index.segment(entry.meta));
  EXPECT_EQ(alive_keys({reader}, {"a", "b", "c"}), (std::multiset<std::string>{"c"}));

  // Matching only deleted documents writes nothing and keeps the record.
  queue.push(delete_of(index, 11, "a"));
  ASSERT_TRUE(applier->apply_to_segment(segment, entry, 12));
  EXPECT_EQ(entry.meta.deletes(), (DeleteMeta{3, 9}));
  // No ".del" file carrying opstamp 12 exists; the delete was consumed and the cursor has run out.
  EXPECT_FALSE(*index.directory().exists(index.segment(entry.meta.with_delete_meta(3, 12)).relative_path(
      SegmentComponent::Delete)));
  EXPECT_EQ(entry.delete_cursor.get(), nullptr);
}

// A committed segment is opened only when a pending term is in its
// dictionary: with its ".store" damaged, deletes of terms it lacks still
// pass (nothing written, the same meta, the cursor past them), while a term
// it holds, or a bitset of its own to write, makes the pass open it.
TEST(TermDeleteApplier, TermsASegmentLacksCostOnlyALookup) {
  const struct {
    const char* name;
    std::vector<const char*> keys;
    bool own_bitset;
    bool opened;
  } cases[] = {
      {"terms it lacks", {"zz", "aa"}, false, false},
      {"terms it lacks, then one it holds", {"zz", "b"}, false, true},
      {"a term it lacks, with a bitset of its own", {"zz"}, true, true},
  };
  RamDirectory ram;
  // Building over ram with make_index's schema lets the test damage the segment's files by name.
  const Index index = Index::create(std::make_unique<RamDirectory>(ram), make_index().schema()).value();
  const Segment segment = committed_segment(index);
  // 40 bytes of 0xAB replace the store, so any pass that opens the segment fails; a pass that
  // succeeds shows it never opened it.
  ram.overwrite_for_test(segment.relative_path(SegmentComponent::Store), std::vector<uint8_t>(40, 0xAB));
  const auto applier = make_term_delete_applier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteQueue queue;
    std::optional<BitSet> own;
    // A full bitset owned by the entry forces a write even when no term matches.
    if (c.own_bitset) own = BitSet::with_max_value_and_full(segment.max_doc());
    SegmentEntry entry{segment.meta(), queue.cursor(), own};
    Opstamp opstamp = 3;
    for (const char* key : c.keys) queue.push(delete_of(index, opstamp++, key));
    auto applied = applier->apply_to_segment(segment, entry, 10);
    // Success is expected exactly in the cases where the segment is not opened.
    EXPECT_EQ(applied.has_value(), !c.opened);
    if (applied) {
      EXPECT_FALSE(entry.meta.has_deletes());
      EXPECT_EQ(entry.delete_cursor.get(), nullptr);
      for (const std::string& file : ram.file_names()) EXPECT_FALSE(file.ends_with(".del")) << file;
    }
  }
}

TEST(TermDeleteApplier, NewSegmentKeepsDocumentsAddedAfterTheDelete) {
  struct Case {
    const char* name;
    std::vector<Opstamp> doc_opstamps;
    std::optional<std::vector<bool>> alive;
    bool delete_left;  // the cursor still on the delete
  };
  // Documents a, b, c, a; the delete of "a" has opstamp 4.
  const Case cases[] = {
      {"the second a newer", {0, 1, 2, 5}, std::vector<bool>{false, true, true, true}, false},
      {"the second a at the delete's opstamp", {0, 1, 2, 4}, std::vector<bool>{false, true, true, true}, false},
      {"every document newer", {5, 6, 7, 8}, std::nullopt, false},
      {"the delete newer than every document", {0, 1, 2, 3}, std::nullopt, true},
  };
  const Index index = make_index();
  const Segment segment = committed_segment(index);
  const auto applier = make_term_delete_applier();
  // Each case uses a fresh queue and cursor, the delete of "a" at opstamp 4, and the last
  // document's opstamp as the target.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteQueue queue;
    DeleteCursor cursor = queue.cursor();
    queue.push(delete_of(index, 4, "a"));
    // A document survives when its opstamp is at least the delete's, as the second case shows with
    // 4. The result carries no bitset when nothing gets deleted.
    auto alive = applier->delete_in_new_segment(segment, cursor, c.doc_opstamps, c.doc_opstamps.back());
    ASSERT_TRUE(alive) << alive.error();
    ASSERT_EQ(alive->has_value(), c.alive.has_value());
    if (c.alive) {
      for (DocId doc = 0; doc < 4; ++doc) EXPECT_EQ((*alive)->contains(doc), (*c.alive)[doc]) << doc;
    }
    // With target 3, the delete at 4 lies beyond it and stays under the cursor.
    EXPECT_EQ(cursor.get() != nullptr, c.delete_left);
  }
}

// Every segment the writer commits opens, and what the reader sees of it
// agrees with what was written: documents, deletions, statistics, store.
TEST(TermDeleteApplier, SegmentReaderOpensEveryCommittedSegment) {
  const Index index = make_app_index();
  const Field file_name{0}, file_path{1}, body{5};
  IndexWriter writer = make_writer(index);
  // The commit at i == 150 splits the documents into 151 in the first segment and 149 in the
  // second. The deletes of /p/3 (first segment) and /p/200 (second) both wait for the final
  // commit.
  constexpr uint32_t kDocs = 300;
  for (uint32_t i = 0; i < kDocs; ++i) {
    Document doc;
    doc.add_text(file_name, fmt::format("f{}", i));
    doc.add_text(file_path, fmt::format("/p/{}", i));
    doc.add_text(body, fmt::format("common w{}", i % 7));
    ASSERT_TRUE(writer.add_document(std::move(doc)));
    if (i == kDocs / 2) {
      ASSERT_TRUE(writer.commit());
    }
  }
  writer.delete_term(Term::from_field_text(file_path, "/p/3"));
  writer.delete_term(Term::from_field_text(file_path, "/p/200"));
  ASSERT_TRUE(writer.commit());
  ASSERT_TRUE(IndexWriter::wait_merging_threads(std::move(writer)));

  const std::vector<SegmentReader> readers = committed_readers(index);
  ASSERT_EQ(readers.size(), 2u);
  uint32_t max_doc = 0, num_docs = 0, common_doc_freq = 0, alive_w3 = 0;
  uint64_t body_tokens = 0;
  for (const SegmentReader& reader : readers) {
    max_doc += reader.max_doc();
    num_docs += reader.num_docs();
    // Every field id of the schema must open an inverted index.
    for (uint32_t field = 0; field < reader.schema().num_fields(); ++field) {
      ASSERT_TRUE(reader.inverted_index(Field(field))) << field;
    }
    const auto inverted = *reader.inverted_index(body);
    body_tokens += inverted->total_num_tokens();
    common_doc_freq += *inverted->doc_freq(Term::from_field_text(body, "common"));
    auto w3 = *inverted->read_postings(Term::from_field_text(body, "w3"), IndexRecordOption::WithFreqsAndPositions);
    ASSERT_TRUE(w3);
    for (DocId doc = w3->doc(); doc != TERMINATED; doc = w3->advance()) {
      alive_w3 += !reader.alive_bitset() || reader.alive_bitset()->is_alive(doc);
    }
    // Norms cover every document, deleted ones included.
    EXPECT_EQ(reader.fieldnorms_readers().get_field(body, reader.schema())->num_docs(), reader.max_doc());
    auto store = reader.get_store_reader(1);
    ASSERT_TRUE(store) << store.error();
    // Every stored document must decode, deleted ones included.
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) EXPECT_TRUE(store->get_document_bytes(doc)) << doc;
  }
  EXPECT_EQ(max_doc, kDocs);
  EXPECT_EQ(num_docs, kDocs - 2);
  // Each body holds two tokens, "common" and one w tag, so the total is 2 * 300.
  EXPECT_EQ(body_tokens, 2u * kDocs);
  EXPECT_EQ(common_doc_freq, kDocs);  // deleted documents still count
  EXPECT_EQ(alive_w3, 42u);  // 3, 10, ..., 297: 43 documents, /p/3 among them
}

TEST(TermDeleteApplier, TermOfAFieldNotIndexedHasNoTarget) {
  const Index index = make_index();
  // plain uses default TextOptions, and the applier refuses to build a target for it as an
  // unindexed field.
  auto target = make_term_delete_applier()->target_for_term(index, Term::from_field_text(kPlain, "x"));
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().kind(), EngineError::Kind::SchemaError);
  EXPECT_EQ(*target.error().text(), "Field \"plain\" is not indexed.");
}

}  // namespace
}  // namespace quorlin
