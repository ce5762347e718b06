// Errors of the FST layer.
//
// `FstError` is what building and reading an FST can report about the keys or
// the bytes; `FstPackageError` is the outer error of the builder, which adds
// failures of the byte sink. The term dictionary and the sorted-string tables
// turn both into I/O errors (`convert_fst_error`).
// Immutable value types; thread-safe to share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quorlin/common/io_error.h"

namespace quorlin {

struct FstError {
  enum class Kind : uint8_t {
    VersionMismatch,  // expected, got
    BadFormat,
    DuplicateKey,     // key
    OutOfOrder,       // previous_key, key
    // A node walk met bytes that no builder writes (a node outside the node
    // area, a pack width above 8, a delta past the first node). Opening checks
    // only the header, the footer and the root, so reads can still meet these.
    CorruptNode,      // address
  };
  Kind kind;
  uint64_t expected = 0;
  uint64_t got = 0;
  std::vector<uint8_t> key;
  std::vector<uint8_t> previous_key;
  uint64_t address = 0;

  static FstError version_mismatch(uint64_t expected, uint64_t got);
  static FstError bad_format();
  static FstError duplicate_key(std::vector<uint8_t> key);
  static FstError out_of_order(std::vector<uint8_t> previous_key, std::vector<uint8_t> key);
  static FstError corrupt_node(uint64_t address);

  // The display text (fixed per kind; keys as text when valid UTF-8, else as
  // their byte values, e.g. "[97, 255]").
  std::string to_string() const;
  friend bool operator==(const FstError&, const FstError&) = default;
};

template <class T>
using FstResult = std::expected<T, FstError>;

// The outer error of the FST package: an FST error, or an I/O failure of the
// sink the builder writes to.
class FstPackageError {
 public:
  FstPackageError(FstError e) : fst_(std::move(e)) {}
  FstPackageError(IoError e) : io_(std::move(e)) {}

  // Exactly one of the two is set.
  const FstError* fst_error() const { return fst_ ? &*fst_ : nullptr; }
  const IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  // The inner error's display text.
  std::string to_string() const;
  // "Fst(" + inner text + ")" or "Io(" + the I/O error's debug form + ")".
  std::string debug() const;

 private:
  std::optional<FstError> fst_;
  std::optional<IoError> io_;
};

// An I/O error of kind Other whose message is the error's display text.
IoError convert_fst_error(const FstPackageError& error);

}  // namespace quorlin
