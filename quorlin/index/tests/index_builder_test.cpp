/*
 * Tests creating and reopening an index in disk and in-memory folders. It covers the files
 * creation leaves, refusals that leave the folder unchanged, and sort-field checks. It also covers
 * how builder tokenizer registries are shared, and how injected directory faults surface as error
 * kinds.
 */
#include "quorlin/index/index_builder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index_folders.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/schema/flag_options.h"
#include "quorlin/schema/text_options.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"
#include "test_schemas.h"

namespace quorlin {
namespace {

using Names = std::vector<std::string>;

// Disk folders go through the path-based entry points so those are exercised too; memory folders
// pass a directory object.
Result<Index> create_index(const IndexFolder& folder, const Schema& schema) {
  if (folder.kind() == FolderKind::Disk) return Index::create_in_dir(folder.path(), schema);
  return Index::create(folder.open_directory(), schema);
}

Result<Index> open_index(const IndexFolder& folder) {
  if (folder.kind() == FolderKind::Disk) return Index::open_in_dir(folder.path());
  return Index::open(folder.open_directory());
}

class IndexCreation : public testing::TestWithParam<FolderKind> {};

// Each parameterized test runs once per folder kind, named by folder_kind_name.
INSTANTIATE_TEST_SUITE_P(Folders, IndexCreation, testing::Values(FolderKind::Disk, FolderKind::Memory),
                         [](const auto& info) { return folder_kind_name(info.param); });

TEST_P(IndexCreation, CreatesAnEmptyIndexThatOpensAgain) {
  const IndexFolder folder(GetParam());
  {
    const Result<Index> created = create_index(folder, app_schema_for_test());
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->schema(), app_schema_for_test());
    EXPECT_EQ(created->settings(), IndexSettings{});
    const auto segments = created->searchable_segment_metas();
    ASSERT_TRUE(segments.has_value()) << segments.error();
    EXPECT_TRUE(segments->empty());
  }
  // Creation leaves exactly two files; the managed list names meta.json but not itself.
  EXPECT_EQ(folder.file_names(), (Names{".managed.json", "meta.json"}));
  EXPECT_EQ(folder.read(".managed.json"), "[\"meta.json\"]\n");
  // The stored meta is byte for byte the serialization of a default meta for this schema.
  EXPECT_EQ(folder.read("meta.json"), serialize_index_meta(IndexMeta::with_schema(app_schema_for_test())));

  const Result<Index> opened = open_index(folder);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->schema(), app_schema_for_test());
  EXPECT_EQ(opened->settings(), IndexSettings{});
  EXPECT_EQ(opened->directory().list_managed_files(), Names{"meta.json"});
  // The loaded segment records were dropped with the loaded meta.
  EXPECT_EQ(opened->inventory().live_count(), 0u);
  // Fields get ids in declaration order, 0 through 5.
  const Names ids = {"file_name", "file_path", "root", "has_quote", "file_stamp", "body"};
  for (uint32_t id = 0; id < ids.size(); ++id) {
    const Result<Field> field = opened->schema().get_field(ids[id]);
    ASSERT_TRUE(field.has_value()) << ids[id];
    EXPECT_EQ(field->field_id(), id) << ids[id];
    EXPECT_TRUE(opened->schema().get_field_entry(*field).is_indexed()) << ids[id];
  }
  // Opening reads only.
  EXPECT_EQ(folder.file_names(), (Names{".managed.json", "meta.json"}));
}

TEST_P(IndexCreation, RefusesAFolderThatHoldsAnIndex) {
  const IndexFolder folder(GetParam());
  ASSERT_TRUE(create_index(folder, app_schema_for_test()).has_value());
  const std::string meta = folder.read("meta.json");
  const std::string managed = folder.read(".managed.json");

  // A different schema shows that the refusal comes from the existing index, not from a conflict.
  const Result<Index> again = create_index(folder, one_field_schema());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), EngineError::Kind::IndexAlreadyExists);
  EXPECT_EQ(again.error().to_string(), "Index already exists");
  EXPECT_EQ(folder.file_names(), (Names{".managed.json", "meta.json"}));
  EXPECT_EQ(folder.read("meta.json"), meta);
  EXPECT_EQ(folder.read(".managed.json"), managed);

  // A bare "meta.json" is enough, even without ".managed.json", and the
  // existing index wins over a builder without schema.
  const IndexFolder bare(GetParam());
  // The content is never parsed; the file's existence alone blocks creation.
  bare.write("meta.json", "not even json");
  const Result<Index> over_bare = IndexBuilder().create(bare.open_directory());
  ASSERT_FALSE(over_bare.has_value());
  EXPECT_EQ(over_bare.error().kind(), EngineError::Kind::IndexAlreadyExists);
  EXPECT_EQ(bare.file_names(), Names{"meta.json"});
}

TEST_P(IndexCreation, DamagedManagedListStopsCreationBeforeAnyWrite) {
  const IndexFolder folder(GetParam());
  // A managed list that is an object rather than the expected array is reported as DataCorrupted.
  folder.write(".managed.json", "{}");
  const Result<Index> created = create_index(folder, app_schema_for_test());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), EngineError::Kind::DataCorrupted);
  EXPECT_EQ(folder.file_names(), Names{".managed.json"});
}

// A folder that cannot be opened: nothing is created anywhere.
TEST(IndexCreationInDir, MissingFolderOrFileIsAnOpenDirectoryError) {
  const TempFolder temp;
  const std::string missing = temp.join("missing");
  const Result<Index> created = Index::create_in_dir(missing, app_schema_for_test());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().to_string(), "Failed to open the directory: 'DoesNotExist(\"" + missing + "\")'");
  const Result<Index> opened = Index::open_in_dir(missing);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_string(), created.error().to_string());

  const IndexFolder folder(FolderKind::Disk);
  folder.write("plain", "x");
  const std::string file = folder.path() + "/plain";
  const Result<Index> over_file = Index::create_in_dir(file, app_schema_for_test());
  ASSERT_FALSE(over_file.has_value());
  EXPECT_EQ(over_file.error().to_string(), "Failed to open the directory: 'NotADirectory(\"" + file + "\")'");
  // Neither failed creation makes the missing folder.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(folder.file_names(), Names{"plain"});
}

