// Damaged postings reached through term and boolean queries: every walk
// that returns a Result gives DataCorrupted, never a panic and never a
// silently shortened list of matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quorlin/common/binary.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/query/boolean_query.h"
#include "quorlin/query/term_query.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/testing/ram_directory.h"
#include "test_index.h"

namespace quorlin {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDocs = 300;

// One segment of 300 docs: "common" in every doc (two packed blocks and a
// tail of 44), "even" in every other one, "rare" in every 50th.
struct DamageFixture {
  RamDirectory ram;
  Field body;
  Field tag;
  Field stored;
  std::optional<Index> index;

  DamageFixture() {
    auto created = Index::create(std::make_unique<RamDirectory>(ram), test::test_schema(body, tag, stored));
    EXPECT_TRUE(created.has_value());
    index = std::move(*created);
    auto writer = IndexWriter::create(*index, 1, 50'000'000);
    EXPECT_TRUE(writer.has_value());
    writer->set_merge_policy(std::make_unique<NoMergePolicy>());
    for (uint32_t i = 0; i < kDocs; ++i) {
      Document doc;
      std::string text = i % 2 == 0 ? "common even" : "common odd";
      if (i % 50 == 0) text += " rare";
      doc.add_text(body, text);
      EXPECT_TRUE(writer->add_document(std::move(doc)).has_value());
    }
    EXPECT_TRUE(writer->commit().has_value());
  }

  std::shared_ptr<const Searcher> searcher() const {
    auto reader = IndexReader::open(*index);
    EXPECT_TRUE(reader.has_value());
    return reader->searcher();
  }

