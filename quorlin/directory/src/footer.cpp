// Footer writer and reader. Layout:
//
//   | body | footer JSON (L bytes) | u32 L | u32 magic 1337 |
#include "quorlin/directory/footer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "quorlin/common/binary.h"
#include "quorlin/common/json_record.h"
#include "quorlin/common/json_writer.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

constexpr std::string_view kMagicMismatchText =
    "Footer magic byte mismatch. File corrupted or index was created using old an quorlin version which is "
    "not supported anymore. Please use quorlin 0.15 or above to recreate the index.";

IoError eof_error(std::string message) { return IoError(IoErrorKind::UnexpectedEof, std::move(message)); }
IoError invalid_data(std::string message) { return IoError(IoErrorKind::InvalidData, std::move(message)); }

// A footer cut off mid-JSON is reported as UnexpectedEof, the same kind as a file too short for
// its footer; any other JSON error is InvalidData.
IoError json_to_io_error(const JsonError& error) {
  // The JSON reader's end-of-input messages all start this way.
  const bool ended_early = error.message().starts_with("EOF while parsing");
  return IoError(ended_early ? IoErrorKind::UnexpectedEof : IoErrorKind::InvalidData, error.to_string());
}

JsonResult<Version> read_version(const JsonValue& value) {
  // All four numbers are required; a missing one fails the whole footer.
  Version version;
  JsonStatus status = JsonRecordReader("struct Version")
                          .required("major", json_to(version.major))
                          .required("minor", json_to(version.minor))
                          .required("patch", json_to(version.patch))
                          .required("index_format_version", json_to(version.index_format_version))
                          .surplus(JsonSurplus::TrailingCharacters)
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return version;
}

JsonResult<Footer> read_footer(const JsonValue& value) {
  Footer footer;
  JsonStatus status = JsonRecordReader("struct Footer")
                          .required("version", json_into(footer.version, read_version))
                          .required("crc", json_to(footer.crc))
                          .surplus(JsonSurplus::TrailingCharacters)
                          .read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return footer;
}

// Reads one unsigned decimal of at most u32 max with no leading zero, as the
// writer prints it; anything else leaves the text to the full reader.
bool take_u32(std::string_view& text, uint32_t& out) {
  // Works on the caller's view: only a success moves it past the digits, and `out` is set only
  // then.
  size_t digits = 0;
  uint64_t value = 0;
  // At most 11 digits keep `value` under 10^11, far inside u64, so the loop cannot overflow before
  // the u32 check. Example: "4294967296" reads whole and is then refused as above u32 max.
  while (digits < text.size() && digits < 11 && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    ++digits;
  }
  // "0" alone is accepted; "07" is refused and left to the full reader.
  if (digits == 0 || (digits > 1 && text[0] == '0') || value > std::numeric_limits<uint32_t>::max()) return false;
  out = static_cast<uint32_t>(value);
  text.remove_prefix(digits);
  return true;
}

bool take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// Every segment file of a search is opened afresh, so its footer is read
// once per file per search: the exact form the writer produces is matched
// directly, and every other text goes through the full JSON reader, which
// alone decides what is accepted and how errors read.
std::optional<Footer> read_written_footer(std::string_view text) {
  // `text` is a local copy of the view, so a match that fails halfway leaves nothing consumed for
  // Footer::from_json.
  Footer footer;
  // Any other spacing, key order or extra field fails here and falls through to the full reader.
  if (take(text, R"({"version":{"major":)") && take_u32(text, footer.version.major) && take(text, R"(,"minor":)") &&
      take_u32(text, footer.version.minor) && take(text, R"(,"patch":)") && take_u32(text, footer.version.patch) &&
      take(text, R"(,"index_format_version":)") && take_u32(text, footer.version.index_format_version) &&
      take(text, R"(},"crc":)") && take_u32(text, footer.crc) && take(text, "}") && text.empty()) {
    return footer;
  }
  return std::nullopt;
}

}  // namespace

// crc32_z continues from crc_, so several updates give the same checksum as one update over the
// joined bytes.
void Crc32Hasher::update(std::span<const uint8_t> bytes) {
  crc_ = static_cast<uint32_t>(crc32_z(crc_, bytes.data(), bytes.size()));
}

std::string Footer::to_json() const {
  std::string out;
  out.reserve(128);
  // Key order and number form must stay exactly what read_written_footer matches; otherwise every
  // footer takes the slower full-reader path.
  JsonWriter(out)
      .begin_object()
      .key("version")
      .begin_object()
      .key("major")
      .u64(version.major)
      .key("minor")
      .u64(version.minor)
      .key("patch")
      .u64(version.patch)
      .key("index_format_version")
      .u64(version.index_format_version)
      .end_object()
      .key("crc")
      .u64(crc)
      .end_object();
  return out;
}

IoResult<Footer> Footer::from_json(std::string_view text) {
  // Fast path first; only text it cannot match is parsed as JSON, so the full reader alone decides
  // errors.
  if (std::optional<Footer> written = read_written_footer(text)) return *written;
  JsonResult<Footer> footer = parse_json_as(text, read_footer);
  if (!footer) return std::unexpected(json_to_io_error(footer.error()));
  return *footer;
}

// The layout's trailer: JSON text, its length as u32 little-endian, then the magic number.
std::vector<uint8_t> Footer::trailer_bytes() const {
  const std::string json = to_json();
  std::vector<uint8_t> out(json.begin(), json.end());
  append_u32_le(out, static_cast<uint32_t>(json.size()));
  append_u32_le(out, kFooterMagicNumber);
  return out;
}

