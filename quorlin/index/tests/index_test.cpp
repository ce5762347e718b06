/*
 * Tests the Index handle in five areas: opening a folder whose meta.json or managed list is
 * missing or damaged, rereading committed segment records, what copies of a handle share, building
 * a handle from loaded metas, and finding the analyzer for a field. Most tests run over a
 * RamDirectory whose clones see the same files, so the test can change or inspect the files behind
 * the index. The opening tests also run over a disk folder through IndexFolder. Errors are checked
 * both by kind and by their full text.
 */
#include "quorlin/index/index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index_folders.h"
#include "quorlin/common/panic.h"
#include "quorlin/directory/mmap_directory.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/schema/flag_options.h"
#include "quorlin/schema/json_object_options.h"
#include "quorlin/schema/text_options.h"
#include "quorlin/testing/ram_directory.h"
#include "test_schemas.h"

namespace quorlin {
namespace {

using Names = std::vector<std::string>;

// Builds the index in a clone of ram, so the caller's RamDirectory sees every file the index
// writes; a failed create panics instead of returning.
Index create_in_ram(const RamDirectory& ram, const Schema& schema) {
  Result<Index> index = Index::create(ram.box_clone(), schema);
  QUORLIN_ASSERT_MSG(index.has_value(), "the test index is created");
  return std::move(*index);
}

// Drains the analyzer's token stream and collects each token's text in order. For example, the
// whitespace analyzer on "Running Dogs" gives "Running", "Dogs".
std::vector<std::string> token_texts(TextAnalyzer analyzer, std::string_view text) {
  std::vector<std::string> texts;
  auto stream = analyzer.token_stream(text);
  while (stream->advance()) texts.push_back(stream->token().text);
  return texts;
}

// A failed open must create nothing: both the disk folder and the RAM directory are still empty
// afterwards.
TEST(IndexOpening, FolderWithoutMetaJsonIsAnOpenReadErrorAndStaysEmpty) {
  const IndexFolder disk(FolderKind::Disk);
  const Result<Index> on_disk = Index::open_in_dir(disk.path());
  ASSERT_FALSE(on_disk.has_value());
  ASSERT_EQ(on_disk.error().kind(), EngineError::Kind::OpenReadError);
  EXPECT_EQ(on_disk.error().open_read_error()->kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(disk.file_names(), Names{});

  RamDirectory ram;
  const Result<Index> in_memory = Index::open(ram.box_clone());
  ASSERT_FALSE(in_memory.has_value());
  EXPECT_EQ(in_memory.error().to_string(), "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'");
  EXPECT_EQ(ram.file_names(), Names{});
}

TEST(IndexOpening, DamagedFilesGiveTheirDataCorruptedText) {
  const struct {
    const char* name;
    const char* file;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"meta.json not UTF-8", "meta.json", "{\"segments\": [\xff]}",
       "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file does not contain valid utf8 file..'"},
      {"meta.json cut short", "meta.json", "{\"segments\": [",
       "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file cannot be deserialized. "
       "Error(\"EOF while parsing a list\", line: 1, column: 14). Content: \"{\\\"segments\\\": [\".'"},
      {"meta.json without opstamp", "meta.json", "{\"segments\": [], \"schema\": []}\n",
       "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file cannot be deserialized. "
       "Error(\"missing field `opstamp`\", line: 1, column: 30). Content: "
       "\"{\\\"segments\\\": [], \\\"schema\\\": []}\\n\".'"},
      {"managed list not an array", ".managed.json", "{}",
       "Data corrupted: 'Data corruption (in file `\".managed.json\"`): Managed file cannot be deserialized: "
       "Error(\"invalid type: map, expected a sequence\", line: 1, column: 2). .'"},
  };
  // Every damage case runs on both folder kinds, each in a fresh folder, so one case's files
  // cannot affect the next.
  for (const FolderKind kind : {FolderKind::Disk, FolderKind::Memory}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(folder_kind_name(kind)) + ": " + c.name);
      const IndexFolder folder(kind);
      // When the damaged file is the managed list, a valid meta.json is written first so that only
      // the file under test is damaged.
      if (std::string_view(c.file) != "meta.json") {
        folder.write("meta.json", serialize_index_meta(IndexMeta::with_schema(app_schema_for_test())));
      }
      folder.write(c.file, c.bytes);
      // Names before the open; a failed open must neither add nor remove any file.
      const Names before = folder.file_names();
      const Result<Index> opened =
          kind == FolderKind::Disk ? Index::open_in_dir(folder.path()) : Index::open(folder.open_directory());
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().kind(), EngineError::Kind::DataCorrupted);
      EXPECT_EQ(opened.error().to_string(), c.error);
      EXPECT_EQ(folder.file_names(), before);
    }
  }
}