  // Applies `damage` to the postings record of `word` (its bytes from the
  // skip length on) inside the segment's postings file.
  void damage_record(const std::string& word, const std::function<void(std::span<uint8_t>)>& damage) const {
    const auto s = searcher();
    const SegmentReader& reader = s->segment_reader(0);
    auto inverted = reader.inverted_index(body);
    ASSERT_TRUE(inverted.has_value());
    auto info = (*inverted)->get_term_info(Term::from_field_text(body, word));
    ASSERT_TRUE(info.has_value() && info->has_value());
    const Bytes record =
        (*inverted)->postings_data().read_bytes((*info)->postings_range.start, (*info)->postings_range.end)->to_vec();
    auto metas = index->searchable_segment_metas();
    ASSERT_TRUE(metas.has_value() && metas->size() == 1);
    const std::string path = metas->front().relative_path(SegmentComponent::Postings);
    Bytes file = *ram.atomic_read(path);
    const auto at = std::search(file.begin(), file.end(), record.begin(), record.end());
    ASSERT_NE(at, file.end());
    ASSERT_EQ(std::search(at + 1, file.end(), record.begin(), record.end()), file.end()) << "record not unique";
    damage(std::span<uint8_t>(&*at, record.size()));
    ram.overwrite_for_test(path, std::move(file));
  }
};

// Offsets in the record of "common" (positions recorded: 12-byte skip
// entries after a one-byte skip length).
constexpr size_t kSecondEntry = 1 + 12;

size_t tail_offset(std::span<const uint8_t> record) {
  size_t offset = 1 + 24;
  for (size_t entry : {size_t{1}, kSecondEntry}) offset += 16 * ((record[entry + 4] & 0x3F) + record[entry + 5]);
  return offset;
}

TEST(DamagedPostings, TermAndBooleanQueriesGiveAnError) {
  struct Damage {
    const char* name;
    std::function<void(std::span<uint8_t>)> apply;
  };
  const Damage damages[] = {
      // Doc 298 of the tail becomes 298 + 127, past max_doc.
      {"tail doc id past max_doc",
       [](std::span<uint8_t> r) { r[tail_offset(r) + 43] = 0x80 | 127; }},
      {"packed block's last doc past max_doc",
       [](std::span<uint8_t> r) { store_u32_le(r.data() + kSecondEntry, kDocs + 5); }},
      // The second block still decodes to 255, unlike its entry: found only
      // when the walk reaches it.
      {"second block unlike its skip entry",
       [](std::span<uint8_t> r) { store_u32_le(r.data() + kSecondEntry, 254); }},
  };
  struct Walk {
    const char* name;
    std::function<Result<void>(const Weight&, const SegmentReader&)> run;
  };
  const Walk walks[] = {
      {"for_each", [](const Weight& w, const SegmentReader& r) { return w.for_each(r, [](DocId, Score) {}); }},
      {"for_each_no_score",
       [](const Weight& w, const SegmentReader& r) { return w.for_each_no_score(r, [](std::span<const DocId>) {}); }},
      {"for_each_pruning",
       [](const Weight& w, const SegmentReader& r) {
         return w.for_each_pruning(0.0f, r, [](DocId, Score score) { return score / 2; });
       }},
  };

  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    DamageFixture f;
    const auto term = [&f](const char* word) -> std::unique_ptr<Query> {
      return std::make_unique<TermQuery>(Term::from_field_text(f.body, word), IndexRecordOption::WithFreqs);
    };
    const auto boolean = [&](Occur occur, const char* other) -> std::unique_ptr<Query> {
      std::vector<std::pair<Occur, std::unique_ptr<Query>>> clauses;
      clauses.emplace_back(occur, term("common"));
      clauses.emplace_back(occur, term(other));
      return std::make_unique<BooleanQuery>(std::move(clauses));
    };
    struct Case {
      const char* name;
      std::unique_ptr<Query> query;
    };
    std::vector<Case> queries;
    queries.push_back({"term", term("common")});
    queries.push_back({"should", boolean(Occur::Should, "rare")});
    queries.push_back({"must", boolean(Occur::Must, "even")});

    // The undamaged index answers every walk.
    for (const Case& q : queries) {
      const auto s = f.searcher();
      auto weight = q.query->weight(ScoringMode::enabled(*s));
      ASSERT_TRUE(weight.has_value()) << q.name;
      for (const Walk& walk : walks) EXPECT_TRUE(walk.run(**weight, s->segment_reader(0)).has_value()) << q.name;
    }

    f.damage_record("common", damage.apply);
    const auto s = f.searcher();
    const SegmentReader& reader = s->segment_reader(0);
    for (const Case& q : queries) {
      auto weight = q.query->weight(ScoringMode::enabled(*s));
      ASSERT_TRUE(weight.has_value()) << q.name;
      for (const Walk& walk : walks) {
        const Result<void> result = walk.run(**weight, reader);
        ASSERT_FALSE(result.has_value()) << q.name << " " << walk.name;
        EXPECT_EQ(result.error().kind(), EngineError::Kind::DataCorrupted) << q.name << " " << walk.name;
      }
      // A caller walking the scorer itself sees the damage at build or at
      // the end of its walk.
      auto scorer = (*weight)->scorer(reader, 1.0f);
      if (scorer.has_value()) {
        while ((*scorer)->advance() != TERMINATED) {
        }
        EXPECT_TRUE((*scorer)->is_corrupted()) << q.name;
      } else {
        EXPECT_EQ(scorer.error().kind(), EngineError::Kind::DataCorrupted) << q.name;
      }
    }
  }
}

// A "max_doc" in meta.json below what the postings hold: the weight of a
// scored term query is refused instead of tripping the idf's invariant.
TEST(DamagedPostings, MaxDocBelowTheDocumentFrequencyIsAnError) {
  for (const uint32_t max_doc : {0u, 1u, kDocs - 1}) {
    SCOPED_TRACE(max_doc);
    DamageFixture f;
    Bytes meta = *f.ram.atomic_read("meta.json");
    std::string text(meta.begin(), meta.end());
    const size_t key = text.find("\"max_doc\":");
    ASSERT_NE(key, std::string::npos) << text;
    const size_t at = text.find(fmt::format("{}", kDocs), key);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 3, fmt::format("{}", max_doc));
    f.ram.overwrite_for_test("meta.json", Bytes(text.begin(), text.end()));

    auto index = Index::open(std::make_unique<RamDirectory>(f.ram));
    ASSERT_TRUE(index.has_value());
    auto reader = IndexReader::open(*index);
    if (!reader.has_value()) continue;  // refused at open: also sound
    const auto searcher = reader->searcher();
    TermQuery query(Term::from_field_text(f.body, "common"), IndexRecordOption::WithFreqs);
    auto weight = query.weight(ScoringMode::enabled(*searcher));
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().kind(), EngineError::Kind::DataCorrupted);
  }
}

}  // namespace
}  // namespace quorlin
