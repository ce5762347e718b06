// SSTableIndex: finds the blocks of an opened sorted-string table by key and
// by key ordinal.
//
// Three forms: a version-3 index (an FST from each block's index key to its
// ordinal, and the block address store, both used in place); a version-3
// table of fewer than two blocks (one address covering the whole data
// section); a version-2 index (a nested table of index keys and block
// addresses, decoded once at open).
// Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/fst/fst.h"
#include "quorlin/sstable/block_addr.h"
#include "quorlin/sstable/block_addr_store.h"

namespace quorlin {

struct SSTableBlockMeta {
  std::vector<uint8_t> last_key;  // the block's index key
  BlockAddr addr;
  friend bool operator==(const SSTableBlockMeta&, const SSTableBlockMeta&) = default;
};

class SSTableIndex {
 public:
  // The index of a table of fewer than two blocks: one block spanning the
  // data section [0, data_len).
  static SSTableIndex single_block(uint64_t data_len);
  // Loads a version-3 index body (the index bytes without the trailing u64
  // FST length) whose FST is `fst_len` > 0 bytes long. Errors: InvalidData
  // "SSTable corruption" for an FST that does not open, an FST length past
  // the body, no room for the metas length or the metas, damaged metas.
  [[nodiscard]] static IoResult<SSTableIndex> load_v3(const SharedBytes& body, uint64_t fst_len);
  // Decodes a version-2 index. Errors: InvalidData "SSTable corruption" for
  // any block that does not read or decode.
  [[nodiscard]] static IoResult<SSTableIndex> load_v2(SharedBytes index);

  // The first block whose index key is >= key; none when key is above every
  // index key. Errors: a damaged FST node ("SSTable corruption").
  [[nodiscard]] IoResult<std::optional<uint64_t>> locate(std::span<const uint8_t> key) const;
  // The address of that block.
  [[nodiscard]] IoResult<std::optional<BlockAddr>> get_block_with_key(std::span<const uint8_t> key) const;
  // The block holding key ordinal k. Errors: a damaged address store.
  [[nodiscard]] IoResult<uint64_t> locate_with_ord(uint64_t k) const;
  // The address of block b; none past the last block.
  std::optional<BlockAddr> get_block(uint64_t b) const;

 private:
  struct Single {
    BlockAddr addr;
  };
  struct V3 {
    Fst fst;
    BlockAddrStore store;
  };
  struct V2 {
    std::vector<SSTableBlockMeta> blocks;
  };
  explicit SSTableIndex(std::variant<Single, V3, V2> form) : form_(std::move(form)) {}
  size_t v2_lower_bound(const V2& v2, std::span<const uint8_t> key) const;

  std::variant<Single, V3, V2> form_;
};

}  // namespace quorlin
