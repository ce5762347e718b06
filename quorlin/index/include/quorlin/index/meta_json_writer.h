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
// Pure functions; thread-safe.
#pragma once

#include <string>

#include "quorlin/index/index_meta.h"

namespace quorlin {

// The whole file text, final line feed included.
std::string serialize_index_meta(const IndexMeta& meta);

}  // namespace quorlin
