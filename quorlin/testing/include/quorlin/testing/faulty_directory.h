// FaultyDirectory: wraps any Directory and injects faults, for durability
// and error-path tests.
//
// Every operation that reaches the storage is counted by kind (FaultOp). A
// planned fault fires on the Nth operation of a kind (or of any kind): the
// operation is not carried out and fails with the I/O error of the planned
// effect:
//  - IoError: EIO, "Input/output error";
//  - DiskFull: ENOSPC, "No space left on device";
//  - PowerLoss: the power is cut (below), then the operation fails.
// A disk capacity, when set, makes writes beyond it take what still fits and
// then fail with ENOSPC. A FileHandle read returns its whole range or an
// error, so a short read shows as a failed read_bytes (a Read fault).
//
// Power loss: from that moment every operation fails with EIO and nothing
// more reaches the wrapped directory; the `on_power_loss` action runs once
// (for a RamDirectory: lose_unsynced_data, which drops everything not yet
// synced). Tests then reopen the wrapped directory itself.
//
// atomic_write runs as four counted steps, like the disk directory: Write
// (the temporary file's data), Sync (its flush), Rename (the replacement,
// where the wrapped directory's atomic_write runs) and Sync (the folder). A
// fault before Rename leaves the target untouched; one at the last Sync
// leaves it replaced, and its error says so.
//
// Copies (and box_clone) share the plan and the counters. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorlin/directory/directory.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {

enum class FaultOp : uint8_t {
  Read,    // get_file_handle, open_read, atomic_read, exists; each read_bytes of a handle they gave
  Create,  // open_write
  Write,   // a write reaching a file (after the handle's buffer); atomic_write's data
  Sync,    // a writer's terminate; sync_directory; atomic_write's two flushes
  Rename,  // atomic_write's replacement
  Delete,  // delete_file
  Lock,    // acquire_lock
};
inline constexpr size_t kFaultOpCount = 7;

enum class FaultEffect : uint8_t { IoError, DiskFull, PowerLoss };

class FaultyDirectory final : public Directory {
 public:
  // `inner` must not be null.
  explicit FaultyDirectory(std::unique_ptr<Directory> inner, std::function<void()> on_power_loss = {});
  // Over a RamDirectory: power loss drops its unsynced data.
  static FaultyDirectory over(const RamDirectory& ram);
  // Another owner, sharing the plan and the counters.
  FaultyDirectory(const FaultyDirectory&) = default;

  // Plans a fault on the `n`th operation of kind `op`, counted from the
  // creation of the directory (n >= 1). One plan per kind; a new one
  // replaces the old. A fault fires once.
  void fail_nth(FaultOp op, uint64_t n, FaultEffect effect = FaultEffect::IoError) const;
  // Plans a fault on the `n`th operation of any kind (n >= 1).
  void fail_nth_any(uint64_t n, FaultEffect effect = FaultEffect::IoError) const;
  // Runs `action` on the calling thread just before the `n`th operation of
  // kind `op` (n >= 1) is carried out, for tests that act while another
  // thread is in the middle of its work (the action may wait for them).
  // One action per kind; a new one replaces the old; it runs once and is
  // not removed by clear_faults.
  void run_before_nth(FaultOp op, uint64_t n, std::function<void()> action) const;
  // Bytes that writes may still add in total (nullopt: no limit).
  void set_disk_capacity(std::optional<uint64_t> bytes) const;
  // Removes the planned faults and the capacity (not a power loss).
  void clear_faults() const;
  // Cuts the power now.
  void cut_power() const;
  bool power_lost() const;

  // Operations of kind `op` counted so far, faulty ones included.
  uint64_t count(FaultOp op) const;
  // Operations of every kind counted so far.
  uint64_t total_count() const;

  std::unique_ptr<Directory> box_clone() const override;
  // "FaultyDirectory(" + the wrapped directory's debug text + ")".
  std::string debug() const override;
  [[nodiscard]] OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(
      std::string_view path) const override;
  [[nodiscard]] OpenReadResult<FileSlice> open_read(std::string_view path) const override;
  [[nodiscard]] DeleteResult delete_file(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<bool> exists(std::string_view path) const override;
  [[nodiscard]] OpenWriteResult<WriteHandle> open_write(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<std::vector<uint8_t>> atomic_read(std::string_view path) const override;
  [[nodiscard]] AtomicWriteResult atomic_write(std::string_view path, std::span<const uint8_t> bytes) const override;
  [[nodiscard]] IoResult<void> sync_directory() const override;
  [[nodiscard]] AcquireLockResult acquire_lock(const Lock& lock) const override;
  // Passed through, never faulty.
  [[nodiscard]] Result<WatchHandle> watch(WatchCallback callback) const override;

  struct Plan;

 private:
  std::shared_ptr<const Directory> inner_;
  std::shared_ptr<Plan> plan_;
};

}  // namespace quorlin
