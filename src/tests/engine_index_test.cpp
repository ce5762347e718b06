// Setup's decisions against the real engine: indexes created in a folder
// with the application's schema or another one, then opened again.
#include "tarnwick/core/engine_index.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quorlin/directory/lock.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/testing/temp_folder.h"
#include "tarnwick/core/setup.h"
#include "test_app.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

quorlin::Schema schema_without(std::string_view dropped) {
  quorlin::SchemaBuilder builder;
  const quorlin::Schema app = build_app_schema();
  for (auto [field, entry] : app.fields()) {
    if (entry.name != dropped) builder.add_field(entry);
  }
  return std::move(builder).build();
}

TEST(EngineIndex, OpenOrRebuildWithTheRealEngine) {
  struct Case {
    const char* name;
    std::optional<quorlin::Schema> existing;  // created first; nullopt: empty folder
    const char* damage;                       // written over "meta.json" when not null
    bool needs_reindex;
  };
  const Case cases[] = {
      {"fresh folder", std::nullopt, nullptr, false},
      {"the app's own index", build_app_schema(), nullptr, false},
      {"meta.json not JSON", build_app_schema(), "{ not json", true},
      {"has_quote missing", schema_without("has_quote"), nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorlin::TempFolder dir;
    if (c.existing) {
      ASSERT_TRUE(quorlin::Index::create_in_dir(dir.path(), *c.existing).has_value());
      if (c.damage) testing::write_file(fs::path(dir.path()) / "meta.json", c.damage);
    }
    IndexBackend backend;
    auto opened = open_or_rebuild_index(dir.path(), build_app_schema(), backend);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->needs_reindex, c.needs_reindex);
    quorlin::Index* index = engine_index(opened->index.get());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->schema(), build_app_schema());
    // Whatever happened, the folder now opens as the app's index.
    auto reopened = quorlin::Index::open_in_dir(dir.path());
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->schema(), build_app_schema());
  }
}

// A run's mark tells of a run cut short only while no writer holds the
// index, and not to the process whose own run left it; the rebuild mark
// stands whoever holds the writer.
TEST(EngineIndex, ARunsMarkIsARunCutShortOnceNoWriterHoldsTheIndex) {
  quorlin::TempFolder dir;
  auto created = quorlin::Index::create_in_dir(dir.path(), build_app_schema());
  ASSERT_TRUE(created.has_value());
  auto commit = [&](std::optional<std::string> payload) {
    auto meta = created->load_metas();
    ASSERT_TRUE(meta.has_value());
    meta->payload = std::move(payload);
    ++meta->opstamp;
    ASSERT_TRUE(quorlin::write_meta_json(*meta, created->directory()).has_value());
  };
  auto opened = quorlin::Index::open_in_dir(dir.path());
  ASSERT_TRUE(opened.has_value());
  EngineIndex index(std::move(*opened));
  // What a start and a search of this process find now.
  auto found = [&] {
    auto searcher = index.searcher();
    EXPECT_TRUE(searcher.has_value());
    auto unfinished = index.unfinished();
    EXPECT_TRUE(unfinished.has_value());
    return std::pair{unfinished.value_or(false), index.listing_cut_short()};
  };
  using Found = std::pair<bool, bool>;
  const std::string other_run = std::string(kRunMark) + " 1f2e";
  const std::string own_run = std::string(kRunMark) + " 3d4c";
  commit(other_run);
  {
    auto writer = created->directory().acquire_lock(quorlin::INDEX_WRITER_LOCK);  // the run goes on
    ASSERT_TRUE(writer.has_value());
    EXPECT_EQ(found(), Found(false, false));
  }
  EXPECT_EQ(found(), Found(true, true));
  index.note_own_run_mark(own_run);
  commit(own_run);
  EXPECT_EQ(found(), Found(true, false)) << "its window was answered; a start asks again";
  commit(other_run);
  EXPECT_EQ(found(), Found(true, true));
  commit(std::nullopt);
  EXPECT_EQ(found(), Found(false, false));
  commit(std::string(kRebuildMark));
  {
    auto writer = created->directory().acquire_lock(quorlin::INDEX_WRITER_LOCK);
    EXPECT_EQ(found(), Found(true, false));
    EXPECT_TRUE(index.listing_being_rebuilt());
  }
}

}  // namespace
}  // namespace tarnwick
