// FstBuilder: writer of the FST byte format (layout in fst_builder.h).
//
// Node encodings, bytes from the lowest position up to the state byte:
//   one transition to the node written just before, output 0:
//       [input if no code] [11cccccc]
//   one transition, not final:
//       [output, o bytes if not 0] [delta, t bytes] [t<<4|o] [input if no code] [10cccccc]
//   any other node:
//       [final output, o bytes] [outputs, o bytes each] [deltas, t bytes each]
//       [inputs] [index, 256 bytes, when more than 32 transitions] [t<<4|o]
//       [count, when nnnnnn = 0] [0Fnnnnnn]
//       (outputs, deltas and inputs are in reverse transition order)
// A transition's target is start-of-node - delta; delta 0 means address 0.
#include "quorlin/fst/fst_builder.h"

#include <algorithm>
#include <cstring>

#include "fst_format.h"
#include "fst_registry.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/mutex.h"
#include "quorlin/common/panic.h"

namespace quorlin {

using detail::BuilderNode;
using detail::BuilderTransition;

namespace {

void pack_uint(std::vector<uint8_t>& out, uint64_t value, uint8_t width) {
  QUORLIN_ASSERT(width == 8 || (value >> (8 * width)) == 0);
  for (uint8_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Registries of finished builders, kept for the next ones: at most a few,
// so that what the process holds stays a few megabytes.
class RegistryPool {
 public:
  static constexpr size_t kMaxKept = 2;

  static std::unique_ptr<detail::FstRegistry> take() {
    {
      auto kept = pool().lock_ignoring_poison();
      if (!kept->empty()) {
        std::unique_ptr<detail::FstRegistry> registry = std::move(kept->back());
        kept->pop_back();
        return registry;
      }
    }
    return std::make_unique<detail::FstRegistry>();
  }

  static void give_back(std::unique_ptr<detail::FstRegistry> registry) {
    registry->reset();
    auto kept = pool().lock_ignoring_poison();
    if (kept->size() < kMaxKept) kept->push_back(std::move(registry));
  }

 private:
  // Never destroyed: a builder may end on a thread that outlives statics.
  static Mutex<std::vector<std::unique_ptr<detail::FstRegistry>>>& pool() {
    static auto* kept = new Mutex<std::vector<std::unique_ptr<detail::FstRegistry>>>();
    return *kept;
  }
};

}  // namespace

FstBuilder::FstBuilder(FstSink& sink)
    : sink_(&sink), registry_(RegistryPool::take()), last_addr_(detail::kNoneAddress) {
  stack_.reserve(64);
  push_unfinished();  // the root
}

FstBuilder::FstBuilder(FstBuilder&&) noexcept = default;
FstBuilder& FstBuilder::operator=(FstBuilder&&) noexcept = default;
FstBuilder::~FstBuilder() {
  if (registry_) RegistryPool::give_back(std::move(registry_));
}

std::expected<FstBuilder, FstPackageError> FstBuilder::create(FstSink& sink) {
  FstBuilder builder(sink);
  uint8_t header[detail::kHeaderLen];
  store_u64_le(header, detail::kFstVersion);
  store_u64_le(header + 8, detail::kFstType);
  if (auto written = builder.write(header); !written) return std::unexpected(std::move(written).error());
  return builder;
}

std::expected<void, FstPackageError> FstBuilder::insert(std::string_view key, uint64_t value) {
  return insert(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), value);
}

std::expected<void, FstPackageError> FstBuilder::insert(std::span<const uint8_t> key, uint64_t value) {
  QUORLIN_ASSERT(!finished_);
  if (has_last_key_) {
    const auto order = std::lexicographical_compare_three_way(key.begin(), key.end(), last_key_.begin(),
                                                              last_key_.end());
    if (order == std::strong_ordering::equal) {
      return std::unexpected(FstError::duplicate_key({key.begin(), key.end()}));
    }
    if (order == std::strong_ordering::less) {
      return std::unexpected(FstError::out_of_order(last_key_, {key.begin(), key.end()}));
    }
  }
  last_key_.assign(key.begin(), key.end());
  has_last_key_ = true;

  if (key.empty()) {
    stack_[0].node.is_final = true;
    stack_[0].node.final_output = value;
    key_count_ = 1;
    return {};
  }
  const size_t prefix = find_common_prefix(key, value);
  if (prefix == key.size()) {
    QUORLIN_ASSERT(value == 0);
    return {};
  }
  ++key_count_;
  if (auto compiled = compile_from(prefix); !compiled) return std::unexpected(std::move(compiled).error());
  add_suffix(key.subspan(prefix), value);
  return {};
}

// Walks the pending transitions that the key shares with the previous key.
// Each keeps the smaller of its output and the remaining value; the excess is
// pushed down onto everything that leaves the next node, so every earlier key
// keeps its sum.
size_t FstBuilder::find_common_prefix(std::span<const uint8_t> key, uint64_t& value) {
  size_t i = 0;
  while (i < key.size() && i < depth_) {
    UnfinishedNode& entry = stack_[i];
    if (!entry.has_pending || entry.pending_input != key[i]) break;
    const uint64_t pending = entry.pending_output;
    const uint64_t common = std::min(pending, value);
    entry.pending_output = common;
    value -= common;
    if (pending > common) {
      const uint64_t excess = pending - common;
      UnfinishedNode& next = stack_[i + 1];
      if (next.node.is_final) next.node.final_output += excess;
      for (BuilderTransition& t : next.node.transitions) t.output += excess;
      if (next.has_pending) next.pending_output += excess;
    }
    ++i;
  }
  return i;
}

// Freezes every entry deeper than `depth` and attaches the result to the
// pending transition of entry `depth`.
IoResult<void> FstBuilder::compile_from(size_t depth) {
  uint64_t addr = detail::kNoneAddress;
  while (depth_ > depth + 1) {
    UnfinishedNode& entry = stack_[--depth_];
    if (addr == detail::kNoneAddress) {
      QUORLIN_ASSERT(!entry.has_pending);
    } else if (entry.has_pending) {
      entry.node.transitions.push_back({entry.pending_input, entry.pending_output, addr});
      entry.has_pending = false;
    }
    addr = QUORLIN_TRY(compile(entry.node));
    QUORLIN_ASSERT(addr != detail::kNoneAddress);
  }
  UnfinishedNode& top = stack_[depth_ - 1];
  if (top.has_pending) {
    top.node.transitions.push_back({top.pending_input, top.pending_output, addr});
    top.has_pending = false;
  }
  return {};
}

void FstBuilder::add_suffix(std::span<const uint8_t> rest, uint64_t value) {
  UnfinishedNode& top = stack_[depth_ - 1];
  QUORLIN_ASSERT(!top.has_pending);
  top.has_pending = true;
  top.pending_input = rest[0];
  top.pending_output = value;
  for (size_t i = 1; i < rest.size(); ++i) {
    UnfinishedNode& node = push_unfinished();
    node.has_pending = true;
    node.pending_input = rest[i];
  }
  push_unfinished().node.is_final = true;
}

FstBuilder::UnfinishedNode& FstBuilder::push_unfinished() {
  if (depth_ == stack_.size()) stack_.emplace_back();
  UnfinishedNode& entry = stack_[depth_++];
  entry.node.is_final = false;
  entry.node.final_output = 0;
  entry.node.transitions.clear();
  entry.has_pending = false;
  entry.pending_input = 0;
  entry.pending_output = 0;
  return entry;
}

IoResult<uint64_t> FstBuilder::compile(const BuilderNode& node) {
  if (node.is_final && node.transitions.empty() && node.final_output == 0) return detail::kEmptyAddress;
  QUORLIN_ASSERT(node.transitions.size() <= 256);
  const detail::FstRegistry::Entry entry = registry_->entry(node);
  if (entry.found) return entry.address;
  encode(node, count_);
  QUORLIN_TRY(write(scratch_));
  last_addr_ = count_ - 1;
  registry_->set_address(entry.cell, last_addr_);
  return last_addr_;
}

void FstBuilder::encode(const BuilderNode& node, uint64_t start) {
  std::vector<uint8_t>& out = scratch_;
  out.clear();
  const auto delta_of = [start](uint64_t target) {
    if (target == detail::kEmptyAddress) return uint64_t{0};
    QUORLIN_ASSERT(target < start);
    return start - target;
  };
  const size_t n = node.transitions.size();

  if (!node.is_final && n == 1) {
    const BuilderTransition& t = node.transitions[0];
    const uint8_t code = detail::kCodeOfInput[t.input];
    if (t.output == 0 && t.target == last_addr_) {
      if (code == 0) out.push_back(t.input);
      out.push_back(detail::kStateOneTransNext | code);
      return;
    }
    const uint8_t o = t.output == 0 ? 0 : detail::pack_size(t.output);
    const uint64_t delta = delta_of(t.target);
    const uint8_t w = detail::pack_size(delta);
    if (o > 0) pack_uint(out, t.output, o);
    pack_uint(out, delta, w);
    out.push_back(static_cast<uint8_t>(w << 4 | o));
    if (code == 0) out.push_back(t.input);
    out.push_back(detail::kStateOneTrans | code);
    return;
  }

  bool any_output = node.final_output != 0;
  uint8_t o = detail::pack_size(node.final_output);
  uint8_t w = 0;
  for (const BuilderTransition& t : node.transitions) {
    any_output |= t.output != 0;
    o = std::max(o, detail::pack_size(t.output));
    w = std::max(w, detail::pack_size(delta_of(t.target)));
  }
  if (!any_output) o = 0;

  if (node.is_final && o > 0) pack_uint(out, node.final_output, o);
  if (o > 0) {
    for (size_t i = n; i-- > 0;) pack_uint(out, node.transitions[i].output, o);
  }
  for (size_t i = n; i-- > 0;) pack_uint(out, delta_of(node.transitions[i].target), w);
  for (size_t i = n; i-- > 0;) out.push_back(node.transitions[i].input);
  if (n > detail::kIndexThreshold) {
    const size_t at = out.size();
    out.resize(at + 256, 255);
    for (size_t i = 0; i < n; ++i) out[at + node.transitions[i].input] = static_cast<uint8_t>(i);
  }
  out.push_back(static_cast<uint8_t>(w << 4 | o));
  const uint8_t in_state = n <= detail::kStateLowMask ? static_cast<uint8_t>(n) : 0;
  if (in_state == 0) out.push_back(n == 256 ? 1 : static_cast<uint8_t>(n));
  out.push_back((node.is_final ? detail::kStateFinalBit : 0) | in_state);
}

IoResult<void> FstBuilder::write(std::span<const uint8_t> bytes) {
  QUORLIN_TRY(sink_->write(bytes));
  count_ += bytes.size();
  return {};
}

std::expected<void, FstPackageError> FstBuilder::finish() {
  QUORLIN_ASSERT(!finished_);
  finished_ = true;
  if (auto compiled = compile_from(0); !compiled) return std::unexpected(std::move(compiled).error());
  QUORLIN_ASSERT(depth_ == 1 && !stack_[0].has_pending);
  auto root = compile(stack_[0].node);
  if (!root) return std::unexpected(std::move(root).error());
  uint8_t footer[detail::kFooterLen];
  store_u64_le(footer, key_count_);
  store_u64_le(footer + 8, *root);
  if (auto written = write(footer); !written) return std::unexpected(std::move(written).error());
  if (auto flushed = sink_->flush(); !flushed) return std::unexpected(std::move(flushed).error());
  return {};
}

}  // namespace quorlin
