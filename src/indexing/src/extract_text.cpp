#include "tarnwick/indexing/extract_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "biff_reader.h"
#include "quorlin/common/io_error.h"
#include "quorlin/common/panic.h"
#include "tarnwick/indexing/docx_text.h"
#include "tarnwick/indexing/html_text.h"
#include "tarnwick/indexing/legacy_formats.h"
#include "tarnwick/indexing/spreadsheet.h"
#include "tarnwick/indexing/supported_files.h"
#include "tarnwick/indexing/xml_pull_reader.h"

namespace tarnwick {
namespace {

std::span<const uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

ExtractResult<std::string> read_utf8_file(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return bytes;
  if (first_invalid_utf8(*bytes) != bytes->size()) return extract_failure("not valid UTF-8");
  return bytes;
}

std::atomic<uint64_t> extraction_bound{kMaxExtractedSize};

// A text above the bound costs more than the file may.
ExtractOutcome outcome_of(ExtractResult<std::string> result) {
  if (!result) {
    if (result.error().of_system) return ExtractOutcome::not_read();
    return result.error().beyond_bound ? ExtractOutcome::too_large() : ExtractOutcome::unreadable();
  }
  if (result->size() > extraction_limit()) return ExtractOutcome::too_large();
  return ExtractOutcome::of_text(std::move(*result));
}

// The failures of the PDF, Word and .xls readers carry their reason to the run,
// which names it; one too large is named as a file of any format is.
ExtractOutcome outcome_with_reason(ExtractResult<std::string> result) {
  if (result) return outcome_of(std::move(result));
  ExtractOutcome outcome = outcome_of(std::unexpected(result.error()));
  if (outcome.kind != ExtractOutcome::Kind::TooLarge) outcome.reason = std::move(result.error().reason);
  return outcome;
}

void (*reader_hook)(const std::string&) = nullptr;

ExtractOutcome pdf_outcome(const std::string& path, const ExtractContext& context) {
  auto document = open_document(path);
  if (!document) return outcome_of(std::unexpected(std::move(document).error()));
  std::optional<PdfTextProcess> own;
  PdfTextProcess& reader = context.pdf != nullptr ? *context.pdf : own.emplace();
  return outcome_with_reason(reader.extract(document->fd(), context.cancelled));
}

ExtractOutcome dispatch(const std::string& path, const std::string& extension, const ExtractContext& context) {
  if (reader_hook != nullptr) reader_hook(extension);
  if (extension == "md" || extension == "txt") return outcome_of(read_utf8_file(path));
  if (extension == "htm" || extension == "html") {
    auto text = read_utf8_file(path);
    if (!text) return outcome_of(std::unexpected(std::move(text).error()));
    return outcome_of(html_to_text(*text));
  }
  if (extension == "pdf") return pdf_outcome(path, context);
  if (extension == "doc") {
    auto bytes = read_whole_file(path);
    if (!bytes) return outcome_of(std::unexpected(std::move(bytes).error()));
    return outcome_with_reason(extract_doc(as_bytes(*bytes)));
  }
  if (extension == "docx") return outcome_of(extract_docx(path));
  if (extension == "xls") return outcome_with_reason(extract_spreadsheet(path, context.cancelled));
  if (extension == "xlsx") return outcome_of(extract_spreadsheet(path, context.cancelled));
  return ExtractOutcome::unsupported();
}

}  // namespace

uint64_t extraction_limit() { return extraction_bound.load(std::memory_order_relaxed); }

uint64_t set_extraction_limit_for_test(uint64_t bytes) { return extraction_bound.exchange(bytes); }

void set_reader_hook_for_test(void (*hook)(const std::string& extension)) { reader_hook = hook; }

std::unexpected<ExtractFailure> system_failure(std::string_view what, int code) {
  return std::unexpected(ExtractFailure{fmt::format("{}: {}", what, quorlin::IoError::from_errno(code).to_string()), true});
}

ExtractResult<OpenDocument> open_document(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Gone since the walk saw it, or no file a path can name: the file's
    // own state. Anything else is the system's.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG || errno == ENXIO)
      return extract_failure("cannot open the file");
    return system_failure("cannot open the file", errno);
  }
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  const int stat_error = errno;
  OpenDocument document(fd, stated ? static_cast<uint64_t>(info.st_size) : 0);
  if (!stated) return system_failure("cannot read the file's status", stat_error);
  // A FIFO or a device named like a document would block or never end.
  if (!S_ISREG(info.st_mode)) return extract_failure("not a regular file");
  if (document.size() > extraction_limit()) return bound_failure("file larger than the extraction limit");
  // Non-blocking mode served only the open; reads of a regular file block.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return document;
}

ExtractResult<std::string> read_whole_file(const std::string& path) {
  auto document = open_document(path);
  if (!document) return std::unexpected(std::move(document).error());
  const int fd = document->fd();
  const uint64_t most = extraction_limit();
  std::string out;
  out.reserve(static_cast<size_t>(document->size()));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure("read error", errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<uint64_t>(n) > most) return bound_failure("file grew past the extraction limit");
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

ExtractResult<std::string> extract_spreadsheet(const std::string& path, const std::function<bool()>& cancelled) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  bool zip = bytes->starts_with("PK\x03\x04");
  bool compound = bytes->starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  bool xlsx = zip || (!compound && path_extension(path) == "xlsx");
  // The workbook takes the bytes over: a large file is never held twice.
  auto workbook = xlsx ? read_xlsx_workbook_file(std::move(*bytes)) : read_xls_workbook_file(std::move(*bytes));
  if (!workbook) {
    ExtractFailure failure = std::move(workbook.error());
    // A package that fails is damage however its reader put it: an .xls
    // holding one is named as any damaged .xls is.
    if (xlsx && !failure.of_system && !failure.beyond_bound) failure.reason = std::string(detail::kDamagedWorkbook);
    return std::unexpected(std::move(failure));
  }
  return extract_workbook_text(**workbook, cancelled);
}

ExtractOutcome extract_text(const std::string& path, const ExtractContext& context) {
  try {
    std::optional<std::string> extension = path_extension(path);
    if (!extension) return ExtractOutcome::unsupported();
    return dispatch(path, *extension, context);
  } catch (const std::bad_alloc&) {
    // Unwinding has freed what the reader took, so the run goes on. Every
    // stage is bounded by the extraction limit, so the machine, not the
    // file, is short: the file is not marked unreadable for good.
    return ExtractOutcome::not_read();
  } catch (const quorlin::Panic&) {
    return ExtractOutcome::unreadable();
  } catch (const std::exception&) {
    // A reader's broken invariant (an out-of-range access, a length error)
    // costs this file only.
    return ExtractOutcome::unreadable();
  } catch (...) {
    return ExtractOutcome::unreadable();
  }
}

}  // namespace tarnwick
