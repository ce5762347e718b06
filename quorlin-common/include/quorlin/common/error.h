// EngineError: the engine's one error type, and `Result<T>`.
//
// Every engine operation that can fail for a reason a caller may meet returns
// `Result<T>` = std::expected<T, EngineError>. The display text of each kind
// is fixed (it reaches the user as a command's failure text); nested values
// appear in their diagnostic form (debug_form.h).
// Immutable value types, cheap to copy; thread-safe to share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "quorlin/common/io_error.h"

namespace quorlin {

// The version of the engine that wrote a file, and the format of its content.
struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// This engine: writes 0.22.1, index format 6.
inline constexpr Version VERSION{0, 22, 1, 6};
inline constexpr uint32_t INDEX_FORMAT_OLDEST_SUPPORTED_VERSION = 4;

// A folder of index files cannot be opened.
struct OpenDirectoryError {
  enum class Kind : uint8_t { DoesNotExist, NotADirectory, FailedToCreateTempDir, IoError };
  Kind kind;
  std::string path;                 // all but FailedToCreateTempDir
  std::optional<IoError> io_error;  // FailedToCreateTempDir, IoError

  static OpenDirectoryError does_not_exist(std::string path);
  static OpenDirectoryError not_a_directory(std::string path);
  static OpenDirectoryError failed_to_create_temp_dir(IoError error);
  static OpenDirectoryError io(IoError error, std::string directory_path);
  std::string debug() const;
};

// An index written in a form this engine cannot read.
struct Incompatibility {
  enum class Kind : uint8_t { VersionMismatch, CompressionMismatch };
  Kind kind;
  Version library_version{};
  Version index_version{};
  std::string library_compression;
  std::string index_compression;

  static Incompatibility version_mismatch(Version library, Version index);
  static Incompatibility compression_mismatch(std::string library, std::string index);
  std::string to_string() const;
};

// A file cannot be opened for reading.
struct OpenReadError {
  enum class Kind : uint8_t { FileDoesNotExist, IoError, IncompatibleIndex };
  Kind kind;
  std::string path;
  std::optional<IoError> io_error;
  std::optional<Incompatibility> incompatibility;

  static OpenReadError file_does_not_exist(std::string path);
  static OpenReadError io(IoError error, std::string filepath);
  static OpenReadError incompatible_index(Incompatibility incompatibility);
  std::string debug() const;
};

// A file cannot be created for writing.
struct OpenWriteError {
  enum class Kind : uint8_t { FileAlreadyExists, IoError };
  Kind kind;
  std::string path;
  std::optional<IoError> io_error;

  static OpenWriteError file_already_exists(std::string path);
  static OpenWriteError io(IoError error, std::string filepath);
  std::string debug() const;
};

// A lock file cannot be taken.
struct LockError {
  enum class Kind : uint8_t { LockBusy, IoError };
  Kind kind;
  std::optional<IoError> io_error;

  static LockError lock_busy() { return {Kind::LockBusy, std::nullopt}; }
  static LockError io(IoError error) { return {Kind::IoError, std::move(error)}; }
  std::string debug() const;
};

// Bytes unlike what their format requires.
struct DataCorruption {
  std::optional<std::string> filepath;
  std::string comment;

  static DataCorruption comment_only(std::string comment) { return {std::nullopt, std::move(comment)}; }
  static DataCorruption in_file(std::string path, std::string comment) {
    return {std::move(path), std::move(comment)};
  }
  std::string debug() const;
};

// Failure of the stored-document decoder. Type names are the printed names
// of the stored value types.
struct DeserializeError {
  enum class Kind : uint8_t { UnsupportedType, TypeMismatch, UnreadableValue, Message };
  Kind kind;
  std::string expected_type;  // UnsupportedType: the type; TypeMismatch: expected
  std::string actual_type;    // TypeMismatch: found
  std::optional<IoError> io_error;
  std::string message;  // Message