// A record registered in inventory with no deletes and the temporary doc-store flag cleared. Its
// id has tag as the first byte and zeros elsewhere, so tags 1 and 2 give distinct ids.
SegmentMeta committed_segment(const SegmentMetaInventory& inventory, uint8_t tag, uint32_t max_doc) {
  SegmentId::Bytes bytes{};
  bytes[0] = tag;
  return SegmentMeta::track(inventory,
                            InnerSegmentMeta::make(SegmentId::from_bytes(bytes), max_doc, std::nullopt, false));
}

TEST(IndexSegments, SearchableSegmentMetasRereadTheFileEveryTime) {
  RamDirectory ram;
  const Index index = create_in_ram(ram, app_schema_for_test());

  IndexMeta commit = IndexMeta::with_schema(app_schema_for_test());
  SegmentMetaInventory committer;
  // Written with tag 2 before tag 1, so the result keeping id 2 first shows the file's order is
  // kept rather than sorted by id.
  commit.segments = {committed_segment(committer, 2, 20), committed_segment(committer, 1, 10)};
  commit.opstamp = 7;
  // meta.json is replaced behind the index's back; the next call has to pick up the new content.
  ASSERT_TRUE(write_meta_json(commit, index.directory()).has_value());

  {
    const auto segments = index.searchable_segment_metas();
    ASSERT_TRUE(segments.has_value()) << segments.error();
    ASSERT_EQ(segments->size(), 2u);
    EXPECT_EQ((*segments)[0].id(), commit.segments[0].id());  // file order
    EXPECT_EQ((*segments)[1].max_doc(), 10u);
    EXPECT_FALSE((*segments)[0].include_temp_doc_store());
    // Registered in the index's own inventory, seen by every copy.
    const Index copy = index;
    EXPECT_EQ(copy.inventory().live_count(), 2u);
    // The second call registers fresh records in the same shared inventory: 2 live after the first
    // call, 4 once both results exist.
    const auto again = copy.searchable_segment_metas();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(index.inventory().live_count(), 4u);
  }
  // Leaving the block drops both result lists, releasing all four records.
  EXPECT_EQ(index.inventory().live_count(), 0u);

  const Result<IndexMeta> loaded = index.load_metas();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->opstamp, 7u);

  // Overwriting through the shared RAM directory damages the file the index reads; [] is valid
  // JSON but not an index meta, so the error kind is data corruption.
  ram.overwrite_for_test("meta.json", {'[', ']'});
  const auto damaged = index.searchable_segment_metas();
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), EngineError::Kind::DataCorrupted);
  // Deleting meta.json turns the error into an open-read error, showing each call reads the file
  // anew.
  ASSERT_TRUE(ram.delete_file("meta.json").has_value());
  const auto missing = index.searchable_segment_metas();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), EngineError::Kind::OpenReadError);
}

