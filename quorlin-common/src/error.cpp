/*
 * Builds the engine's error values and renders them as text. Each error type has static
 * constructors that pick a Kind and fill only the fields that kind reads, and a debug() or
 * to_string() that switches on the kind. The debug forms quote paths and messages through
 * debug_quoted and DebugRecord, and an absent IoError shows as None. EngineError wraps any of the
 * others, or a plain string, or a lock failure, in a payload tagged by its Kind. Its to_string
 * picks a message prefix for that kind and nests the wrapped value's own rendering.
 */
#include "quorlin/common/error.h"

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"

namespace quorlin {
namespace {

// An absent error prints as None, in the same style as debug_optional_text.
std::string io_debug(const std::optional<IoError>& e) { return e ? e->debug() : std::string("None"); }

}  // namespace

OpenDirectoryError OpenDirectoryError::does_not_exist(std::string path) {
  // These two kinds keep only the path; io_error stays empty, and debug reads nothing else for
  // them.
  return {Kind::DoesNotExist, std::move(path), std::nullopt};
}
OpenDirectoryError OpenDirectoryError::not_a_directory(std::string path) {
  return {Kind::NotADirectory, std::move(path), std::nullopt};
}
OpenDirectoryError OpenDirectoryError::failed_to_create_temp_dir(IoError error) {
  // No path is kept here, and debug for this kind reads only the io_error.
  return {Kind::FailedToCreateTempDir, {}, std::move(error)};
}
OpenDirectoryError OpenDirectoryError::io(IoError error, std::string directory_path) {
  return {Kind::IoError, std::move(directory_path), std::move(error)};
}

std::string OpenDirectoryError::debug() const {
  switch (kind) {
    case Kind::DoesNotExist: return "DoesNotExist(" + debug_quoted(path) + ")";
    case Kind::NotADirectory: return "NotADirectory(" + debug_quoted(path) + ")";
    // Produces, for example, FailedToCreateTempDir(Os { code: …, kind: …, message: "…" }) when the
    // error came from the OS.
    case Kind::FailedToCreateTempDir: return "FailedToCreateTempDir(" + io_debug(io_error) + ")";
    case Kind::IoError: {
      std::string out;
      // Produces IoError { io_error: …, directory_path: "…" }, with the path escaped by
      // debug_quoted.
      DebugRecord(out, "IoError").field("io_error", io_debug(io_error)).field("directory_path", debug_quoted(path)).finish();
      return out;
    }
  }
  // Reached only for a kind value outside the enumerators, and yields an empty string.
  return {};
}

Incompatibility Incompatibility::version_mismatch(Version library, Version index) {
  // Only the two version fields are set; the compression strings stay empty.
  Incompatibility i{Kind::VersionMismatch};
  i.library_version = library;
  i.index_version = index;
  return i;
}

Incompatibility Incompatibility::compression_mismatch(std::string library, std::string index) {
  Incompatibility i{Kind::CompressionMismatch};
  i.library_compression = std::move(library);
  i.index_compression = std::move(index);
  return i;
}

std::string Incompatibility::to_string() const {
  switch (kind) {
    case Kind::VersionMismatch:
      // The advice names the index's format version and its major.minor. An index at 1.4 reads
      // "(e.g. 1.4.x)", while the first two numbers compare the index format versions of the
      // library and the index.
      return fmt::format(
          "Library version: {}, index version: {}. Change quorlin to a version compatible with index format {} "
          "(e.g. {}.{}.x) and rebuild your project.",
          library_version.index_format_version, index_version.index_format_version,
          index_version.index_format_version, index_version.major, index_version.minor);
    case Kind::CompressionMismatch:
      // The index's compression appears twice, once as what was found and once as the flag to
      // switch to, and every name is quoted.
      return fmt::format(
          "Library was compiled with {} compression, index was compressed with {}. Change the feature flag to {} "
          "and rebuild the library",
          debug_quoted(library_compression), debug_quoted(index_compression), debug_quoted(index_compression));
  }
  return {};
}

OpenReadError OpenReadError::file_does_not_exist(std::string path) {
  return {Kind::FileDoesNotExist, std::move(path), std::nullopt, std::nullopt};
}
OpenReadError OpenReadError::io(IoError error, std::string filepath) {
  return {Kind::IoError, std::move(filepath), std::move(error), std::nullopt};
}
OpenReadError OpenReadError::incompatible_index(Incompatibility incompatibility) {
  return {Kind::IncompatibleIndex, {}, std::nullopt, std::move(incompatibility)};
}

std::string OpenReadError::debug() const {
  switch (kind) {
    case Kind::FileDoesNotExist: return "FileDoesNotExist(" + debug_quoted(path) + ")";
    case Kind::IoError: {
      std::string out;
      DebugRecord(out, "IoError").field("io_error", io_debug(io_error)).field("filepath", debug_quoted(path)).finish();
      return out;
    }
    case Kind::IncompatibleIndex:
      // A missing incompatibility renders as IncompatibleIndex() with nothing inside.
      return "IncompatibleIndex(" + (incompatibility ? incompatibility->to_string() : std::string()) + ")";
  }
  return {};
}

OpenWriteError OpenWriteError::file_already_exists(std::string path) {
  return {Kind::FileAlreadyExists, std::move(path), std::nullopt};
}
OpenWriteError OpenWriteError::io(IoError error, std::string filepath) {
  return {Kind::IoError, std::move(filepath), std::move(error)};
}

std::string OpenWriteError::debug() const {
  switch (kind) {
    case Kind::FileAlreadyExists: return "FileAlreadyExists(" + debug_quoted(path) + ")";
    case Kind::IoError: {
      std::string out;
      DebugRecord(out, "IoError").field("io_error", io_debug(io_error)).field("filepath", debug_quoted(path)).finish();
      return out;
    }
  }
  return {};
}

std::string LockError::debug() const {
  switch (kind) {
    case Kind::LockBusy: return "LockBusy";
    case Kind::IoError: return "IoError(" + io_debug(io_error) + ")";
  }
  return {};
}

std::string DataCorruption::debug() const {
  std::string out = "Data corruption";
  // The path is quoted inside backticks, for example (in file `"meta.json"`).
  if (filepath) out += " (in file `" + debug_quoted(*filepath) + "`)";
  // The comment goes in raw, not quoted, and a period is always added after it.
  out += ": " + comment + ".";
  return out;
}

DeserializeError DeserializeError::unsupported_type(std::string type) {
  DeserializeError e{Kind::UnsupportedType};
  e.expected_type = std::move(type);
  return e;
}
DeserializeError DeserializeError::type_mismatch(std::string expected, std::string actual) {
  DeserializeError e{Kind::TypeMismatch};
  e.expected_type = std::move(expected);
  e.actual_type = std::move(actual);
  return e;
}
DeserializeError DeserializeError::unreadable_value(IoError error) {
  DeserializeError e{Kind::UnreadableValue};
  e.io_error = std::move(error);
  return e;
}
DeserializeError DeserializeError::custom(std::string message) {
  DeserializeError e{Kind::Message};
  e.message = std::move(message);
  return e;
}

std::string DeserializeError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedType:
      // The type names are inserted as given, without quoting.
      return "Unsupported Type: " + expected_type + " cannot be deserialized from the given visitor";
    case Kind::TypeMismatch: return "Type Mismatch: Expected " + expected_type + " but found " + actual_type;
    // Without an io_error, the message ends after the colon and space.
    case Kind::UnreadableValue: return "The value could not be read: " + (io_error ? io_error->to_string() : "");
    case Kind::Message: return message;
  }
  return {};
}

