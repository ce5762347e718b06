// FstBuilder: writes an FST in one pass from keys given in strictly
// increasing byte order, each with a u64 value.
//
// Byte layout (integers little-endian, positions from the first header byte;
// the node encodings are listed in fst_builder.cpp):
//   0          u64 version (2)
//   8          u64 type (0)
//   16         nodes, each after every node it points to, the root last
//   len - 16   u64 key count
//   len - 8    u64 root address (address = position of a node's last byte;
//              0 = the final node without transitions or output, never written)
//
// A node is written as soon as no later key can change it. Identical nodes
// are shared through a bounded registry of recently written nodes, so memory
// stays constant whatever the number of keys.
// Used by one thread; the sink is borrowed and must outlive the builder.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "quorlin/fst/fst_error.h"
#include "quorlin/fst/fst_sink.h"

namespace quorlin {
namespace detail {

struct BuilderTransition {
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t target = 0;
  friend bool operator==(const BuilderTransition&, const BuilderTransition&) = default;
};

struct BuilderNode {
  bool is_final = false;
  uint64_t final_output = 0;
  std::vector<BuilderTransition> transitions;  // ascending input
  friend bool operator==(const BuilderNode&, const BuilderNode&) = default;
};

class FstRegistry;

}  // namespace detail

class FstBuilder {
 public:
  // Writes the 16-byte header to `sink`. Errors: the sink's (as Io).
  [[nodiscard]] static std::expected<FstBuilder, FstPackageError> create(FstSink& sink);

  FstBuilder(FstBuilder&&) noexcept;
  FstBuilder& operator=(FstBuilder&&) noexcept;
  ~FstBuilder();

  // Adds `key` with `value`. Errors: a key equal to the previous one
  // (DuplicateKey) or smaller (OutOfOrder), which leave the builder as it
  // was; sink failures (Io), after which the builder must not be used.
  // Precondition: finish() has not been called.
  [[nodiscard]] std::expected<void, FstPackageError> insert(std::span<const uint8_t> key, uint64_t value);
  [[nodiscard]] std::expected<void, FstPackageError> insert(std::string_view key, uint64_t value);

  // Writes the remaining nodes and the footer, then flushes the sink.
  // Errors: the sink's (as Io). Precondition: called at most once.
  [[nodiscard]] std::expected<void, FstPackageError> finish();

  // Keys inserted so far.
  uint64_t key_count() const { return key_count_; }
  // Bytes handed to the sink so far, the header included.
  uint64_t bytes_written() const { return count_; }

 private:
  struct UnfinishedNode {
    detail::BuilderNode node;
    bool has_pending = false;
    uint8_t pending_input = 0;
    uint64_t pending_output = 0;
  };

  explicit FstBuilder(FstSink& sink);

  size_t find_common_prefix(std::span<const uint8_t> key, uint64_t& value);
  [[nodiscard]] IoResult<void> compile_from(size_t depth);
  void add_suffix(std::span<const uint8_t> rest, uint64_t value);
  UnfinishedNode& push_unfinished();
  [[nodiscard]] IoResult<uint64_t> compile(const detail::BuilderNode& node);
  void encode(const detail::BuilderNode& node, uint64_t start);
  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes);

  FstSink* sink_;
  uint64_t count_ = 0;
  // Entry i is the node reached by the first i bytes of the last key; entries
  // at and past `depth_` are kept only to reuse their storage.
  std::vector<UnfinishedNode> stack_;
  size_t depth_ = 0;
  std::unique_ptr<detail::FstRegistry> registry_;
  std::vector<uint8_t> last_key_;
  bool has_last_key_ = false;
  uint64_t last_addr_;
  uint64_t key_count_ = 0;
  bool finished_ = false;
  std::vector<uint8_t> scratch_;  // the bytes of the node being written
};

}  // namespace quorlin
