// ExtractResult: the outcome of one format step of text extraction.
//
// A format step (a reader of ZIP, XML, PDF, Word or workbook files) either
// gives its value or an ExtractFailure with its reason: `extract_text` turns
// every failure into `Unreadable` (or `TooLarge`, `NotRead`), and only the
// PDF, Word and .xls readers' reasons reach the run's line on the file.
// Plain value types.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

struct ExtractFailure {
  std::string reason;
  // The system could not read the file (no descriptor left, permission
  // denied, an I/O error): this says nothing of the file itself.
  bool of_system = false;
  // The document would cost more than the extraction bound (its contents,
  // tables or text): it is too large to read, not damaged.
  bool beyond_bound = false;
};

template <typename T>
using ExtractResult = std::expected<T, ExtractFailure>;

// The most bytes one document may cost: the file as stored (the indexing
// job does not read a larger one), the bytes inflated from its archive, and
// its text. A small compressed package may claim or hold far more; without
// one bound for every stage it could exhaust memory.
inline constexpr uint64_t kMaxExtractedSize = uint64_t{64} << 20;

// The bound in force: kMaxExtractedSize unless a test lowered it.
uint64_t extraction_limit();

// Sets the bound (so that tests need no large fixtures); returns the
// previous one.
uint64_t set_extraction_limit_for_test(uint64_t limit);

// What one document may still cost, in bytes, paid by its readers for what
// they inflate and for every item they keep. An item of a table pays its
// place in memory besides its text, so that millions of empty strings cost
// like the long text they would be: a few bytes of a file must not buy
// hundreds of megabytes of bookkeeping. A plain value; one thread.
class ExtractionBudget {
 public:
  explicit ExtractionBudget(uint64_t bytes) : left_(bytes) {}

  uint64_t left() const { return left_; }

  // Pays `bytes`; false, paying nothing, when fewer are left.
  [[nodiscard]] bool pay(uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }

  // Takes back `bytes` paid earlier for what has since been released.
  void give_back(uint64_t bytes) { left_ += bytes; }

 private:
  uint64_t left_;
};

// Makes room in `items` (a string or vector) for `needed` elements, growing
// it as appending would (doubling) and paying from `budget` for the room
// it adds before taking it: what a list growing item by item holds is its
// room, up to twice what it uses. False, nothing changed, when the budget
// is short.
template <typename Items>
[[nodiscard]] bool reserve_paid(Items& items, size_t needed, ExtractionBudget& budget) {
  const size_t capacity = items.capacity();
  if (needed <= capacity) return true;
  const size_t room = needed > 2 * capacity ? needed : 2 * capacity;
  if (!budget.pay((room - capacity) * sizeof(typename Items::value_type))) return false;
  items.reserve(room);
  return true;
}

// A document's file open for reading (-1: none): the owner of its
// descriptor, closed with it. Move-only.
class OpenDocument {
 public:
  explicit OpenDocument(int fd, uint64_t size = 0) : fd_(fd), size_(size) {}
  ~OpenDocument() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenDocument(OpenDocument&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}
  OpenDocument& operator=(OpenDocument&&) = delete;

  int fd() const { return fd_; }
  // Its size when it was opened.
  uint64_t size() const { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

// The failure value with `reason`.
inline std::unexpected<ExtractFailure> extract_failure(std::string reason) {
  return std::unexpected(ExtractFailure{std::move(reason)});
}

// The failure of a document that would pass the extraction bound.
inline std::unexpected<ExtractFailure> bound_failure(std::string reason) {
  return std::unexpected(ExtractFailure{std::move(reason), false, true});
}

// The failure of a system call that read the file, with its errno.
std::unexpected<ExtractFailure> system_failure(std::string_view what, int code);

}  // namespace tarnwick