// Each typed constructor tags its payload with the matching Kind. The std::get calls in to_string
// rely on that pairing, because std::get throws std::bad_variant_access when the alternative
// differs.
EngineError::EngineError(OpenDirectoryError e) : EngineError(Kind::OpenDirectoryError, std::move(e)) {}
EngineError::EngineError(OpenReadError e) : EngineError(Kind::OpenReadError, std::move(e)) {}
EngineError::EngineError(OpenWriteError e) : EngineError(Kind::OpenWriteError, std::move(e)) {}
EngineError::EngineError(IoError e) : EngineError(Kind::Io, std::move(e)) {}
EngineError::EngineError(DataCorruption e) : EngineError(Kind::DataCorrupted, std::move(e)) {}
EngineError::EngineError(Incompatibility e) : EngineError(Kind::Incompatible, std::move(e)) {}
EngineError::EngineError(DeserializeError e) : EngineError(Kind::DeserializeError, std::move(e)) {}

// These kinds carry an empty payload, and to_string reads nothing from it for them.
EngineError EngineError::index_already_exists() { return EngineError(Kind::IndexAlreadyExists, {}); }
EngineError EngineError::lock_failed(LockError error, std::optional<std::string> text) {
  EngineError e(Kind::LockFailed, {});
  // The lock detail is kept in lock_, apart from the payload; only text() and the LockFailed
  // branch of to_string read it.
  e.lock_ = LockFailure{std::move(error), std::move(text)};
  return e;
}
EngineError EngineError::lock_poisoned() { return EngineError(Kind::LockPoisoned, {}); }
EngineError EngineError::field_does_not_exist(std::string name) {
  return EngineError(Kind::FieldDoesNotExist, std::move(name));
}
EngineError EngineError::invalid_argument(std::string text) {
  return EngineError(Kind::InvalidArgument, std::move(text));
}
EngineError EngineError::thread_error(std::string text) { return EngineError(Kind::ThreadError, std::move(text)); }
EngineError EngineError::missing_builder_argument(std::string name) {
  return EngineError(Kind::MissingBuilderArgument, std::move(name));
}
EngineError EngineError::schema_error(std::string text) { return EngineError(Kind::SchemaError, std::move(text)); }
EngineError EngineError::system_error(std::string text) { return EngineError(Kind::SystemError, std::move(text)); }
EngineError EngineError::internal_error(std::string text) {
  return EngineError(Kind::InternalError, std::move(text));
}