  static DeserializeError unsupported_type(std::string type);
  static DeserializeError type_mismatch(std::string expected, std::string actual);
  static DeserializeError unreadable_value(IoError error);
  static DeserializeError custom(std::string message);
  std::string to_string() const;
};

class EngineError {
 public:
  enum class Kind : uint8_t {
    OpenDirectoryError,
    OpenReadError,
    OpenWriteError,
    IndexAlreadyExists,
    LockFailed,
    Io,
    DataCorrupted,
    LockPoisoned,
    FieldDoesNotExist,
    InvalidArgument,
    ThreadError,
    MissingBuilderArgument,
    SchemaError,
    SystemError,
    Incompatible,
    InternalError,
    DeserializeError,
  };

  // Wrapping, as the nested errors convert implicitly.
  EngineError(OpenDirectoryError e);
  EngineError(OpenReadError e);
  EngineError(OpenWriteError e);
  EngineError(IoError e);
  EngineError(DataCorruption e);
  EngineError(Incompatibility e);
  EngineError(DeserializeError e);

  static EngineError from_io_error(IoError e) { return EngineError(std::move(e)); }
  static EngineError index_already_exists();
  static EngineError lock_failed(LockError error, std::optional<std::string> text = std::nullopt);
  static EngineError lock_poisoned();
  static EngineError field_does_not_exist(std::string name);
  static EngineError invalid_argument(std::string text);
  static EngineError thread_error(std::string text);
  static EngineError missing_builder_argument(std::string name);
  static EngineError schema_error(std::string text);
  static EngineError system_error(std::string text);
  static EngineError internal_error(std::string text);

  Kind kind() const { return kind_; }

  // Payload access; null when the error is of another kind.
  const OpenDirectoryError* open_directory_error() const { return std::get_if<OpenDirectoryError>(&payload_); }
  const OpenReadError* open_read_error() const { return std::get_if<OpenReadError>(&payload_); }
  const OpenWriteError* open_write_error() const { return std::get_if<OpenWriteError>(&payload_); }
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
  const DataCorruption* data_corruption() const { return std::get_if<DataCorruption>(&payload_); }
  const Incompatibility* incompatibility() const { return std::get_if<Incompatibility>(&payload_); }
  const DeserializeError* deserialize_error() const { return std::get_if<DeserializeError>(&payload_); }
  const LockError* lock_error() const { return lock_ ? &lock_->error : nullptr; }
  // The text of FieldDoesNotExist, InvalidArgument, ThreadError, MissingBuilderArgument,
  // SchemaError, SystemError, InternalError; the optional text of LockFailed.
  const std::string* text() const;

  // The display text of the kind, fixed per kind.
  std::string to_string() const;

 private:
  struct LockFailure {
    LockError error;
    std::optional<std::string> text;
  };
  using Payload = std::variant<std::monostate, OpenDirectoryError, OpenReadError, OpenWriteError, IoError,
                               DataCorruption, Incompatibility, DeserializeError, std::string>;
  EngineError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
  std::optional<LockFailure> lock_;
};

inline std::ostream& operator<<(std::ostream& os, const EngineError& e) { return os << e.to_string(); }

template <class T>
using Result = std::expected<T, EngineError>;
template <class T>
using IoResult = std::expected<T, IoError>;

// The text of the index writer's lock failure.
inline constexpr const char* kIndexWriterLockBusyText =
    "Failed to acquire index lock. If you are using a regular directory, this means there is already an "
    "`IndexWriter` working on this `Directory`, in this process or in a different process.";

}  // namespace quorlin

// Evaluates a std::expected; on error returns it from the enclosing function
// (converted to the function's error type), else yields the value.
#define QUORLIN_TRY(expr)                                          \
  ({                                                               \
    auto&& quorlin_try_result_ = (expr);                           \
    if (!quorlin_try_result_.has_value()) [[unlikely]]             \
      return std::unexpected(std::move(quorlin_try_result_).error()); \
    std::move(quorlin_try_result_).value();                        \
  })
