/*
 * Builds IndexMeta values: an empty one around a schema, and a tracked one from a parsed
 * UntrackedIndexMeta by registering each of its segment records.
 */
#include "quorlin/index/index_meta.h"

namespace quorlin {

IndexMeta IndexMeta::with_schema(Schema schema) {
  IndexMeta meta;
  meta.schema = std::move(schema);
  return meta;
}

// Consumes the untracked meta and registers its segments in file order.
IndexMeta UntrackedIndexMeta::track(const SegmentMetaInventory& inventory) && {
  IndexMeta meta;
  meta.index_settings = std::move(index_settings);
  meta.segments.reserve(segments.size());
  for (InnerSegmentMeta& inner : segments) meta.segments.push_back(SegmentMeta::track(inventory, std::move(inner)));
  meta.schema = std::move(schema);
  meta.opstamp = opstamp;
  meta.payload = std::move(payload);
  return meta;
}

}  // namespace quorlin