// A lock failure takes precedence: its optional text is returned, or null when it has none.
// Otherwise the string payload is returned, or null for the kinds that wrap another error.
const std::string* EngineError::text() const {
  if (lock_) return lock_->text ? &*lock_->text : nullptr;
  return std::get_if<std::string>(&payload_);
}

std::string EngineError::to_string() const {
  // t is dereferenced only in the branches whose factories store a string payload.
  const std::string* t = std::get_if<std::string>(&payload_);
  switch (kind_) {
    case Kind::OpenDirectoryError:
      return "Failed to open the directory: '" + std::get<OpenDirectoryError>(payload_).debug() + "'";
    case Kind::OpenReadError:
      return "Failed to open file for read: '" + std::get<OpenReadError>(payload_).debug() + "'";
    case Kind::OpenWriteError:
      return "Failed to open file for write: '" + std::get<OpenWriteError>(payload_).debug() + "'";
    case Kind::IndexAlreadyExists: return "Index already exists";
    case Kind::LockFailed:
      // A busy lock with no text gives "Failed to acquire Lockfile: LockBusy. None".
      return "Failed to acquire Lockfile: " + lock_->error.debug() + ". " + debug_optional_text(lock_->text);
    case Kind::Io: return "An IO error occurred: '" + std::get<IoError>(payload_).to_string() + "'";
    case Kind::DataCorrupted: return "Data corrupted: '" + std::get<DataCorruption>(payload_).debug() + "'";
    case Kind::LockPoisoned: return "A thread holding the locked panicked and poisoned the lock";
    case Kind::FieldDoesNotExist: return "The field does not exist: '" + *t + "'";
    case Kind::InvalidArgument: return "An invalid argument was passed: '" + *t + "'";
    case Kind::ThreadError: return "An error occurred in a thread: '" + *t + "'";
    case Kind::MissingBuilderArgument:
      return "Missing required index builder argument when open/create index: '" + *t + "'";
    case Kind::SchemaError: return "Schema error: '" + *t + "'";
    case Kind::SystemError: return "System error.'" + *t + "'";
    // This kind shows its message with no prefix.
    case Kind::Incompatible: return std::get<Incompatibility>(payload_).to_string();
    case Kind::InternalError: return "Internal error: '" + *t + "'";
    case Kind::DeserializeError: return "Deserialize error: " + std::get<DeserializeError>(payload_).to_string();
  }
  return {};
}

}  // namespace quorlin
