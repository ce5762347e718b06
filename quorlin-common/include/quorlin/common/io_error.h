// IoError: an operating-system or in-process I/O failure, with a kind.
//
// Two forms: an operating-system error (errno code, kind derived from it,
// the system's message) and a custom error (a kind and a message of ours,
// e.g. InvalidData "Reach end of buffer while reading VInt").
// Immutable value type; cheap to copy (the message is shared).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorlin {

enum class IoErrorKind : uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Interrupted,
  Unsupported,
  OutOfMemory,
  StorageFull,
  IsADirectory,
  NotADirectory,
  DirectoryNotEmpty,
  Other,
};

// The kind's name as the debug form shows it ("NotFound").
std::string_view io_error_kind_name(IoErrorKind kind);
// The kind's generic description ("entity not found").
std::string_view io_error_kind_description(IoErrorKind kind);

class IoError {
 public:
  IoError(IoErrorKind kind, std::string message);

  static IoError from_errno(int code);
  // errno of the calling thread, as left by the last failed system call.
  static IoError last_os_error();

  IoErrorKind kind() const { return kind_; }
  std::optional<int> raw_os_error() const { return os_code_; }
  // Custom: the message. Operating-system error: the system's message.
  const std::string& message() const { return *message_; }

  // Display text: custom: the message; OS: "<message> (os error N)".
  std::string to_string() const;
  // Debug form: `Os { code: 2, kind: NotFound, message: "No such file or directory" }`
  // or `Custom { kind: InvalidData, error: "..." }`.
  std::string debug() const;

 private:
  IoError(IoErrorKind kind, std::shared_ptr<const std::string> message, std::optional<int> os_code);

  IoErrorKind kind_;
  std::shared_ptr<const std::string> message_;
  std::optional<int> os_code_;
};

inline std::ostream& operator<<(std::ostream& os, const IoError& e) { return os << e.debug(); }

}  // namespace quorlin
