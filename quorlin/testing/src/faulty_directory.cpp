/*
 * Wraps a Directory so that each storage call first passes through a Plan shared by every copy.
 * The Plan counts the call by kind and decides whether it fails. Plan::check updates the per-kind
 * and total counters under one mutex and takes a pending action or fault whose number has come up.
 * Then, outside the lock, it runs the action and turns the fault into EIO or ENOSPC, cutting the
 * power for PowerLoss. Handed-out writers and file handles are wrapped too, so writes, terminates
 * and reads are counted as well. Disk capacity is taken before a write and the unused part given
 * back afterwards.
 */
#include "quorlin/testing/faulty_directory.h"

#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "quorlin/common/mutex.h"
#include "quorlin/common/panic.h"

namespace quorlin {

// Held through shared_ptr by the directory, its copies, and every writer and handle it hands out,
// so they all share one set of counters and plans.
struct FaultyDirectory::Plan {
  struct Fault {
    uint64_t nth;
    FaultEffect effect;
  };
  struct State {
    std::array<uint64_t, kFaultOpCount> counts{};
    uint64_t total = 0;
    // Indexed by FaultOp's value, which is why kFaultOpCount must equal the number of FaultOp
    // kinds.
    std::array<std::optional<Fault>, kFaultOpCount> per_op;
    std::optional<Fault> any;
    std::optional<uint64_t> capacity;
    bool power_lost = false;
    // Per kind: the operation number and the action to run just before it.
    std::array<std::optional<std::pair<uint64_t, std::function<void()>>>, kFaultOpCount> actions;
  };

  explicit Plan(std::function<void()> power_loss) : on_power_loss(std::move(power_loss)) {}

  // Counts one operation of kind `op`; the error of its fault, if it has
  // one, or of the power being off.
  IoResult<void> check(FaultOp op) {
    std::optional<FaultEffect> effect;
    std::function<void()> action;
    {
      auto s = state.lock_ignoring_poison();
      // After a power loss, calls are no longer counted, so the counters freeze at the moment of
      // the cut.
      if (s->power_lost) return std::unexpected(IoError::from_errno(EIO));
      const auto i = static_cast<size_t>(op);
      // Pre-increment makes the first call number 1, matching the n >= 1 rule of the planning
      // methods.
      const uint64_t nth = ++s->counts[i];
      const uint64_t nth_any = ++s->total;
      // The action is taken whether or not this call also faults, so it runs even before a failing
      // operation.
      if (s->actions[i] && s->actions[i]->first == nth) {
        action = std::move(s->actions[i]->second);
        s->actions[i].reset();
      }
      // The per-kind fault is checked first; at most one effect applies to a call.
      if (s->per_op[i] && s->per_op[i]->nth == nth) {
        effect = s->per_op[i]->effect;
        s->per_op[i].reset();
      } else if (s->any && s->any->nth == nth_any) {
        effect = s->any->effect;
        s->any.reset();
      }
    }
    // Outside the lock: the action may wait for other threads that use the
    // directory meanwhile.
    if (action) action();
    if (!effect) return {};
    switch (*effect) {
      case FaultEffect::IoError: return std::unexpected(IoError::from_errno(EIO));
      case FaultEffect::DiskFull: return std::unexpected(IoError::from_errno(ENOSPC));
      // Callers return on this error, so the operation that triggered the cut is never carried
      // out.
      case FaultEffect::PowerLoss: cut_power(); return std::unexpected(IoError::from_errno(EIO));
    }
    // Reached only with an effect value outside the three enumerators.
    return {};
  }

  // How many of `wanted` bytes the disk still takes; takes them.
  uint64_t take_capacity(uint64_t wanted) {
    auto s = state.lock_ignoring_poison();
    if (!s->capacity) return wanted;
    const uint64_t taken = std::min(wanted, *s->capacity);
    *s->capacity -= taken;
    return taken;
  }

  void give_back_capacity(uint64_t bytes) {
    auto s = state.lock_ignoring_poison();
    // Does nothing when there is no limit, so unused bytes are not counted back into an unlimited
    // disk.
    if (s->capacity) *s->capacity += bytes;
  }

  void cut_power() {
    {
      auto s = state.lock_ignoring_poison();
      // exchange makes on_power_loss run only once, even when several threads cut the power
      // together.
      if (std::exchange(s->power_lost, true)) return;
    }
    // Runs outside the lock, as the callback touches the wrapped directory and may take its own
    // locks.
    if (on_power_loss) on_power_loss();
  }