// Of these fields, size, tag, kind and flag are fast and can sort an index; title and slow are not
// fast.
Schema schema_with_sort_candidates() {
  SchemaBuilder builder;
  builder.add_text_field("title", FULL_TEXT_PRESET);
  builder.add_u64_field("size", NumericOptions{}.set_fast());
  builder.add_u64_field("slow", NumericOptions{}.set_indexed());
  builder.add_facet_field("tag", FacetOptions{});
  builder.add_text_field("kind", RAW_STRING_PRESET.set_fast("raw"));
  builder.add_text_field("flag", RAW_STRING_PRESET.set_fast());
  return std::move(builder).build();
}

IndexSettings sorted_by(std::string field, Order order = Order::Asc) {
  IndexSettings settings;
  settings.sort_by_field = IndexSortByField{std::move(field), order};
  return settings;
}

// Each case must fail with InvalidArgument and its exact message, and leave the RAM directory
// empty. A missing schema is reported before the sort field is checked.
TEST(IndexBuilderChecks, RefusedBuildersWriteNothing) {
  const struct {
    const char* name;
    std::optional<Schema> schema;
    IndexSettings settings;
    std::string error;
  } cases[] = {
      {"no schema", std::nullopt, IndexSettings{}, "An invalid argument was passed: 'no schema passed'"},
      {"no schema before the sort field", std::nullopt, sorted_by("nowhere"),
       "An invalid argument was passed: 'no schema passed'"},
      {"unknown sort field", schema_with_sort_candidates(), sorted_by("nowhere"),
       "An invalid argument was passed: 'Field to sort index nowhere not found in schema'"},
      {"indexed but not fast", schema_with_sort_candidates(), sorted_by("slow"),
       "An invalid argument was passed: 'Field slow is no fast field. Field needs to be a single value fast field "
       "to be used to sort an index'"},
      {"text without fast option", schema_with_sort_candidates(), sorted_by("title", Order::Desc),
       "An invalid argument was passed: 'Field title is no fast field. Field needs to be a single value fast field "
       "to be used to sort an index'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RamDirectory ram;
    IndexBuilder builder;
    builder.settings(c.settings);
    if (c.schema) builder.schema(*c.schema);
    const Result<Index> created = builder.create(ram.box_clone());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), EngineError::Kind::InvalidArgument);
    EXPECT_EQ(created.error().to_string(), c.error);
    EXPECT_EQ(ram.file_names(), Names{});
  }
}

TEST(IndexBuilderChecks, FastSortFieldsAreKeptInTheSettings) {
  // Covers a fast u64, a facet, and fast text with a named and with the default tokenizer; the
  // settings must survive a reopen.
  for (const char* field : {"size", "tag", "kind", "flag"}) {
    SCOPED_TRACE(field);
    RamDirectory ram;
    const IndexSettings settings = sorted_by(field, Order::Desc);
    const Result<Index> created = Index::create(ram.box_clone(), schema_with_sort_candidates(), settings);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->settings(), settings);
    const Result<Index> opened = Index::open(ram.box_clone());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->settings(), settings);
  }
}

TEST(IndexBuilderChecks, BuilderRegistriesBecomeTheIndexRegistries) {
  TokenizerManager tokenizers;
  tokenizers.register_analyzer("custom", raw_analyzer());
  // An empty fast-field manager lacks "default", which the check on the created index relies on.
  TokenizerManager fast = TokenizerManager::empty();
  RamDirectory ram;
  const Result<Index> created = IndexBuilder()
                                    .schema(one_field_schema())
                                    .tokenizers(tokenizers)
                                    .fast_field_tokenizers(fast)
                                    .create(ram.box_clone());
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_TRUE(created->tokenizers().get("custom").has_value());
  EXPECT_FALSE(created->fast_field_tokenizers().get("default").has_value());
  // Shared, not copied: a later registration through the caller's handle shows.
  fast.register_analyzer("late", whitespace_analyzer());
  EXPECT_TRUE(created->fast_field_tokenizers().get("late").has_value());
  // The text tokenizer manager is a separate object, so the late registration does not reach it.
  EXPECT_FALSE(created->tokenizers().get("late").has_value());
}

TEST(IndexCreationFaults, FailedStepsReportTheirKind) {
  {  // The existence test.
    RamDirectory ram;
    FaultyDirectory faulty = FaultyDirectory::over(ram);
    // Failing the first read makes creation stop with OpenReadError before anything is written.
    faulty.fail_nth(FaultOp::Read, 1);
    const Result<Index> created = Index::create(faulty.box_clone(), app_schema_for_test());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), EngineError::Kind::OpenReadError);
    EXPECT_EQ(ram.file_names(), Names{});
  }
  {  // The replacement of "meta.json": listed already, never written.
    RamDirectory ram;
    FaultyDirectory faulty = FaultyDirectory::over(ram);
    faulty.fail_nth(FaultOp::Rename, 2);  // the first rename writes ".managed.json"
    const Result<Index> created = Index::create(faulty.box_clone(), app_schema_for_test());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), EngineError::Kind::Io);
    // ".managed.json" was written and already lists meta.json, yet meta.json itself is absent.
    EXPECT_EQ(ram.file_names(), Names{".managed.json"});
  }
}

}  // namespace
}  // namespace quorlin