TEST(IndexHandle, CopiesShareAllButTheSettingsAndTheDirectoryObject) {
  RamDirectory ram;
  Index index = create_in_ram(ram, app_schema_for_test());
  const Index copy = index;

  EXPECT_TRUE(copy.inventory().same_inventory(index.inventory()));
  EXPECT_EQ(&copy.executor(), &index.executor());
  EXPECT_EQ(copy.schema(), index.schema());
  // Each copy has its own directory object and its own settings; the directory objects still share
  // one managed-file list, as checked next.
  EXPECT_NE(&copy.directory(), &index.directory());
  EXPECT_NE(&copy.settings(), &index.settings());

  // One managed-file list behind both directories.
  ASSERT_TRUE(copy.directory().register_managed_file("a.idx").has_value());
  // The list holds meta.json, written at creation, plus the name registered through the copy.
  EXPECT_EQ(index.directory().list_managed_files(), (Names{"a.idx", "meta.json"}));

  // One pair of registries; the two registries stay apart.
  index.tokenizers().register_analyzer("shared", whitespace_analyzer());
  EXPECT_TRUE(copy.tokenizers().get("shared").has_value());
  EXPECT_FALSE(copy.fast_field_tokenizers().get("shared").has_value());
  index.fast_field_tokenizers().register_analyzer("fast_only", raw_analyzer());
  EXPECT_TRUE(copy.fast_field_tokenizers().get("fast_only").has_value());
  EXPECT_FALSE(copy.tokenizers().get("fast_only").has_value());

  // One kept object per type.
  *index.kept<int>() = 7;
  EXPECT_EQ(copy.kept<int>(), index.kept<int>());
  EXPECT_EQ(*copy.kept<int>(), 7);
  EXPECT_EQ(*copy.kept<long>(), 0);

  // Assignment takes on the other index's shared parts.
  RamDirectory other_ram;
  Index other = create_in_ram(other_ram, one_field_schema());
  EXPECT_EQ(*other.kept<int>(), 0);
  // Assignment replaces all of other's shared parts with copy's, so other's one-field schema and
  // its own kept int give way to the first index's.
  other = copy;
  EXPECT_EQ(other.kept<int>(), index.kept<int>());
  EXPECT_TRUE(other.inventory().same_inventory(index.inventory()));
  EXPECT_EQ(&other.executor(), &index.executor());
  EXPECT_EQ(other.schema(), app_schema_for_test());
  EXPECT_EQ(other.directory().list_managed_files(), (Names{"a.idx", "meta.json"}));
  EXPECT_TRUE(other.tokenizers().get("shared").has_value());
}

TEST(IndexHandle, FromMetasStartsWithDefaultRegistriesAndKeepsNoSegment) {
  RamDirectory ram;
  Result<ManagedDirectory> managed = ManagedDirectory::open(ram.box_clone());
  ASSERT_TRUE(managed.has_value());
  SegmentMetaInventory inventory;
  IndexMeta metas = IndexMeta::with_schema(one_field_schema());
  metas.index_settings = IndexSettings{.docstore_compression = Compressor::None, .docstore_blocksize = 99};
  metas.segments = {committed_segment(inventory, 3, 1)};
  const Index index = Index::from_metas(std::move(*managed), metas, inventory);
  // Clearing the caller's list releases the only record, so a live count of zero shows the index
  // kept no copy of the segment.
  metas.segments.clear();
  EXPECT_EQ(index.inventory().live_count(), 0u);
  EXPECT_EQ(index.settings(), (IndexSettings{.docstore_compression = Compressor::None, .docstore_blocksize = 99}));
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) {
    EXPECT_TRUE(index.tokenizers().get(name).has_value()) << name;
    EXPECT_TRUE(index.fast_field_tokenizers().get(name).has_value()) << name;
  }
  // Building from metas writes nothing into the folder.
  EXPECT_EQ(ram.file_names(), Names{});
}

