// Recorders: the in-memory postings of one term while a segment is built.
//
// A recorder is a small fixed-size value stored behind its term in the
// segment's term table (postings_writer.h); it appends the term's postings as
// VInts to a BlockList in the postings arena and replays them into a
// FieldSerializer when the segment is finished. Three kinds, by what the
// field records:
//
//   recorder                        | value (packed, little-endian)        | stream of VInts
//   BasicRecorder (16 bytes)        | list, last_doc                       | delta(d1), delta(d2), ...
//   WithFreqsRecorder (24 bytes)    | list, last_doc, last_tf, docs_seen   | delta(d1), tf(d1), delta(d2), ..., delta(dn)
//   WithFreqsAndPositionsRecorder   | list, last_doc, docs_seen            | delta(d1), p+1 ..., 0, delta(d2), p+1 ...,
//     (20 bytes)                    |                                      |   ..., delta(dn), p+1 ...
//
// Deltas are against the term's previous document (the first against 0, so
// it is the doc id itself). The last document's frequency stays in last_tf
// and the last document's positions carry no end byte. Positions are stored
// plus one so that 0 can end a document (2^32 - 1 is kept as 2^32 - 2).
//
// Recorders are plain values copied in and out of the arena; they and their
// arena belong to one segment writer on one thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/common/vint.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/stacker/block_list.h"
#include "quorlin/stacker/memory_arena.h"

namespace quorlin {

// Renumbering of a sorted segment: entry o is the new id of old document o.
// Absent when the segment keeps its order of addition.
using OldToNewDocIds = std::optional<std::span<const DocId>>;

// Scratch of a replay, reused across the terms of one field.
struct RecorderReplayBuffers {
  struct MappedDoc {
    DocId doc;
    uint32_t term_freq;
    uint32_t positions_start;  // into `positions`
  };
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> positions;
  std::vector<MappedDoc> docs;
};

// Where a replay sends its documents: FieldSerializer, or a test double.
template <class S>
concept DocSink = requires(S& sink, DocId doc, uint32_t term_freq, std::span<const uint32_t> deltas) {
  sink.write_doc(doc, term_freq, deltas);
};

namespace detail {

// The bytes of serialize_vint_u32. Encoded straight into the block when it
// has room for the longest form: most positions take two bytes, and encoding
// into a buffer and copying it cost a call each.
inline void append_vint(BlockList& list, MemoryArena& arena, uint32_t value) {
  if (list.remaining >= kMaxVIntU32Len) {
    uint8_t* const out = arena.data(list.tail);
    uint16_t len = 0;
    for (; value >= 0x80; value >>= 7) out[len++] = static_cast<uint8_t>(value & 0x7F);
    out[len++] = static_cast<uint8_t>(value | 0x80);
    list.tail += len;
    list.remaining = static_cast<uint16_t>(list.remaining - len);
    return;
  }
  for (; value >= 0x80; value >>= 7) list.append_byte(arena, static_cast<uint8_t>(value & 0x7F));
  list.append_byte(arena, static_cast<uint8_t>(value | 0x80));
}

// Positions are stored plus one, 0 ending a document. The largest position
// would wrap to that end mark and desynchronise the stream, so it is kept as
// the one below it.
constexpr uint32_t stored_position(uint32_t position) {
  return position == UINT32_MAX ? position : position + 1;
}

// Field-by-field copies of a recorder to and from its packed bytes in the
// term table. A recorder copied in one piece and updated through its
// fields stays on the stack, and copying it back in one piece waits for
// those narrow stores to reach the cache (store forwarding fails); copied
// field by field it stays in registers.
template <class T>
inline T load_field(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
template <class T>
inline void store_field(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}
inline BlockList load_list(const uint8_t* at) {
  BlockList list;
  list.head = load_field<ArenaAddr>(at + offsetof(BlockList, head));
  list.tail = load_field<ArenaAddr>(at + offsetof(BlockList, tail));
  list.remaining = load_field<uint16_t>(at + offsetof(BlockList, remaining));
  list.block_num = load_field<uint16_t>(at + offsetof(BlockList, block_num));
  return list;
}
inline void store_list(uint8_t* at, const BlockList& list) {
  store_field(at + offsetof(BlockList, head), list.head);
  store_field(at + offsetof(BlockList, tail), list.tail);
  store_field(at + offsetof(BlockList, remaining), list.remaining);
  store_field(at + offsetof(BlockList, block_num), list.block_num);
}

// The new id of `doc`. An id outside the mapping is a broken invariant.
inline DocId remap(std::span<const DocId> old_to_new, DocId doc) {
  QUORLIN_ASSERT(doc < old_to_new.size());
  return old_to_new[doc];
}

// Writes the collected documents in increasing new doc id order (new ids
// are distinct), each with its own positions when the term has them.
template <bool kWithPositions, DocSink Sink>
void write_mapped_docs(RecorderReplayBuffers& buffers, Sink& sink) {
  auto& docs = buffers.docs;
  std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.doc < b.doc; });
  const std::span<const uint32_t> positions = buffers.positions;
  for (const auto& entry : docs) {
    if constexpr (kWithPositions) {
      sink.write_doc(entry.doc, entry.term_freq, positions.subspan(entry.positions_start, entry.term_freq));
    } else {
      sink.write_doc(entry.doc, entry.term_freq, {});
    }
  }
}

}  // namespace detail