  // Guards the counters and the plan; a leaf lock.
  Mutex<State> state;
  const std::function<void()> on_power_loss;
};

namespace {

// Counts each write as Write and terminate as Sync; flush passes through uncounted.
class FaultyWriter final : public TerminatingWrite {
 public:
  FaultyWriter(std::shared_ptr<FaultyDirectory::Plan> plan, std::unique_ptr<TerminatingWrite> inner)
      : plan_(std::move(plan)), inner_(std::move(inner)) {}

  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    QUORLIN_TRY(plan_->check(FaultOp::Write));
    const uint64_t fits = plan_->take_capacity(bytes.size());
    // With capacity 4, a 10-byte write passes 4 bytes on (a short write); the next write finds 0
    // and fails with ENOSPC. An empty write is still passed on.
    if (fits == 0 && !bytes.empty()) return std::unexpected(IoError::from_errno(ENOSPC));
    IoResult<size_t> written = inner_->write(bytes.first(fits));
    // Bytes the inner writer did not accept return to the capacity; on its failure all `fits`
    // bytes return.
    plan_->give_back_capacity(fits - (written ? *written : 0));
    return written;
  }
  IoResult<void> flush() override { return inner_->flush(); }
  IoResult<void> terminate() override {
    // A Sync fault leaves the inner writer unterminated, so its content is not made durable.
    QUORLIN_TRY(plan_->check(FaultOp::Sync));
    return inner_->terminate();
  }

 private:
  std::shared_ptr<FaultyDirectory::Plan> plan_;
  std::unique_ptr<TerminatingWrite> inner_;
};

// Counts each read of the file as a Read operation, so that readers meet
// I/O errors in the middle of a file, not only when opening it.
class FaultyFileHandle final : public FileHandle {
 public:
  FaultyFileHandle(std::shared_ptr<FaultyDirectory::Plan> plan, std::shared_ptr<const FileHandle> inner)
      : plan_(std::move(plan)), inner_(std::move(inner)) {}

  size_t len() const override { return inner_->len(); }
  std::string debug() const override { return inner_->debug(); }
  // One Read per read_bytes call, whatever the size of the range.
  IoResult<SharedBytes> read_bytes(size_t start, size_t end) const override {
    QUORLIN_TRY(plan_->check(FaultOp::Read));
    return inner_->read_bytes(start, end);
  }

 private:
  std::shared_ptr<FaultyDirectory::Plan> plan_;
  std::shared_ptr<const FileHandle> inner_;
};

}  // namespace

FaultyDirectory::FaultyDirectory(std::unique_ptr<Directory> inner, std::function<void()> on_power_loss)
    : inner_(std::move(inner)), plan_(std::make_shared<Plan>(std::move(on_power_loss))) {
  QUORLIN_ASSERT(inner_ != nullptr);
}

FaultyDirectory FaultyDirectory::over(const RamDirectory& ram) {
  // The lambda holds its own RamDirectory copy, which shares the folder, so a power loss drops the
  // unsynced data of the folder being wrapped.
  return FaultyDirectory(ram.box_clone(), [ram] { ram.lose_unsynced_data(); });
}

void FaultyDirectory::fail_nth(FaultOp op, uint64_t n, FaultEffect effect) const {
  QUORLIN_ASSERT(n >= 1);
  // Overwrites any earlier plan for this kind; already-counted calls are not looked at again.
  plan_->state.lock_ignoring_poison()->per_op[static_cast<size_t>(op)] = Plan::Fault{n, effect};
}

void FaultyDirectory::fail_nth_any(uint64_t n, FaultEffect effect) const {
  QUORLIN_ASSERT(n >= 1);
  plan_->state.lock_ignoring_poison()->any = Plan::Fault{n, effect};
}

void FaultyDirectory::run_before_nth(FaultOp op, uint64_t n, std::function<void()> action) const {
  QUORLIN_ASSERT(n >= 1 && action != nullptr);
  plan_->state.lock_ignoring_poison()->actions[static_cast<size_t>(op)] = std::pair(n, std::move(action));
}

void FaultyDirectory::set_disk_capacity(std::optional<uint64_t> bytes) const {
  plan_->state.lock_ignoring_poison()->capacity = bytes;
}

void FaultyDirectory::clear_faults() const {
  // Pending actions and a power loss stay, and the counters keep running.
  auto s = plan_->state.lock_ignoring_poison();
  s->per_op = {};
  s->any.reset();
  s->capacity.reset();
}

void FaultyDirectory::cut_power() const { plan_->cut_power(); }

bool FaultyDirectory::power_lost() const { return plan_->state.lock_ignoring_poison()->power_lost; }

uint64_t FaultyDirectory::count(FaultOp op) const {
  return plan_->state.lock_ignoring_poison()->counts[static_cast<size_t>(op)];
}

uint64_t FaultyDirectory::total_count() const { return plan_->state.lock_ignoring_poison()->total; }

// The copy shares inner_ and plan_, so faults planned through one are seen by all.
std::unique_ptr<Directory> FaultyDirectory::box_clone() const { return std::make_unique<FaultyDirectory>(*this); }

std::string FaultyDirectory::debug() const { return fmt::format("FaultyDirectory({})", inner_->debug()); }

