// The writer of "meta.json".
//
// Layout (two spaces of indent per level, one member or element per line, a
// final line feed):
//   {
//     "index_settings": {
//       "sort_by_field": {"field": ..., "order": "Asc"|"Desc"},  only when set
//       "docstore_compression": "none"|"lz4",
//       "docstore_compress_dedicated_thread": false,             only when false
//       "docstore_blocksize": 16384
//     },
//     "segments": [ {"segment_id": <36-char hyphenated id>, "max_doc": N,
//                    "deletes": null | {"num_deleted_docs": N, "opstamp": N}}, ... ],
//     "schema": [ ...the schema's JSON form... ],
//     "opstamp": N,
//     "payload": "..."                                            only when present
//   }
// Reader: meta_json_reader.h.
//
// Durability: "meta.json" is only ever replaced whole, by the directory's
// atomic write, so a reader sees the old or the new file, and a failed write
// leaves the old one unless its error says otherwise.
//
// serialize_index_meta is pure. write_meta_json is called by one thread at a
// time (index creation, then the segment updater).
#pragma once

#include <string>

#include "quorlin/common/error.h"
#include "quorlin/directory/directory.h"
#include "quorlin/index/index_meta.h"

namespace quorlin {

// The whole file text, final line feed included.
std::string serialize_index_meta(const IndexMeta& meta);

// Serializes `meta`, syncs the folder, then atomically replaces "meta.json"
// (a managed directory lists the file on the way). Errors: the failing
// step's; "meta.json" is then as it was, but for an error that says
// replaced() (the folder's sync after the replacement failed): it then
// holds `meta`.
[[nodiscard]] AtomicWriteResult write_meta_json(const IndexMeta& meta, const Directory& directory);

// The "meta.json" of a new, empty index: the given settings and schema, no
// segments, opstamp 0, no payload; the folder is synced once more after the
// write. Errors: Io.
[[nodiscard]] Result<void> write_initial_meta(const Schema& schema, const IndexSettings& settings,
                                              const Directory& directory);

}  // namespace quorlin
