/*
 * Checks that index meta files round-trip through JSON and that damaged files are reported with
 * fixed messages. serialize_index_meta must produce byte-exact text, and parse_meta_json and
 * deserialize_index_meta must read that text back along with several alternative forms. Each
 * written text is compared with a hand-built string, then parsed and compared member by member.
 * The fully populated case also tracks the parsed segments into a SegmentMetaInventory and checks
 * that its live count rises and falls with the tracked handles. Errors come in two layers:
 * deserialize_index_meta gives the bare JSON error, and parse_meta_json wraps each failure as
 * DataCorrupted for meta.json, with the escaped content.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/index/meta_json_reader.h"
#include "quorlin/index/meta_json_writer.h"
#include "test_schemas.h"

namespace quorlin {
namespace {

// Builds one schema array element in the writer's exact indentation; `last` drops the trailing
// comma so the final element closes the array, and only record, tokenizer and stored vary while
// fieldnorms and fast are fixed.
std::string schema_entry(const std::string& name, const std::string& record, const std::string& tokenizer,
                         bool stored, bool last) {
  return "    {\n"
         "      \"name\": \"" + name + "\",\n"
         "      \"type\": \"text\",\n"
         "      \"options\": {\n"
         "        \"indexing\": {\n"
         "          \"record\": \"" + record + "\",\n"
         "          \"fieldnorms\": true,\n"
         "          \"tokenizer\": \"" + tokenizer + "\"\n"
         "        },\n"
         "        \"stored\": " + (stored ? "true" : "false") + ",\n"
         "        \"fast\": false\n"
         "      }\n"
         "    }" + (last ? "\n" : ",\n");
}

// Expected schema section for app_schema_for_test, shared by both exact-output tests; its six
// entries must follow that schema's field order because the output is compared as one string, and
// it ends with the comma that precedes opstamp.
const std::string kApplicationSchemaJson = "  \"schema\": [\n" +
                                           schema_entry("file_name", "position", "default", true, false) +
                                           schema_entry("file_path", "basic", "raw", true, false) +
                                           schema_entry("root", "basic", "raw", true, false) +
                                           schema_entry("has_quote", "basic", "raw", false, false) +
                                           schema_entry("file_stamp", "basic", "raw", false, false) +
                                           schema_entry("body", "position", "default", true, true) + "  ],\n";

// Two fixed ids whose 32-digit texts reappear hyphenated in the expected output; the dereference
// assumes from_uuid_string accepts these literals.
const SegmentId kFirstId = *SegmentId::from_uuid_string("0a1b2c3d4e5f708192a3b4c5d6e7f809");
const SegmentId kSecondId = *SegmentId::from_uuid_string("ffeeddccbbaa99887766554433221100");

// Feeds the text as raw bytes, the way file contents arrive, so the UTF-8 check and the
// DataCorrupted wrapping run along with the JSON parse.
Result<UntrackedIndexMeta> parse_text(std::string_view text) {
  return parse_meta_json(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(MetaJson, NewIndexIsWrittenExactly) {
  const std::string written = serialize_index_meta(IndexMeta::with_schema(app_schema_for_test()));
  // A fresh index writes only compression and blocksize under index_settings: sort_by_field is
  // absent, docstore_compress_dedicated_thread is left out at its default, and with no payload the
  // payload key is omitted, so opstamp is the last member and has no trailing comma.
  const std::string expected = "{\n"
                               "  \"index_settings\": {\n"
                               "    \"docstore_compression\": \"lz4\",\n"
                               "    \"docstore_blocksize\": 16384\n"
                               "  },\n"
                               "  \"segments\": [],\n" +
                               kApplicationSchemaJson +
                               "  \"opstamp\": 0\n"
                               "}\n";
  EXPECT_EQ(written, expected);

  const Result<UntrackedIndexMeta> read = parse_text(written);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The omitted keys read back as default-constructed settings, so leaving them out on write loses
  // nothing.
  EXPECT_EQ(read->index_settings, IndexSettings{});
  EXPECT_TRUE(read->segments.empty());
  EXPECT_EQ(read->schema, app_schema_for_test());
  EXPECT_EQ(read->opstamp, 0u);
  EXPECT_EQ(read->payload, std::nullopt);
}

TEST(MetaJson, EveryMemberIsWrittenInOrderAndReadBack) {
  SegmentMetaInventory inventory;
  IndexMeta meta = IndexMeta::with_schema(app_schema_for_test());
  // Every setting differs from its default so each optional key must be written; a blocksize of
  // 1000000 also checks that numbers are written in full.
  meta.index_settings = IndexSettings{
      .sort_by_field = IndexSortByField{"file_stamp", Order::Desc},
      .docstore_compression = Compressor::None,
      .docstore_compress_dedicated_thread = false,
      .docstore_blocksize = 1000000,
  };
  // The last argument sets the temp-doc-store flag to true; the flag is not part of the written
  // text, which is why the re-tracked copy below reads it as cleared.
  meta.segments.push_back(SegmentMeta::track(inventory, InnerSegmentMeta::make(kFirstId, 12, std::nullopt, true)));
  // A max_doc of 4294967295, the largest u32, and deletes with 7 docs at opstamp 99 cover the top
  // of the range and the nested deletes object.
  meta.segments.push_back(
      SegmentMeta::track(inventory, InnerSegmentMeta::make(kSecondId, 4294967295u, DeleteMeta{7, 99}, false)));
  // Largest u64 value, so the opstamp must survive writing and reading without loss or a sign
  // change.
  meta.opstamp = 18446744073709551615ull;
  // The payload holds a quote, a newline and multibyte UTF-8; the expected text escapes the quote
  // and newline but passes the multibyte bytes through unchanged.
  meta.payload = "commit \"7\"\n\xC3\xA9t\xC3\xA9";

  const std::string written = serialize_index_meta(meta);
  // Member order is fixed: index_settings, segments, schema, opstamp, payload. Inside the
  // settings, sort_by_field comes first and its order is a bare string. Ids are written lowercase
  // and hyphenated, and a segment without deletes writes deletes as null rather than leaving the
  // key out.
  const std::string expected = "{\n"
                               "  \"index_settings\": {\n"
                               "    \"sort_by_field\": {\n"
                               "      \"field\": \"file_stamp\",\n"
                               "      \"order\": \"Desc\"\n"
                               "    },\n"
                               "    \"docstore_compression\": \"none\",\n"
                               "    \"docstore_compress_dedicated_thread\": false,\n"
                               "    \"docstore_blocksize\": 1000000\n"
                               "  },\n"
                               "  \"segments\": [\n"
                               "    {\n"
                               "      \"segment_id\": \"0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809\",\n"
                               "      \"max_doc\": 12,\n"
                               "      \"deletes\": null\n"
                               "    },\n"
                               "    {\n"
                               "      \"segment_id\": \"ffeeddcc-bbaa-9988-7766-554433221100\",\n"
                               "      \"max_doc\": 4294967295,\n"
                               "      \"deletes\": {\n"
                               "        \"num_deleted_docs\": 7,\n"
                               "        \"opstamp\": 99\n"
                               "      }\n"
                               "    }\n"
                               "  ],\n" +
                               kApplicationSchemaJson +
                               "  \"opstamp\": 18446744073709551615,\n"
                               "  \"payload\": \"commit \\\"7\\\"\\n\xC3\xA9t\xC3\xA9\"\n"
                               "}\n";
  EXPECT_EQ(written, expected);

  Result<UntrackedIndexMeta> read = parse_text(written);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->index_settings, meta.index_settings);
  ASSERT_EQ(read->segments.size(), 2u);
  // Parsed segments are untracked records, so each is compared with the inner record of the
  // matching tracked handle.
  EXPECT_EQ(read->segments[0], meta.segments[0].inner());
  EXPECT_EQ(read->segments[1], meta.segments[1].inner());
  EXPECT_EQ(read->schema, meta.schema);
  EXPECT_EQ(read->opstamp, meta.opstamp);
  EXPECT_EQ(read->payload, meta.payload);

  // Registered in file order, each with its own cleared flag.
  const size_t live_before = inventory.live_count();
  {
    // Tracking consumes the parsed value and registers each segment in the shared inventory,
    // adding two live entries next to meta's own two.
    IndexMeta tracked = std::move(*read).track(inventory);
    EXPECT_EQ(inventory.live_count(), live_before + 2);
    ASSERT_EQ(tracked.segments.size(), 2u);
    EXPECT_EQ(tracked.segments[0].id(), kFirstId);
    EXPECT_EQ(tracked.segments[1].id(), kSecondId);
    EXPECT_FALSE(tracked.segments[0].include_temp_doc_store());
    EXPECT_TRUE(meta.segments[0].include_temp_doc_store());
    // Re-serializing the tracked copy gives the same bytes, so the cleared flag has no effect on
    // the written form.
    EXPECT_EQ(serialize_index_meta(tracked), written);
  }
  // When tracked leaves scope its handles are released and the count drops back, while meta's
  // segments stay registered.
  EXPECT_EQ(inventory.live_count(), live_before);
}

// Texts that read; `check` looks at the result.
TEST(MetaJson, ReadsTheAcceptedForms) {
  const std::string uuid = "0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809";
  // Each case pairs a text with the values it must read to; every case has an empty schema, so
  // only the field count is checked below.
  struct Case {
    const char* name;
    std::string text;
    IndexSettings settings;
    std::vector<InnerSegmentMeta> segments;
    Opstamp opstamp;
    std::optional<std::string> payload;
  };
  // The value a missing index_settings or an empty object reads to; the "settings explicit" case
  // shows that its dedicated-thread flag is true and that a blocksize of 0 is accepted.
  const IndexSettings defaults;
  const IndexSettings sorted_desc{.sort_by_field = IndexSortByField{"f", Order::Desc}};
  // Both expected records use kFirstId and max_doc 3 with the temp-store flag cleared, as a read
  // record has it; deleted pairs num_deleted_docs 1 with opstamp 2.
  const InnerSegmentMeta plain = InnerSegmentMeta::make(kFirstId, 3, std::nullopt, false);
  const InnerSegmentMeta deleted = InnerSegmentMeta::make(kFirstId, 3, DeleteMeta{1, 2}, false);
  // The reader also takes keys in any order and skips unknown keys at any depth. It treats a null
  // sort_by_field or payload as absent and accepts an order given as a one-key object with a null
  // value. It accepts positional arrays too: the top level as [segments, settings, schema,
  // opstamp, payload], a segment as [id, max_doc, deletes] with deletes as [num_deleted_docs,
  // opstamp], and settings as [sort_by_field, compression, dedicated_thread, blocksize], which may
  // stop after its first element.
  const Case cases[] = {
      {"minimal", R"({"segments": [], "schema": [], "opstamp": 0})", defaults, {}, 0, std::nullopt},
      {"empty settings", R"({"index_settings": {}, "segments": [], "schema": [], "opstamp": 5})", defaults, {}, 5,
       std::nullopt},
      {"keys in any order, null payload, trailing whitespace",
       "{\"opstamp\": 1, \"payload\": null, \"schema\": [], \"segments\": []} \n\t\r\n", defaults, {}, 1,
       std::nullopt},
      {"unknown keys skipped",
       R"({"x": {"deep": [1, {"y": null}]}, "segments": [{"segment_id": ")" + uuid +
           R"(", "z": 1, "max_doc": 3}], "index_settings": {"w": "lz4", "sort_by_field": null},
           "schema": [], "opstamp": 0, "payload": "p"})",
       defaults, {plain}, 0, "p"},
      {"order as an object", R"({"index_settings": {"sort_by_field": {"order": {"Desc": null}, "field": "f"}},
           "segments": [], "schema": [], "opstamp": 0})",
       sorted_desc, {}, 0, std::nullopt},
      {"settings explicit",
       R"({"index_settings": {"docstore_compression": "none", "docstore_compress_dedicated_thread": true,
           "docstore_blocksize": 0}, "segments": [], "schema": [], "opstamp": 0})",
       IndexSettings{.docstore_compression = Compressor::None, .docstore_blocksize = 0}, {}, 0, std::nullopt},
      {"every record as an array",
       R"([[[")" + uuid + R"(", 3, [1, 2]], [")" + uuid + R"(", 3, null]], [["f", "Desc"], "lz4"], [], 9, "q"])",
       sorted_desc, {deleted, plain}, 9, "q"},
      {"settings array with every member",
       R"([[], [null, "none", false, 7], [], 0, null])",
       IndexSettings{.docstore_compression = Compressor::None, .docstore_compress_dedicated_thread = false,
                     .docstore_blocksize = 7},
       {}, 0, std::nullopt},
      {"settings array may stop after sort_by_field", R"([[], [null], [], 0, null])", defaults, {}, 0,
       std::nullopt},
      {"id without hyphens", R"({"segments": [{"segment_id": "0A1B2C3D4E5F708192A3B4C5D6E7F809", "max_doc": 3,
           "deletes": {"opstamp": 2, "num_deleted_docs": 1}}], "schema": [], "opstamp": 0})",
       defaults, {deleted}, 0, std::nullopt},
      {"id in braces", R"({"segments": [{"segment_id": "{)" + uuid + R"(}", "max_doc": 3}], "schema": [],
           "opstamp": 0})",
       defaults, {plain}, 0, std::nullopt},
      {"id as urn", R"({"segments": [{"segment_id": "urn:uuid:)" + uuid + R"(", "max_doc": 3, "deletes": null}],
           "schema": [], "opstamp": 0})",
       defaults, {plain}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace labels each failure with the case name, and the ASSERT inside the loop stops the
    // whole test at the first text that fails to parse.
    SCOPED_TRACE(c.name);
    const Result<UntrackedIndexMeta> read = parse_text(c.text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->index_settings, c.settings);
    EXPECT_EQ(read->segments, c.segments);
    EXPECT_EQ(read->schema.num_fields(), 0u);
    EXPECT_EQ(read->opstamp, c.opstamp);
    EXPECT_EQ(read->payload, c.payload);
  }
}

// The reader's error for each damaged file, in its debug form.
TEST(MetaJson, ReportsEveryDamage) {
  // The wrappers build a complete document around one damaged piece so that each error comes from
  // that piece: settings text starts at column 20 and a segment at column 15.
  const std::string id = R"("segment_id": "0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809")";
  const std::string tail = R"("schema": [], "opstamp": 0)";
  auto with_settings = [&](const std::string& settings) {
    return R"({"index_settings": )" + settings + R"(, "segments": [], )" + tail + "}";
  };
  auto with_segment = [&](const std::string& segment) {
    return R"({"segments": [)" + segment + "], " + tail + "}";
  };
  // Arrays must have the exact length. A short top-level array reports its actual length, while an
  // extra element is reported as trailing characters at that element, column 23 in [[], {}, [], 0,
  // null, 1]. Settings arrays likewise refuse [] but report a fifth element as trailing.
  struct Case {
    // segment_id failures carry the UUID parser's own message into the JSON error, and
    // out-of-range numbers are refused by type: max_doc rejects 4294967296, one past the u32
    // maximum, as well as -1 and 1.5.
    std::string text;
    // Compression names are case-sensitive and only `none` and `lz4` read, though any `zstd` form
    // reports a missing feature instead of an unknown variant. The sort order takes `Asc` or
    // `Desc` either as a string or as a one-key map with a null value; a value such as {} is
    // refused as not a unit.
    std::string error;
  };
  // Columns are one-based and point at the character where reading stopped. In the first trailing
  // case, `0}` ends at column 44, the space is 45 and `x` is 46. Missing-field errors point at the
  // object's closing brace, column 30 for {"segments": [], "schema": []}, and empty input reports
  // column 0.
  const Case cases[] = {
      {"", R"(Error("EOF while parsing a value", line: 1, column: 0))"},
      {"\xEF\xBB\xBF{}", R"(Error("expected value", line: 1, column: 1))"},
      {R"({"segments": [], "schema": [], "opstamp": 0} x)", R"(Error("trailing characters", line: 1, column: 46))"},
      {R"({"segments": [], "schema": [], "opstamp": 0}{})", R"(Error("trailing characters", line: 1, column: 45))"},
      {"5", R"(Error("invalid type: integer `5`, expected struct UntrackedIndexMeta", line: 1, column: 1))"},
      {R"({"segments": [], "schema": []})", R"(Error("missing field `opstamp`", line: 1, column: 30))"},
      {R"({"schema": [], "opstamp": 0})", R"(Error("missing field `segments`", line: 1, column: 28))"},
      {R"({"segments": [], "opstamp": 0})", R"(Error("missing field `schema`", line: 1, column: 30))"},
      {R"({"segments": [], "segments": [], "schema": [], "opstamp": 0})",
       R"(Error("duplicate field `segments`", line: 1, column: 27))"},
      {R"({"segments": [], "schema": [], "opstamp": -1})",
       R"(Error("invalid value: integer `-1`, expected u64", line: 1, column: 44))"},
      {R"({"segments": [], "schema": [], "opstamp": 0, "payload": 5})",
       R"(Error("invalid type: integer `5`, expected a string", line: 1, column: 57))"},
      {R"({"segments": 5, "schema": [], "opstamp": 0})",
       R"(Error("invalid type: integer `5`, expected a sequence", line: 1, column: 14))"},
      {R"([[], {}, []])", R"(Error("invalid length 3, expected struct UntrackedIndexMeta with 5 elements", line: 1, column: 12))"},
      {R"([[], {}, [], 0])", R"(Error("invalid length 4, expected struct UntrackedIndexMeta with 5 elements", line: 1, column: 15))"},
      {R"([[], {}, [], 0, null, 1])", R"(Error("trailing characters", line: 1, column: 23))"},
      {with_settings("null"), R"(Error("invalid type: null, expected struct IndexSettings", line: 1, column: 23))"},
      {with_settings(R"({"docstore_compression": "zstd"})"),
       R"(Error("unsupported variant `zstd`, please enable Quorlin's `zstd-compression` feature", line: 1, column: 50))"},
      {with_settings(R"j({"docstore_compression": "zstd(compression_level=5)"})j"),
       R"(Error("unsupported variant `zstd`, please enable Quorlin's `zstd-compression` feature", line: 1, column: 71))"},
      {with_settings(R"({"docstore_compression": "zst"})"),
       R"(Error("unknown variant `zst`, expected `none` or `lz4`", line: 1, column: 49))"},
      {with_settings(R"({"docstore_compression": "gzip"})"),
       R"(Error("unknown variant `gzip`, expected `none` or `lz4`", line: 1, column: 50))"},
      {with_settings(R"({"docstore_compression": "LZ4"})"),
       R"(Error("unknown variant `LZ4`, expected `none` or `lz4`", line: 1, column: 49))"},
      {with_settings(R"({"docstore_compression": 1})"),
       R"(Error("invalid type: integer `1`, expected a string", line: 1, column: 45))"},
      {with_settings(R"({"docstore_compress_dedicated_thread": 0})"),
       R"(Error("invalid type: integer `0`, expected a boolean", line: 1, column: 59))"},
      {with_settings(R"({"docstore_blocksize": 1.5})"),
       R"(Error("invalid type: floating point `1.5`, expected u64", line: 1, column: 45))"},
      {with_settings(R"({"docstore_blocksize": 1, "docstore_blocksize": 1})"),
       R"(Error("duplicate field `docstore_blocksize`", line: 1, column: 65))"},
      {with_settings(R"([])"),
       R"(Error("invalid length 0, expected struct IndexSettings with 4 elements", line: 1, column: 21))"},
      {with_settings(R"([null, "lz4", true, 1, 2])"), R"(Error("trailing characters", line: 1, column: 43))"},
      {with_settings(R"({"sort_by_field": {"field": "f", "order": 0}})"),
       R"(Error("invalid type: integer `0`, expected string or map", line: 1, column: 62))"},
      {with_settings(R"({"sort_by_field": {"field": "f", "order": "asc"}})"),
       R"(Error("unknown variant `asc`, expected `Asc` or `Desc`", line: 1, column: 66))"},
      {with_settings(R"({"sort_by_field": {"field": "f", "order": {"Asc": {}}}})"),
       R"(Error("invalid type: map, expected unit", line: 1, column: 71))"},
      {with_settings(R"({"sort_by_field": {"field": "f", "order": {"Up": null}}})"),
       R"(Error("unknown variant `Up`, expected `Asc` or `Desc`", line: 1, column: 66))"},
      {with_settings(R"({"sort_by_field": {"field": "f"}})"),
       R"(Error("missing field `order`", line: 1, column: 51))"},
      {with_settings(R"({"sort_by_field": "f"})"),
       R"(Error("invalid type: string \"f\", expected struct IndexSortByField", line: 1, column: 40))"},
      {with_segment(R"("x")"),
       R"(Error("invalid type: string \"x\", expected struct InnerSegmentMeta", line: 1, column: 17))"},
      {with_segment(R"({"max_doc": 1})"), R"(Error("missing field `segment_id`", line: 1, column: 28))"},
      {with_segment("{" + id + "}"), R"(Error("missing field `max_doc`", line: 1, column: 68))"},
      {with_segment("{" + id + R"(, "max_doc": 4294967296})"),
       R"(Error("invalid value: integer `4294967296`, expected u32", line: 1, column: 90))"},
      {with_segment("{" + id + R"(, "max_doc": -1})"),
       R"(Error("invalid value: integer `-1`, expected u32", line: 1, column: 82))"},
      {with_segment("{" + id + R"(, "max_doc": 1.5})"),
       R"(Error("invalid type: floating point `1.5`, expected u32", line: 1, column: 83))"},
      {with_segment("{" + id + R"(, "max_doc": 1, "deletes": 3})"),
       R"(Error("invalid type: integer `3`, expected struct DeleteMeta", line: 1, column: 95))"},
      {with_segment("{" + id + R"(, "max_doc": 1, "deletes": {"num_deleted_docs": 1}})"),
       R"(Error("missing field `opstamp`", line: 1, column: 117))"},
      {with_segment(R"(["0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809", 1])"),
       R"(Error("invalid length 2, expected struct InnerSegmentMeta with 3 elements", line: 1, column: 57))"},
      {with_segment(R"({"segment_id": "0a1b2c3d", "max_doc": 1})"),
       R"(Error("UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 8", line: 1, column: 39))"},
      {with_segment(R"({"segment_id": 7, "max_doc": 1})"),
       R"(Error("invalid type: integer `7`, expected a UUID string", line: 1, column: 30))"},
      {R"({"segments": [], "schema": [{"name": "a"}], "opstamp": 0})",
       R"(Error("missing field `type`", line: 1, column: 41))"},
      {R"({"segments": [], "schema": {}, "opstamp": 0})",
       R"(Error("invalid type: map, expected struct Schema", line: 1, column: 29))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // deserialize_index_meta takes the text directly, so its error's debug() string is compared
    // without the DataCorrupted wrapping that parse_meta_json adds.
    const JsonResult<UntrackedIndexMeta> read = deserialize_index_meta(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().debug(), c.error);
  }
}

TEST(MetaJson, DamageIsDataCorruptionOfTheFile) {
  // An empty file still counts as corruption: the kind is DataCorrupted, the path is meta.json,
  // and the message embeds the JSON error and the quoted content.
  const Result<UntrackedIndexMeta> empty = parse_text("");
  ASSERT_FALSE(empty.has_value());
  ASSERT_EQ(empty.error().kind(), EngineError::Kind::DataCorrupted);
  EXPECT_EQ(empty.error().data_corruption()->filepath, "meta.json");
  EXPECT_EQ(empty.error().to_string(),
            "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file cannot be deserialized. "
            "Error(\"EOF while parsing a value\", line: 1, column: 0). Content: \"\".'");

  const Result<UntrackedIndexMeta> quoted = parse_text("{\"segments\":\n 5, \"p\": \"\\\\\"}\t");
  ASSERT_FALSE(quoted.has_value());
  EXPECT_EQ(quoted.error().data_corruption()->comment,
            R"(Meta file cannot be deserialized. Error("invalid type: integer `5`, expected a sequence", line: 2, )"
            R"(column: 2). Content: "{\"segments\":\n 5, \"p\": \"\\\\\"}\t")");

  // Four byte sequences that are not valid UTF-8, one inside otherwise valid JSON, all give the
  // same fixed message with no position or content, so the UTF-8 failure is reported in place of
  // any JSON error.
  for (const std::string_view bad : {std::string_view("{\"opstamp\": \xFF}"), std::string_view("\xC3"),
                                     std::string_view("\xED\xA0\x80"), std::string_view("\xC0\xAF")}) {
    const Result<UntrackedIndexMeta> read = parse_text(bad);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().to_string(),
              "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file does not contain valid utf8 "
              "file..'");
  }
}

// Damaged copies of a full file: every truncation and byte patterns at
// every offset either read or give DataCorrupted, never a crash.
TEST(MetaJson, DamagedCopiesNeverCrash) {
  SegmentMetaInventory inventory;
  // The file carries a sort field, a deletes object and a payload, so truncations and overwrites
  // land inside each optional part.
  IndexMeta meta = IndexMeta::with_schema(one_field_schema());
  meta.index_settings.sort_by_field = IndexSortByField{"f", Order::Asc};
  meta.segments.push_back(SegmentMeta::track(inventory, InnerSegmentMeta::make(kFirstId, 3, DeleteMeta{1, 2}, false)));
  meta.payload = "p";
  const std::string text = serialize_index_meta(meta);
  // A damaged copy may still read, for instance when a digit replaces a digit, so only a failure
  // is checked, and it must be DataCorrupted.
  auto check = [](std::string_view damaged) {
    const Result<UntrackedIndexMeta> read = parse_text(damaged);
    if (!read) {
      EXPECT_EQ(read.error().kind(), EngineError::Kind::DataCorrupted);
    }
  };
  // Only the final line feed may go.
  EXPECT_TRUE(parse_text(std::string_view(text).substr(0, text.size() - 1)).has_value());
  // length runs from 0 to size - 2, so every prefix shorter than the one tested above must fail; a
  // 300-byte text gives the 299 prefixes of 0 through 298 bytes.
  for (size_t length = 0; length + 1 < text.size(); ++length) {
    const Result<UntrackedIndexMeta> read = parse_text(std::string_view(text).substr(0, length));
    ASSERT_FALSE(read.has_value()) << length;
    EXPECT_EQ(read.error().kind(), EngineError::Kind::DataCorrupted);
  }
  // Each offset is overwritten in turn with a NUL, a quote, a digit and an opening brace, which
  // gives four parses per byte of the text.
  for (size_t at = 0; at < text.size(); ++at) {
    for (const char pattern : {'\0', '"', '9', '{'}) {
      std::string damaged = text;
      damaged[at] = pattern;
      check(damaged);
    }
  }
}

}  // namespace
}  // namespace quorlin