OpenReadResult<std::shared_ptr<const FileHandle>> FaultyDirectory::get_file_handle(std::string_view path) const {
  // The call is counted before the wrapped directory is asked, even for a missing file.
  if (auto ok = plan_->check(FaultOp::Read); !ok) {
    return std::unexpected(OpenReadError::io(std::move(ok).error(), std::string(path)));
  }
  std::shared_ptr<const FileHandle> handle = QUORLIN_TRY(inner_->get_file_handle(path));
  return std::make_shared<const FaultyFileHandle>(plan_, std::move(handle));
}

OpenReadResult<FileSlice> FaultyDirectory::open_read(std::string_view path) const {
  if (auto ok = plan_->check(FaultOp::Read); !ok) {
    return std::unexpected(OpenReadError::io(std::move(ok).error(), std::string(path)));
  }
  FileSlice slice = QUORLIN_TRY(inner_->open_read(path));
  // The slice itself becomes the inner handle, so every later read through the returned slice is
  // counted and may fault.
  return FileSlice(std::make_shared<const FaultyFileHandle>(plan_, std::make_shared<const FileSlice>(std::move(slice))));
}

DeleteResult FaultyDirectory::delete_file(std::string_view path) const {
  if (auto ok = plan_->check(FaultOp::Delete); !ok) {
    return std::unexpected(DeleteError::io(std::move(ok).error(), std::string(path)));
  }
  return inner_->delete_file(path);
}

OpenReadResult<bool> FaultyDirectory::exists(std::string_view path) const {
  if (auto ok = plan_->check(FaultOp::Read); !ok) {
    return std::unexpected(OpenReadError::io(std::move(ok).error(), std::string(path)));
  }
  return inner_->exists(path);
}

OpenWriteResult<WriteHandle> FaultyDirectory::open_write(std::string_view path) const {
  if (auto ok = plan_->check(FaultOp::Create); !ok) {
    return std::unexpected(OpenWriteError::io(std::move(ok).error(), std::string(path)));
  }
  WriteHandle handle = QUORLIN_TRY(inner_->open_write(path));
  // Faults apply where bytes leave the buffer, as for a disk file.
  auto raw = std::move(handle).into_inner();
  // Unwraps the buffered handle to the raw writer; an error from that is reported as an open error
  // for the path.
  if (!raw) return std::unexpected(OpenWriteError::io(std::move(raw).error(), std::string(path)));
  return WriteHandle(std::make_unique<FaultyWriter>(plan_, std::move(*raw)));
}

OpenReadResult<std::vector<uint8_t>> FaultyDirectory::atomic_read(std::string_view path) const {
  if (auto ok = plan_->check(FaultOp::Read); !ok) {
    return std::unexpected(OpenReadError::io(std::move(ok).error(), std::string(path)));
  }
  return inner_->atomic_read(path);
}

AtomicWriteResult FaultyDirectory::atomic_write(std::string_view path, std::span<const uint8_t> bytes) const {
  // Counted steps, in order: Write, Sync, Rename, then the wrapped atomic_write, then the folder
  // Sync.
  QUORLIN_TRY(plan_->check(FaultOp::Write));
  // The temporary file is removed when it does not fit: nothing stays taken.
  if (const uint64_t fits = plan_->take_capacity(bytes.size()); fits < bytes.size()) {
    // All or nothing: with capacity 3 and 5 bytes, the 3 taken are given back and capacity stays
    // 3.
    plan_->give_back_capacity(fits);
    return std::unexpected(IoError::from_errno(ENOSPC));
  }
  QUORLIN_TRY(plan_->check(FaultOp::Sync));
  QUORLIN_TRY(plan_->check(FaultOp::Rename));
  // Faults up to this point return before the wrapped directory is called, so the target keeps its
  // old content.
  QUORLIN_TRY(inner_->atomic_write(path, bytes));
  if (auto synced = plan_->check(FaultOp::Sync); !synced) {
    // The replacement has already happened, so the error is marked as coming after it.
    return std::unexpected(AtomicWriteError::after_replacement(std::move(synced).error()));
  }
  return {};
}

IoResult<void> FaultyDirectory::sync_directory() const {
  QUORLIN_TRY(plan_->check(FaultOp::Sync));
  return inner_->sync_directory();
}

AcquireLockResult FaultyDirectory::acquire_lock(const Lock& lock) const {
  // The Lock fault's I/O error is reported through LockError::io.
  if (auto ok = plan_->check(FaultOp::Lock); !ok) return std::unexpected(LockError::io(std::move(ok).error()));
  return inner_->acquire_lock(lock);
}

// Not counted and never faulty, even after a power loss.
Result<WatchHandle> FaultyDirectory::watch(WatchCallback callback) const { return inner_->watch(std::move(callback)); }

}  // namespace quorlin
