// SkipIndex: the reader of a document store's skip index, which maps a doc
// id to the store block holding it without reading the blocks. Written by
// SkipIndexBuilder; opened by StoreReader.
//
// Byte layout (it starts at the skip-index offset of the store footer and
// runs to the footer):
//
//   field        width                 meaning
//   layer count  VInt                  number of layers L (0: the store has no blocks)
//   layer ends   L VInts               per layer, top first: offset just past the layer,
//                                      counted from the first byte after this header
//   layers       layer ends[L-1] bytes the layers, top first, bottom last
//
// A layer is a run of checkpoint blocks (checkpoint_block.h). The
// bottom layer holds one checkpoint per store block, with byte ranges in the
// store body; every checkpoint of a higher layer covers one checkpoint block
// of the layer below, with its byte range inside that layer. The top layer
// is a single checkpoint block.
//
// The bytes are untrusted: open checks the header, and every decode checks
// its bytes, reporting DataCorrupted rather than reading outside them.
// Immutable after open; thread-safe. Layers are slices of the bytes given to
// open and keep them alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/store/checkpoint.h"
#include "quorlin/store/checkpoint_block.h"

namespace quorlin {

// Walks the checkpoints of one layer in order, decoding one checkpoint block
// at a time. Borrows nothing: holds a share of the layer's bytes.
class LayerCursor {
 public:
  // An exhausted cursor.
  LayerCursor();
  // The checkpoints of `layer` from byte `offset` on. Errors: DataCorrupted
  // when `offset` lies past the layer.
  [[nodiscard]] static Result<LayerCursor> open(SharedBytes layer, uint64_t offset);
  ~LayerCursor();
  LayerCursor(LayerCursor&&) noexcept;
  LayerCursor& operator=(LayerCursor&&) noexcept;

  // The next checkpoint; none at the end of the layer. Errors: DataCorrupted
  // for a malformed checkpoint block (the cursor is then exhausted).
  [[nodiscard]] Result<std::optional<Checkpoint>> next();

 private:
  SharedBytes layer_;
  size_t offset_ = 0;              // start of the next checkpoint block in layer_
  detail::CheckpointBlock block_;  // decoded last
  size_t next_in_block_ = 0;
};

class SkipIndex {
 public:
  // No layers: seek finds nothing.
  SkipIndex() = default;

  // Parses the header and cuts the layers out of `bytes`, the whole skip
  // index. Errors: DataCorrupted when the layer count or a layer end is
  // truncated or over-wide, the layer ends decrease or do not end exactly at
  // the end of `bytes`, or a layer is empty.
  [[nodiscard]] static Result<SkipIndex> open(SharedBytes bytes);

  // Decodes every layer and checks that they agree: the top layer is one
  // checkpoint block filling it; the checkpoints of each layer follow one
  // another and hold at least one doc each; each checkpoint above the bottom
  // has exactly the doc range and layer bytes of the block it points at, and
  // each block of a lower layer has such a checkpoint. Result: the docs and
  // bytes the bottom layer covers (all zero without layers). Errors:
  // DataCorrupted on any disagreement. Costs one decode of the whole index,
  // so it is for opening a store, not for each lookup.
  [[nodiscard]] Result<Checkpoint> check_layers() const;

  // The bottom-layer checkpoint whose doc range contains `doc`; none when no
  // checkpoint does. Errors: DataCorrupted for malformed layers.
  [[nodiscard]] Result<std::optional<Checkpoint>> seek(uint32_t doc) const;

  // Every checkpoint of the bottom layer, in order (none without layers).
  LayerCursor checkpoints() const;

  // The layers in serialized order, top first.
  std::span<const SharedBytes> layers() const { return layers_; }

 private:
  explicit SkipIndex(std::vector<SharedBytes> layers) : layers_(std::move(layers)) {}

  std::vector<SharedBytes> layers_;
};

}  // namespace quorlin
