// The reader of "meta.json" (layout: meta_json_writer.h).
//
// Accepted beyond what the writer emits, in every object of the file: keys in
// any order, unknown keys (skipped with their value), absent optional keys
// (defaults: "index_settings" all defaults, docstore settings "lz4", true,
// 16384; "sort_by_field", "deletes" and "payload" none, null likewise), every
// record as an array of its values in declaration order (UntrackedIndexMeta:
// segments, index_settings, schema, opstamp, payload; IndexSettings:
// sort_by_field, docstore_compression, docstore_compress_dedicated_thread,
// docstore_blocksize; InnerSegmentMeta: segment_id, max_doc, deletes;
// DeleteMeta: num_deleted_docs, opstamp; IndexSortByField: field, order), an
// order as {"Asc": null}, and segment ids in any standard UUID text form.
// Refused: a key given twice, integers that are negative, fractional or too
// wide, a compressor or order that is not a JSON string (an order may also be
// the object form), any non-whitespace after the value.
//
// Pure functions, and load_metas, which only reads the directory; all are
// thread-safe (load_metas shares nothing but the inventory, whose own lock
// serializes the registrations).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "quorlin/common/error.h"
#include "quorlin/common/json_error.h"
#include "quorlin/directory/directory.h"
#include "quorlin/index/index_meta.h"

namespace quorlin {

// The relative path of the file in the index folder.
inline constexpr std::string_view kMetaFilepath = "meta.json";

// Parses the file text. Errors: the JSON reader's syntax errors and the
// record messages of json_error.h, naming the records UntrackedIndexMeta,
// IndexSettings, IndexSortByField, InnerSegmentMeta and DeleteMeta (as
// "struct IndexSettings"); a compressor beginning with "zstd" gives
// "unsupported variant `zstd`, please enable Quorlin's `zstd-compression`
// feature", a bad segment id "UUID parsing failed: ...".
[[nodiscard]] JsonResult<UntrackedIndexMeta> deserialize_index_meta(std::string_view text);

// Parses the file's bytes. Errors, each DataCorrupted in file "meta.json":
// "Meta file does not contain valid utf8 file." for bytes that are not
// UTF-8; "Meta file cannot be deserialized. " + the reader error's debug form
// + ". Content: " + the file text in the quoted form, for any parse failure.
[[nodiscard]] Result<UntrackedIndexMeta> parse_meta_json(std::span<const uint8_t> bytes);

// Reads "meta.json" with the directory's atomic read, parses it, then
// registers every segment record in `inventory` in file order (each with a
// cleared temp-store flag; a failed read registers nothing). Each call makes
// new records, even for segments already registered. Errors: the directory's
// OpenReadError (a missing file, for one); the DataCorrupted errors of
// parse_meta_json.
[[nodiscard]] Result<IndexMeta> load_metas(const Directory& directory, const SegmentMetaInventory& inventory);

}  // namespace quorlin
