// Checkpoint: one entry of the document store's skip index. In the bottom
// layer it names one store block: the doc ids it holds and where its stored
// form lies in the store body. In the layers above it names one serialized
// group of checkpoints of the layer below and its position in that layer.
//
// Plain value type; thread-safe to share.
#pragma once

#include <cstdint>
#include <ostream>

namespace quorlin {

struct Checkpoint {
  uint32_t doc_start = 0;  // first doc id
  uint32_t doc_end = 0;    // one past the last doc id
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;

  // True when this checkpoint starts, in docs and in bytes, where `previous` ends.
  bool follows(const Checkpoint& previous) const {
    return doc_start == previous.doc_end && byte_start == previous.byte_end;
  }

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// "(doc=[0..5), bytes=[0..300))".
inline std::ostream& operator<<(std::ostream& os, const Checkpoint& c) {
  return os << "(doc=[" << c.doc_start << ".." << c.doc_end << "), bytes=[" << c.byte_start << ".." << c.byte_end
            << "))";
}

}  // namespace quorlin
