// IndexWriterStatus and WorkerExitGuard: the liveness of one generation of
// an index writer's operation channel, shared by the writer and the
// generation's indexing workers. A new status is made at creation and at
// every commit.
//
// A worker holds an armed guard; it disarms it only when its channel ends
// normally. An armed guard released (the worker returned an error, stopped
// abnormally, or never started) kills the status: add_document fails from
// then on, and the status's receiving end is released so that the channel
// ends once the generation's remaining workers are gone. A worker that
// returned an error leaves its display text as the cause of the kill, so
// that the failed additions can name it (a full disk, a read-only folder).
//
// Thread-safety: shared through std::shared_ptr; all methods may run on any
// thread. A guard is move-only and owned by one worker.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "quorlin/common/channel.h"
#include "quorlin/common/mutex.h"
#include "quorlin/indexer/add_operation.h"

namespace quorlin {

class IndexWriterStatus {
 public:
  explicit IndexWriterStatus(Receiver<AddBatch> receiver) : receive_channel_(std::in_place, std::move(receiver)) {}

  bool is_alive() const { return is_alive_.load(std::memory_order_acquire); }
  // Another receiving end of this generation's channel; none once killed.
  std::optional<Receiver<AddBatch>> operation_receiver() const;
  // Records `cause` (the first one recorded stays), then clears the alive
  // flag and releases the receiving end.
  void kill(std::optional<std::string> cause = std::nullopt);
  // The display text of the error that killed the generation (a worker's,
  // or that of the commit that found a worker failed); none while alive or
  // when no error did.
  std::optional<std::string> cause() const;

 private:
  std::atomic<bool> is_alive_{true};
  RwLock<std::optional<Receiver<AddBatch>>> receive_channel_;
  mutable Mutex<std::optional<std::string>> cause_;
};

class WorkerExitGuard {
 public:
  explicit WorkerExitGuard(std::shared_ptr<IndexWriterStatus> status) : status_(std::move(status)) {}
  WorkerExitGuard(WorkerExitGuard&&) noexcept = default;
  WorkerExitGuard& operator=(WorkerExitGuard&&) = delete;
  ~WorkerExitGuard() {
    if (status_) status_->kill(std::move(cause_));
  }
  void disarm() { status_.reset(); }
  // The display text of the error that ends the worker.
  void set_cause(std::string cause) { cause_ = std::move(cause); }

 private:
  std::shared_ptr<IndexWriterStatus> status_;  // null once disarmed or moved from
  std::optional<std::string> cause_;
};

}  // namespace quorlin
