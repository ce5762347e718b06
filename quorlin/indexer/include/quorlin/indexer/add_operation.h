// AddOperation and AddBatch: what the index writer sends its indexing
// workers over the operation channel, one batch per message.
//
// Plain values, moved from the writer's thread to a worker.
#pragma once

#include <vector>

#include "quorlin/index/opstamp.h"
#include "quorlin/schema/document/document.h"

namespace quorlin {

struct AddOperation {
  Opstamp opstamp = 0;
  Document document;
};

// The documents of one batch land in one segment, in order. The writer
// sends batches of one operation; workers skip empty batches.
using AddBatch = std::vector<AddOperation>;

// Batches the operation channel holds before add_document blocks.
inline constexpr size_t OPERATION_CHANNEL_CAPACITY = 10'000;

}  // namespace quorlin
