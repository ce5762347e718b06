/*
 * Holds an index writer's liveness flag, its first recorded death cause and the receiver end of
 * its batch channel, each behind a lock that aborts with a fixed message if poisoned. kill records
 * the cause, clears the flag, then takes the receiver out, so later operation_receiver calls
 * return an empty optional.
 */
#include "quorlin/indexer/index_writer_status.h"

namespace quorlin {

namespace {
constexpr const char* kPoisonedText = "This lock should never be poisoned";
}

std::optional<Receiver<AddBatch>> IndexWriterStatus::operation_receiver() const {
  auto receiver = receive_channel_.read_or_panic(kPoisonedText);
  return *receiver;
}

void IndexWriterStatus::kill(std::optional<std::string> cause) {
  if (cause) {
    auto kept = cause_.lock_or_panic(kPoisonedText);
    // Only the first cause is kept; later kills with a cause leave it unchanged.
    if (!*kept) *kept = std::move(cause);
  }
  is_alive_.store(false, std::memory_order_release);
  std::optional<Receiver<AddBatch>> released;  // dropped outside the lock
  auto receiver = receive_channel_.write_or_panic(kPoisonedText);
  released = std::move(*receiver);
  receiver->reset();
}

std::optional<std::string> IndexWriterStatus::cause() const {
  // While the writer is alive no cause is reported, even if one was stored.
  if (is_alive()) return std::nullopt;
  return *cause_.lock_or_panic(kPoisonedText);
}

}  // namespace quorlin