// Returns the parsed footer and the file without its trailer; nothing is read until the sizes are
// checked.
IoResult<std::pair<Footer, FileSlice>> Footer::extract_footer(const FileSlice& file) {
  const size_t len = file.len();
  if (len < 4) {
    return std::unexpected(eof_error(fmt::format("File corrupted. The file is smaller than 4 bytes (len={}).", len)));
  }
  if (len < kFooterFixedLen) {
    return std::unexpected(eof_error(fmt::format(
        "File corrupted. The file is smaller than the footer's length and magic number (len={}).", len)));
  }
  const SharedBytes fixed = QUORLIN_TRY(file.read_bytes(len - kFooterFixedLen, len));
  const uint32_t footer_len = load_u32_le(fixed.data());
  const uint32_t magic = load_u32_le(fixed.data() + 4);
  // The magic is checked before the length, so a file without a footer reports a magic mismatch
  // rather than a strange length.
  if (magic != kFooterMagicNumber) return std::unexpected(invalid_data(std::string(kMagicMismatchText)));
  // Bounds the JSON read before any bytes are fetched, so a damaged length cannot request a huge
  // read.
  if (footer_len > kFooterMaxLen) {
    return std::unexpected(invalid_data(
        fmt::format("Footer seems invalid as it suggests a footer len of {}. File is corrupted, or the index was "
                    "created with a different & old version of quorlin.",
                    footer_len)));
  }
  // Summed in size_t so a large u32 length plus the fixed part cannot wrap.
  const size_t trailer_len = size_t{footer_len} + kFooterFixedLen;
  if (len < trailer_len) {
    return std::unexpected(eof_error(
        fmt::format("File corrupted. The file is smaller than it's footer bytes (len={}).", trailer_len)));
  }
  // The body is everything before the JSON; e.g. len 1000 and L 100 with the layout's two u32s (8
  // bytes) put the JSON at 892..992 and the body at 0..892.
  const size_t body_len = len - trailer_len;
  const SharedBytes json = QUORLIN_TRY(file.read_bytes(body_len, len - kFooterFixedLen));
  const std::string_view text(reinterpret_cast<const char*>(json.data()), json.len());
  Footer footer = QUORLIN_TRY(from_json(text));
  return std::pair{footer, file.prefix(body_len)};
}

// Only index_format_version is checked; major, minor and patch are ignored. The accepted range
// includes both ends.
std::expected<void, OpenReadError> Footer::is_compatible() const {
  const uint32_t format = version.index_format_version;
  if (format < INDEX_FORMAT_OLDEST_SUPPORTED_VERSION || format > VERSION.index_format_version) {
    return std::unexpected(OpenReadError::incompatible_index(Incompatibility::version_mismatch(VERSION, version)));
  }
  return {};
}

// Read errors carry the path; an incompatible version is returned as is, without it.
std::expected<FileSlice, OpenReadError> strip_footer(const FileSlice& file, std::string_view path) {
  auto extracted = Footer::extract_footer(file);
  if (!extracted) return std::unexpected(OpenReadError::io(std::move(extracted).error(), std::string(path)));
  auto [footer, body] = std::move(*extracted);
  auto compatible = footer.is_compatible();
  if (!compatible) return std::unexpected(std::move(compatible).error());
  return std::move(body);
}

// The hasher is engaged while open; terminate disengages it, and inner() treats that as
// "terminated".
FooterProxy::FooterProxy(std::unique_ptr<TerminatingWrite> inner)
    : hasher_(std::in_place), inner_(std::move(inner)) {
  QUORLIN_ASSERT(inner_ != nullptr);
}

TerminatingWrite& FooterProxy::inner() {
  QUORLIN_ASSERT_MSG(inner_ != nullptr && hasher_.has_value(), "FooterProxy used after terminate");
  return *inner_;
}

// Hashes just the bytes the inner writer took, so a caller who retries the rest after a partial
// write hashes each byte once.
IoResult<size_t> FooterProxy::write(std::span<const uint8_t> bytes) {
  const size_t count = QUORLIN_TRY(inner().write(bytes));
  // A writer that claims more than it was given is broken; never hash past the input.
  hasher_->update(bytes.first(std::min(count, bytes.size())));
  return count;
}

IoResult<void> FooterProxy::flush() { return inner().flush(); }

IoResult<void> FooterProxy::terminate() {
  inner();  // checks the state
  // The hasher is taken out before any trailer write, so even a failed terminate leaves the proxy
  // terminated and later calls hit the assertion.
  const uint32_t crc = std::exchange(hasher_, std::nullopt)->finalize();
  const Footer footer = Footer::with_crc(crc);
  // Dropped on every path, so a failed terminate leaves the file incomplete.
  const std::unique_ptr<TerminatingWrite> inner = std::move(inner_);
  const std::string json = footer.to_json();
  std::vector<uint8_t> fixed;
  append_u32_le(fixed, static_cast<uint32_t>(json.size()));
  append_u32_le(fixed, kFooterMagicNumber);
  // The trailer goes straight to the inner writer, so the checksum covers the body only and the
  // bytes match Footer::trailer_bytes.
  QUORLIN_TRY(inner->write_all({reinterpret_cast<const uint8_t*>(json.data()), json.size()}));
  QUORLIN_TRY(inner->write_all(std::span(fixed).first(4)));
  QUORLIN_TRY(inner->write_all(std::span(fixed).subspan(4)));
  return inner->terminate();
}

}  // namespace quorlin
