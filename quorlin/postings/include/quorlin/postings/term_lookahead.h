// TermLookahead: the last few terms of a text on their way into the term
// table, held back so that the memory their lookups touch is fetched while
// earlier terms are recorded.
//
// A lookup in a large term table misses the cache three times in a row: on
// the slot, on the key record it points to, and on the tail of the term's
// postings list. The window issues those three loads as prefetches at
// increasing distances behind the newest term, each one after the load it
// depends on has had time to arrive, and hands a term to the caller only
// when it is kWindow terms old. Terms come out in the order they went in,
// each with its table hash; prefetches are hints and change nothing, so a
// stale or wrong guess only costs the miss it meant to save.
//
// Used by SpecializedPostingsWriter::index_text; belongs to that writer
// (one thread). The key buffers keep their capacity across texts.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "quorlin/postings/indexing_context.h"
#include "quorlin/stacker/block_list.h"
#include "quorlin/stacker/memory_arena.h"
#include "quorlin/stacker/shared_arena_hashmap.h"

namespace quorlin::detail {

class TermLookahead {
 public:
  // Terms held back before they are recorded, and the ages at which the key
  // record and the postings tail are prefetched (the slot is at age 0).
  // On 74.5 MB of English text (2^19 slots and more) windows of 16 to 64
  // terms did alike; without the window, indexing the text took a third
  // longer.
  static constexpr size_t kWindow = 16;
  static constexpr size_t kRecordAge = 4;
  static constexpr size_t kTailAge = 8;

  // One held term: the whole key (prefix, then token text, cut to the
  // table's longest key), its hash and its position.
  struct Pending {
    // The key's bytes; the prefix stays in place from one term to the next.
    std::span<const uint8_t> key() const { return {bytes.get(), size}; }

    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    uint32_t capacity = 0;
    uint32_t hash = 0;
    uint32_t position = 0;
    ArenaAddr record = kNullAddr;  // the likely key record, once guessed
  };

  // Starts a text whose terms all begin with `prefix`. Any terms of the
  // previous text must have been drained.
  void start(std::span<const uint8_t> prefix) {
    if (prefix.size() > SharedArenaHashMap::kMaxKeyLen) prefix = prefix.first(SharedArenaHashMap::kMaxKeyLen);
    prefix_len_ = prefix.size();
    for (Pending& pending : window_) {
      reserve(pending, prefix_len_ + kShortText);
      if (!prefix.empty()) std::memcpy(pending.bytes.get(), prefix.data(), prefix.size());
    }
    pushed_ = 0;
  }

  // Adds the term prefix + `text` at `position`; first hands the term that
  // leaves the window, if any, to ready(const Pending&).
  template <class F>
  void push(std::string_view text, uint32_t position, const IndexingContext& ctx, F&& ready) {
    step(pushed_, ctx, ready);
    Pending& pending = window_[pushed_ % kWindow];
    const size_t len = std::min(text.size(), SharedArenaHashMap::kMaxKeyLen - prefix_len_);
    if (len > kShortText) reserve(pending, prefix_len_ + len);
    copy_text(pending.bytes.get() + prefix_len_, reinterpret_cast<const uint8_t*>(text.data()), len);
    pending.size = static_cast<uint32_t>(prefix_len_ + len);
    pending.hash = SharedArenaHashMap::hash_of(pending.key());
    pending.position = position;
    pending.record = kNullAddr;
    ctx.term_index.prefetch_slot(pending.hash);
    ++pushed_;
  }

  // Hands every held term to `ready`, oldest first.
  template <class F>
  void drain(const IndexingContext& ctx, F&& ready) {
    for (size_t n = pushed_; n < pushed_ + kWindow; ++n) step(n, ctx, ready);
    pushed_ = 0;
  }

 private:
  // The pipeline moves one term: the term of age kWindow leaves, the terms
  // of ages kTailAge and kRecordAge get their next prefetch. Terms not yet
  // pushed (while draining) are skipped.
  template <class F>
  void step(size_t n, const IndexingContext& ctx, F& ready) {
    if (n >= kWindow) ready(static_cast<const Pending&>(window_[(n - kWindow) % kWindow]));
    if (n >= kTailAge && n - kTailAge < pushed_) prefetch_tail(window_[(n - kTailAge) % kWindow], ctx);
    if (n >= kRecordAge && n - kRecordAge < pushed_) prefetch_record(window_[(n - kRecordAge) % kWindow], ctx);
  }

  // Texts up to this long fit every key buffer once a text has started.
  static constexpr size_t kShortText = 64;

  // Room for `size` key bytes, the bytes so far kept.
  static void reserve(Pending& pending, size_t size) {
    if (size <= pending.capacity) return;
    const size_t capacity = std::max(size, size_t{2} * pending.capacity);
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (pending.capacity != 0) std::memcpy(bytes.get(), pending.bytes.get(), pending.capacity);
    pending.bytes = std::move(bytes);
    pending.capacity = static_cast<uint32_t>(capacity);
  }

  // memcpy inline: tokens are mostly a few bytes long, and the call cost
  // more than the copy. Overlapping moves cover the ends.
  static void copy_text(uint8_t* out, const uint8_t* from, size_t n) {
    if (n >= 16) {
      if (n > 32) {
        std::memcpy(out, from, n);
        return;
      }
      std::memcpy(out, from, 16);
      std::memcpy(out + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(out, from, 8);
      std::memcpy(out + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(out, from, 4);
      std::memcpy(out + n - 4, from + n - 4, 4);
    } else if (n != 0) {
      out[0] = from[0];
      out[n / 2] = from[n / 2];
      out[n - 1] = from[n - 1];
    }
  }

  static void prefetch_record(Pending& pending, const IndexingContext& ctx) {
    pending.record = ctx.term_index.likely_record(pending.hash);
    if (pending.record == kNullAddr) return;
    const uint8_t* record = ctx.term_index.arena().data(pending.record);
    __builtin_prefetch(record);
    // The list at the start of the value may lie on the next line.
    __builtin_prefetch(record + 2 + pending.size + sizeof(BlockList) - 1);
  }

  // Every recorder starts with its BlockList, so the tail is found without
  // knowing which recorder the record holds.
  static void prefetch_tail(const Pending& pending, const IndexingContext& ctx) {
    if (pending.record == kNullAddr) return;
    const MemoryArena& keys = ctx.term_index.arena();
    const uint16_t len = keys.read<uint16_t>(pending.record);
    const BlockList list = keys.read<BlockList>(pending.record + 2 + len);
    if (list.tail != kNullAddr) __builtin_prefetch(ctx.arena.data(list.tail), 1);
  }

  std::array<Pending, kWindow> window_;
  size_t prefix_len_ = 0;
  size_t pushed_ = 0;
};

}  // namespace quorlin::detail
