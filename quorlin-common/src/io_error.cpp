/*
 * Wraps operating-system and custom I/O failures as IoError values, each carrying a kind, a shared
 * message and, for OS failures, the errno code. from_errno maps the errno to a kind and takes the
 * message from strerror_r, while the kind names and descriptions give fixed text for each kind.
 * to_string and debug render the message with or without the OS code.
 */
#include "quorlin/common/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"

namespace quorlin {
namespace {

// Several codes share one kind (EACCES and EPERM, ENOSPC and EDQUOT, ENOSYS and EOPNOTSUPP), and
// any code without a case, such as EIO, becomes Other.
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSPC:
    case EDQUOT: return IoErrorKind::StorageFull;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    default: return IoErrorKind::Other;
  }
}

}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::Other: return "Other";
  }
  // Returned only for a value outside the enumerators, matching the Other case.
  return "Other";
}

std::string_view io_error_kind_description(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::AlreadyExists: return "entity already exists";
    case IoErrorKind::WouldBlock: return "operation would block";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    case IoErrorKind::WriteZero: return "write zero";
    case IoErrorKind::Interrupted: return "operation interrupted";
    case IoErrorKind::Unsupported: return "unsupported";
    case IoErrorKind::OutOfMemory: return "out of memory";
    case IoErrorKind::StorageFull: return "no storage space";
    case IoErrorKind::IsADirectory: return "is a directory";
    case IoErrorKind::NotADirectory: return "not a directory";
    case IoErrorKind::DirectoryNotEmpty: return "directory not empty";
    case IoErrorKind::Other: return "other error";
  }
  // Returned only for a value outside the enumerators, matching the Other case.
  return "other error";
}

IoError::IoError(IoErrorKind kind, std::string message)
    : IoError(kind, std::make_shared<const std::string>(std::move(message)), std::nullopt) {}

// The message is held by shared_ptr, so copying an IoError shares the text instead of copying it.
IoError::IoError(IoErrorKind kind, std::shared_ptr<const std::string> message, std::optional<int> os_code)
    : kind_(kind), message_(std::move(message)), os_code_(os_code) {}

IoError IoError::from_errno(int code) {
  char buffer[256];
  // The returned pointer may point into buffer, so the text is copied into the shared string
  // before buffer goes out of scope.
  const char* text = strerror_r(code, buffer, sizeof buffer);  // GNU form: returns the text
  return IoError(kind_of_errno(code), std::make_shared<const std::string>(text), code);
}

// errno is read at this call, so it must follow the failing call before anything else can change
// errno.
IoError IoError::last_os_error() { return from_errno(errno); }

std::string IoError::to_string() const {
  // OS errors append their code in parentheses after the message, and custom errors return the
  // message alone.
  if (os_code_) return fmt::format("{} (os error {})", *message_, *os_code_);
  return *message_;
}

std::string IoError::debug() const {
  if (os_code_) {
    // The Os form shows the code, the kind name and the quoted message; the Custom form has only
    // the kind and the quoted message.
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code_, io_error_kind_name(kind_),
                       debug_quoted(*message_));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind_), debug_quoted(*message_));
}

}  // namespace quorlin