struct BasicRecorder {
  static constexpr bool kRecordsFreqs = false;

  BlockList list;
  DocId last_doc = 0;

  // The recorder stored at `at` (sizeof bytes, any alignment), and back.
  static BasicRecorder load(const uint8_t* at) {
    BasicRecorder recorder;
    recorder.list = detail::load_list(at);
    recorder.last_doc = detail::load_field<DocId>(at + offsetof(BasicRecorder, last_doc));
    return recorder;
  }
  void store(uint8_t* at) const {
    detail::store_list(at, list);
    detail::store_field(at + offsetof(BasicRecorder, last_doc), last_doc);
  }

  static BasicRecorder new_term(DocId doc, uint32_t /*position*/, MemoryArena& arena) {
    BasicRecorder recorder;
    detail::append_vint(recorder.list, arena, doc);
    recorder.last_doc = doc;
    return recorder;
  }
  // Another occurrence; repeated occurrences in one document add nothing.
  void record(DocId doc, uint32_t /*position*/, MemoryArena& arena) {
    if (doc == last_doc) return;
    detail::append_vint(list, arena, doc - last_doc);
    last_doc = doc;
  }

  // What the serializer is told of the term: no count, no frequencies.
  uint32_t term_doc_freq() const { return 0; }

  // Calls sink.write_doc(doc, 0, {}) for each document, by increasing
  // (new) doc id. `arena` is the postings arena the list was written to.
  template <DocSink Sink>
  void replay(const MemoryArena& arena, OldToNewDocIds old_to_new, RecorderReplayBuffers& buffers,
              Sink& sink) const {
    buffers.bytes.clear();
    list.read_expull(arena, buffers.bytes);
    std::span<const uint8_t> data = buffers.bytes;
    DocId doc = 0;
    if (!old_to_new) {
      while (!data.empty()) {
        doc += read_vint_u32(data);
        sink.write_doc(doc, 0, {});
      }
      return;
    }
    buffers.docs.clear();
    buffers.positions.clear();
    while (!data.empty()) {
      doc += read_vint_u32(data);
      buffers.docs.push_back({detail::remap(*old_to_new, doc), 0, 0});
    }
    detail::write_mapped_docs<false>(buffers, sink);
  }
};

struct WithFreqsRecorder {
  static constexpr bool kRecordsFreqs = true;

  BlockList list;
  DocId last_doc = 0;
  uint32_t last_tf = 0;    // occurrences in last_doc so far
  uint32_t docs_seen = 0;  // documents seen

  static WithFreqsRecorder load(const uint8_t* at) {
    WithFreqsRecorder recorder;
    recorder.list = detail::load_list(at);
    recorder.last_doc = detail::load_field<DocId>(at + offsetof(WithFreqsRecorder, last_doc));
    recorder.last_tf = detail::load_field<uint32_t>(at + offsetof(WithFreqsRecorder, last_tf));
    recorder.docs_seen = detail::load_field<uint32_t>(at + offsetof(WithFreqsRecorder, docs_seen));
    return recorder;
  }
  void store(uint8_t* at) const {
    detail::store_list(at, list);
    detail::store_field(at + offsetof(WithFreqsRecorder, last_doc), last_doc);
    detail::store_field(at + offsetof(WithFreqsRecorder, last_tf), last_tf);
    detail::store_field(at + offsetof(WithFreqsRecorder, docs_seen), docs_seen);
  }

  static WithFreqsRecorder new_term(DocId doc, uint32_t /*position*/, MemoryArena& arena) {
    WithFreqsRecorder recorder;
    detail::append_vint(recorder.list, arena, doc);
    recorder.last_doc = doc;
    recorder.last_tf = 1;
    recorder.docs_seen = 1;
    return recorder;
  }
  // Frequencies are written only when the document changes, so repeated
  // occurrences in one document cost no bytes.
  void record(DocId doc, uint32_t /*position*/, MemoryArena& arena) {
    if (doc == last_doc) {
      ++last_tf;
      return;
    }
    detail::append_vint(list, arena, last_tf);
    detail::append_vint(list, arena, doc - last_doc);
    ++docs_seen;
    last_doc = doc;
    last_tf = 1;
  }

  uint32_t term_doc_freq() const { return docs_seen; }

