/*
 * Provides the default seek, buffer filling and counting loops, built only from doc() and
 * advance(). Each one walks forward one doc at a time until TERMINATED, so each leaves the set
 * where the loop stopped.
 */
#include "quorlin/postings/doc_set.h"

namespace quorlin {

DocId DocSet::seek(DocId target) {
  DocId current = doc();
  while (current < target) current = advance();
  return current;
}

size_t DocSet::fill_buffer(std::span<DocId, kDocSetBufferLen> buffer) {
  DocId current = doc();
  if (current == TERMINATED) return 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = current;
    current = advance();
    // Stores the doc first and then counts it. A set holding 3 docs therefore returns 3, and a set
    // that ends exactly at the buffer's end returns the full size.
    if (current == TERMINATED) return i + 1;
  }
  return buffer.size();
}

uint32_t DocSet::count(std::span<const uint8_t> alive_bytes) {
  uint32_t n = 0;
  for (DocId current = doc(); current != TERMINATED; current = advance()) n += is_alive_in(alive_bytes, current);
  return n;
}

uint32_t DocSet::count_including_deleted() {
  uint32_t n = 0;
  for (DocId current = doc(); current != TERMINATED; current = advance()) ++n;
  return n;
}

}  // namespace quorlin
