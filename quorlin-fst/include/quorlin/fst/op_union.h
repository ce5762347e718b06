// OpUnion: the ordered union of several key-value streams. Each step yields
// the next smallest key over all streams once, with the value of every
// stream that holds it.
//
// The segment merger walks the term dictionaries of the merged segments this
// way (stream index = segment ordinal). Owns its streams; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/fst/fst_error.h"
#include "quorlin/fst/fst_stream.h"

namespace quorlin {

struct IndexedValue {
  uint64_t index;  // position of the stream in the list given to OpUnion
  uint64_t value;
  friend bool operator==(const IndexedValue&, const IndexedValue&) = default;
};

// One item of a union; both spans are valid until the next step.
struct UnionEntry {
  std::span<const uint8_t> key;
  // One entry per stream holding the key, by increasing value (then index).
  std::span<const IndexedValue> outputs;
};

class OpUnion {
 public:
  // Reads the first item of every stream. Errors: the first error of a stream.
  // Precondition: no stream is null.
  [[nodiscard]] static FstResult<OpUnion> create(std::vector<std::unique_ptr<KeyValueStream>> streams);

  // The next key of the union, or none when every stream has ended. Errors:
  // those of the streams; the union is not to be stepped after one.
  [[nodiscard]] FstResult<std::optional<UnionEntry>> next();

 private:
  struct Slot {
    uint64_t index;
    std::vector<uint8_t> key;  // reused from item to item
    uint64_t value;
  };

  explicit OpUnion(std::vector<std::unique_ptr<KeyValueStream>> streams);
  // Reads the slot's next item and puts it back on the heap, or retires it.
  [[nodiscard]] FstResult<void> refill(size_t slot);
  void heap_push(size_t slot);
  size_t heap_pop();
  bool before(size_t a, size_t b) const;

  std::vector<std::unique_ptr<KeyValueStream>> streams_;
  std::vector<Slot> slots_;            // one per stream
  std::vector<size_t> heap_;           // slots with an item, smallest first
  std::optional<size_t> current_;      // the slot yielded last, refilled at the next step
  std::vector<IndexedValue> outputs_;
};

}  // namespace quorlin