// Covers each lookup outcome: full-text and raw presets, stored-only text, an unregistered
// tokenizer name, a numeric field, JSON with and without indexing, a facet, and a fast raw field.
Schema analyzer_lookup_schema() {
  SchemaBuilder builder;
  // Ids in order of addition: 0 body ... 8 flagged.
  builder.add_text_field("body", FULL_TEXT_PRESET.with_stored());
  builder.add_text_field("path", RAW_STRING_PRESET);
  builder.add_text_field("stored_only", TextOptions{}.with_stored());
  builder.add_text_field("odd", FULL_TEXT_PRESET.set_indexing_options(TextFieldIndexing{}.set_tokenizer("custom")));
  builder.add_u64_field("count", NumericOptions{}.set_indexed());
  builder.add_json_field("attrs",
                         JsonObjectOptions{}.set_indexing_options(TextFieldIndexing{}.set_tokenizer("en_stem")));
  builder.add_json_field("raw_json", JsonObjectOptions{});
  builder.add_facet_field("tag", FacetOptions{});
  builder.add_text_field("flagged", RAW_STRING_PRESET.set_fast());
  return std::move(builder).build();
}

TEST(IndexHandle, TokenizerForFieldFindsTheAnalyzerOrSaysWhyNot) {
  RamDirectory ram;
  Index index = create_in_ram(ram, analyzer_lookup_schema());
  const struct {
    uint32_t field;
    std::vector<std::string> tokens;  // of "Running Dogs"
    std::string error;
  } cases[] = {
      {0, {"running", "dogs"}, ""},
      {1, {"Running Dogs"}, ""},
      {5, {"run", "dog"}, ""},
      {8, {"Running Dogs"}, ""},
      {2, {},
       "An invalid argument was passed: 'No indexing options set for field FieldEntry { name: \"stored_only\", "
       "field_type: Str(TextOptions { indexing: None, stored: true, fast: IsEnabled(false), coerce: false }) }'"},
      {6, {},
       "An invalid argument was passed: 'No indexing options set for field FieldEntry { name: \"raw_json\", "
       "field_type: JsonObject(JsonObjectOptions { stored: false, indexing: None, fast: IsEnabled(false), "
       "expand_dots_enabled: false }) }'"},
      {3, {},
       "An invalid argument was passed: 'No Tokenizer found for field FieldEntry { name: \"odd\", field_type: "
       "Str(TextOptions { indexing: Some(TextFieldIndexing { record: Basic, fieldnorms: true, tokenizer: "
       "TokenizerName(\"custom\") }), stored: false, fast: IsEnabled(false), coerce: false }) }'"},
      {4, {}, "Schema error: '\"count\" is not a text field.'"},
      {7, {}, "Schema error: '\"tag\" is not a text field.'"},
  };
  // Fields without indexing options, and a tokenizer name missing from the registry, give
  // invalid-argument errors; the numeric and facet fields give schema errors instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Result<TextAnalyzer> analyzer = index.tokenizer_for_field(Field(c.field));
    // An empty expected error marks a case that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(analyzer.has_value()) << analyzer.error();
      EXPECT_EQ(token_texts(std::move(*analyzer), "Running Dogs"), c.tokens);
    } else {
      ASSERT_FALSE(analyzer.has_value());
      EXPECT_EQ(analyzer.error().to_string(), c.error);
    }
  }

  // Only the indexing registry counts.
  index.fast_field_tokenizers().register_analyzer("custom", whitespace_analyzer());
  // Registering "custom" only in the fast-field registry still leaves field 3 without an analyzer.
  EXPECT_FALSE(index.tokenizer_for_field(Field(3)).has_value());
  index.tokenizers().register_analyzer("custom", whitespace_analyzer());
  const Result<TextAnalyzer> custom = index.tokenizer_for_field(Field(3));
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(token_texts(*custom, "Running Dogs"), (std::vector<std::string>{"Running", "Dogs"}));

  // Field 9 is past the ninth and last field; an out-of-range id panics instead of returning an
  // error.
  EXPECT_THROW((void)index.tokenizer_for_field(Field(9)), Panic);
}

}  // namespace
}  // namespace quorlin
