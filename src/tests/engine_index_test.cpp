// Setup's decisions against the real engine: indexes created in a folder
// with the application's schema or another one, then opened again.
#include "tarnwick/core/engine_index.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace tarnwick
