// IndexMeta: what "meta.json" says an index is: its settings, its committed
// segments, its schema, the opstamp of the last commit and an optional commit
// payload. UntrackedIndexMeta is the same content as parsed, before its
// segment records are registered in an inventory.
//
// Values: built by loading "meta.json" (meta_json_reader.h) or by the
// committer, written by meta_json_writer.h, dropped after use. Dropping an
// IndexMeta releases its segment handles. Safe to read from several threads;
// not to modify concurrently.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorlin/index/index_settings.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment_meta.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

struct IndexMeta {
  IndexSettings index_settings;
  // The committed segments, in the order the committer listed them.
  std::vector<SegmentMeta> segments;
  Schema schema;  // a shared handle
  Opstamp opstamp = 0;  // of the last commit; 0 for a new index
  std::optional<std::string> payload;  // set by a commit that attached one

  // A new index: default settings, no segments, opstamp 0, no payload.
  static IndexMeta with_schema(Schema schema);
};

struct UntrackedIndexMeta {
  std::vector<InnerSegmentMeta> segments;
  IndexSettings index_settings;
  Schema schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;

  // Registers every segment record in `inventory`, in list order; the handles
  // form the segment list of the result.
  IndexMeta track(const SegmentMetaInventory& inventory) &&;

  friend bool operator==(const UntrackedIndexMeta&, const UntrackedIndexMeta&) = default;
};

}  // namespace quorlin
