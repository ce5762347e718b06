// DocSet: a cursor over strictly increasing document ids of one segment, the
// interface every query walks. A new cursor already stands on its first
// document; TERMINATED marks the end, so no flag is tested per step.
//
// Implementations: SegmentPostings here; scorers, intersections, unions and
// bit-set doc sets above. Callers that know the concrete type call it
// directly (final overrides, inline advance and doc); the virtual slots serve
// the type-erased compositions.
// A cursor belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorlin {

using DocId = uint32_t;

// The doc id of an exhausted cursor and of the empty slots of a partly filled
// block; every real doc id is below it.
inline constexpr DocId TERMINATED = 2147483647;

// Doc ids handed out by fill_buffer at most at once.
inline constexpr size_t kDocSetBufferLen = 64;

// Whether `doc` is alive in an alive bitset given as its words' little-endian
// bytes: bit doc % 8 of byte doc / 8. Documents past the bytes count as
// deleted, so a short (damaged) bitset cannot be read past its end.
inline bool is_alive_in(std::span<const uint8_t> alive_bytes, DocId doc) {
  const size_t byte = doc / 8;
  return byte < alive_bytes.size() && ((alive_bytes[byte] >> (doc % 8)) & 1) != 0;
}

class DocSet {
 public:
  virtual ~DocSet() = default;

  // Moves to the next document and returns it; TERMINATED at the end and on
  // every later call.
  virtual DocId advance() = 0;
  // Moves to the first document at or after `target` (<= TERMINATED) unless
  // the current one already is; returns the current document.
  virtual DocId seek(DocId target);
  // Writes the current document and advances, until the buffer is full (the
  // cursor then stands on the next document) or the end. Returns the count;
  // 0 when already at the end.
  virtual size_t fill_buffer(std::span<DocId, kDocSetBufferLen> buffer);
  // The current document.
  virtual DocId doc() const = 0;
  // An estimate of the number of documents.
  virtual uint32_t size_hint() const = 0;
  // From the current document on, the documents alive in the bitset (see
  // is_alive_in); the cursor ends on TERMINATED.
  virtual uint32_t count(std::span<const uint8_t> alive_bytes);
  // From the current document on, every document; the cursor ends on TERMINATED.
  virtual uint32_t count_including_deleted();
  // Whether the cursor met damaged data and ended early: the documents it
  // gave are then only part of its matches. Walks that return a Result
  // check it at their end.
  virtual bool is_corrupted() const { return false; }

 protected:
  DocSet() = default;
  DocSet(const DocSet&) = default;
  DocSet(DocSet&&) = default;
  DocSet& operator=(const DocSet&) = default;
  DocSet& operator=(DocSet&&) = default;
};

}  // namespace quorlin
