// Fst: an opened finite-state transducer mapping byte-string keys to u64
// values, read in place from shared bytes (layout in fst_builder.h).
//
// The term dictionary maps term bytes to term ordinals through it; streams
// over its keys are in fst_stream.h. Opening checks the header, the footer
// and the root node; every node reached later is checked as it is decoded,
// so damaged bytes give an `FstError` (kind CorruptNode) and never a read
// outside the data.
// Immutable and cheap to copy (the bytes are shared); safe to use from any
// number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quorlin/common/binary.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/fst/fst_error.h"
#include "quorlin/fst/fst_node.h"

namespace quorlin {

class Fst {
 public:
  // Opens the FST held by `bytes` (exactly its bytes). Errors: fewer than 32
  // bytes, a root address that is not the last node (or 0 in an FST that
  // holds more than the empty key) or a root node that does not decode:
  // BadFormat; a version other than 1 or 2: VersionMismatch {2, version}.
  [[nodiscard]] static FstResult<Fst> open(SharedBytes bytes);

  // The value of `key`, or none when it is not a key. Errors: CorruptNode.
  [[nodiscard]] FstResult<std::optional<uint64_t>> get(std::span<const uint8_t> key) const;
  [[nodiscard]] FstResult<std::optional<uint64_t>> get(std::string_view key) const;
  [[nodiscard]] FstResult<bool> contains_key(std::span<const uint8_t> key) const;
  [[nodiscard]] FstResult<bool> contains_key(std::string_view key) const;

  // The value of the smallest key not below `key`; none when every key is
  // smaller. Errors: CorruptNode.
  [[nodiscard]] FstResult<std::optional<uint64_t>> find_lower_bound(std::span<const uint8_t> key) const;

  // The number of keys, as written in the footer (not verified).
  uint64_t key_count() const { return key_count_; }
  // The header's version (1 or 2) and type (kept, never compared).
  uint64_t version() const { return version_; }
  uint64_t fst_type() const { return type_; }
  uint64_t root_address() const { return root_.address(); }
  // All the bytes of the FST.
  const SharedBytes& bytes() const { return bytes_; }

  const FstNode& root() const { return root_; }
  // The node whose state byte is at `address` (0: the empty final node).
  // Errors: CorruptNode when the node does not lie inside the node area.
  [[nodiscard]] FstResult<FstNode> node(uint64_t address) const;

 private:
  explicit Fst(SharedBytes bytes) : bytes_(std::move(bytes)) {}

  SharedBytes bytes_;
  uint64_t version_ = 0;
  uint64_t type_ = 0;
  uint64_t key_count_ = 0;
  FstNode root_;
};

}  // namespace quorlin