  // Calls sink.write_doc(doc, term frequency, {}) for each document.
  template <DocSink Sink>
  void replay(const MemoryArena& arena, OldToNewDocIds old_to_new, RecorderReplayBuffers& buffers,
              Sink& sink) const {
    buffers.bytes.clear();
    list.read_expull(arena, buffers.bytes);
    std::span<const uint8_t> data = buffers.bytes;
    buffers.docs.clear();
    buffers.positions.clear();
    DocId doc = 0;
    while (!data.empty()) {
      doc += read_vint_u32(data);
      const uint32_t term_freq = data.empty() ? last_tf : read_vint_u32(data);
      if (!old_to_new) {
        sink.write_doc(doc, term_freq, {});
      } else {
        buffers.docs.push_back({detail::remap(*old_to_new, doc), term_freq, 0});
      }
    }
    if (old_to_new) detail::write_mapped_docs<false>(buffers, sink);
  }
};

struct WithFreqsAndPositionsRecorder {
  static constexpr bool kRecordsFreqs = true;

  BlockList list;
  DocId last_doc = 0;
  uint32_t docs_seen = 0;

  static WithFreqsAndPositionsRecorder load(const uint8_t* at) {
    WithFreqsAndPositionsRecorder recorder;
    recorder.list = detail::load_list(at);
    recorder.last_doc = detail::load_field<DocId>(at + offsetof(WithFreqsAndPositionsRecorder, last_doc));
    recorder.docs_seen = detail::load_field<uint32_t>(at + offsetof(WithFreqsAndPositionsRecorder, docs_seen));
    return recorder;
  }
  void store(uint8_t* at) const {
    detail::store_list(at, list);
    detail::store_field(at + offsetof(WithFreqsAndPositionsRecorder, last_doc), last_doc);
    detail::store_field(at + offsetof(WithFreqsAndPositionsRecorder, docs_seen), docs_seen);
  }

  static WithFreqsAndPositionsRecorder new_term(DocId doc, uint32_t position, MemoryArena& arena) {
    WithFreqsAndPositionsRecorder recorder;
    detail::append_vint(recorder.list, arena, doc);
    detail::append_vint(recorder.list, arena, detail::stored_position(position));
    recorder.last_doc = doc;
    recorder.docs_seen = 1;
    return recorder;
  }
  // Positions are kept in the order they were recorded.
  void record(DocId doc, uint32_t position, MemoryArena& arena) {
    if (doc != last_doc) {
      list.append_byte(arena, 0x80);  // VInt 0 ends the previous document
      detail::append_vint(list, arena, doc - last_doc);
      ++docs_seen;
      last_doc = doc;
    }
    detail::append_vint(list, arena, detail::stored_position(position));
  }

  uint32_t term_doc_freq() const { return docs_seen; }

  // Calls sink.write_doc(doc, number of positions, position deltas) for each
  // document: the first delta is the first position, the next ones the
  // differences of successive positions (modulo 2^32).
  template <DocSink Sink>
  void replay(const MemoryArena& arena, OldToNewDocIds old_to_new, RecorderReplayBuffers& buffers,
              Sink& sink) const {
    buffers.bytes.clear();
    list.read_expull(arena, buffers.bytes);
    std::span<const uint8_t> data = buffers.bytes;
    buffers.docs.clear();
    buffers.positions.clear();
    DocId doc = 0;
    while (!data.empty()) {
      doc += read_vint_u32(data);
      const size_t start = old_to_new ? buffers.positions.size() : 0;
      if (!old_to_new) buffers.positions.clear();
      uint32_t previous = 1;
      while (!data.empty()) {
        const uint32_t value = read_vint_u32(data);
        if (value == 0) break;
        buffers.positions.push_back(value - previous);
        previous = value;
      }
      const auto term_freq = static_cast<uint32_t>(buffers.positions.size() - start);
      if (!old_to_new) {
        sink.write_doc(doc, term_freq, buffers.positions);
      } else {
        buffers.docs.push_back({detail::remap(*old_to_new, doc), term_freq, static_cast<uint32_t>(start)});
      }
    }
    if (old_to_new) detail::write_mapped_docs<true>(buffers, sink);
  }
};

// The term table's look-ahead reads the list of any recorder at offset 0.
static_assert(offsetof(BasicRecorder, list) == 0 && offsetof(WithFreqsRecorder, list) == 0 &&
              offsetof(WithFreqsAndPositionsRecorder, list) == 0);
static_assert(sizeof(BasicRecorder) == 16 && std::is_trivially_copyable_v<BasicRecorder>);
static_assert(sizeof(WithFreqsRecorder) == 24 && std::is_trivially_copyable_v<WithFreqsRecorder>);
static_assert(sizeof(WithFreqsAndPositionsRecorder) == 20 &&
              std::is_trivially_copyable_v<WithFreqsAndPositionsRecorder>);

}  // namespace quorlin
