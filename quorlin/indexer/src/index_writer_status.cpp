#include "quorlin/indexer/index_writer_status.h"

namespace quorlin {

namespace {
constexpr const char* kPoisonedText = "This lock should never be poisoned";
}

std::optional<Receiver<AddBatch>> IndexWriterStatus::operation_receiver() const {
  auto receiver = receive_channel_.read_or_panic(kPoisonedText);
  return *receiver;
}

void IndexWriterStatus::kill() {
  is_alive_.store(false, std::memory_order_release);
  std::optional<Receiver<AddBatch>> released;  // dropped outside the lock
  auto receiver = receive_channel_.write_or_panic(kPoisonedText);
  released = std::move(*receiver);
  receiver->reset();
}

}  // namespace quorlin
