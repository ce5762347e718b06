// Footer: the trailer at the end of every index file written through the
// managed directory. It records the engine version that wrote the file, the
// index format of its content and a CRC-32 of the body.
//
// Layout of a file with a footer (integers little-endian):
//
//   | body        | n bytes | the component's own content                     |
//   | footer JSON | L bytes | {"version":{"major":0,"minor":22,"patch":1,      |
//   |             |         |  "index_format_version":6},"crc":C}, compact     |
//   | L           | 4       | u32                                             |
//   | magic       | 4       | u32 1337 (39 05 00 00)                          |
//
// The writer is FooterProxy, a TerminatingWrite that hashes every body byte
// on its way to the file and appends the trailer at terminate. The reader is
// strip_footer, used by the managed directory when it opens a file: it checks
// the trailer, refuses index formats it cannot read and hands out the body.
// The CRC is recorded but never verified on read.
//
// Footer and the reading functions are pure and thread-safe. A FooterProxy
// belongs to the one thread that writes its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/directory/terminating_write.h"

namespace quorlin {

inline constexpr uint32_t kFooterMagicNumber = 1337;
// A reader refuses a longer footer JSON; ours is 77 to 86 bytes.
inline constexpr uint32_t kFooterMaxLen = 50000;
// The footer length and the magic number.
inline constexpr size_t kFooterFixedLen = 8;

// Incremental CRC-32/ISO-HDLC (the CRC of zlib, PNG and IEEE 802.3).
// Empty input gives 0. One thread at a time.
class Crc32Hasher {
 public:
  void update(std::span<const uint8_t> bytes);
  uint32_t finalize() const { return crc_; }

 private:
  uint32_t crc_ = 0;
};

struct Footer {
  Version version{};
  uint32_t crc = 0;

  // This engine's VERSION with `crc`.
  static Footer with_crc(uint32_t crc) { return Footer{VERSION, crc}; }

  // The compact JSON form, keys in the fixed order.
  std::string to_json() const;
  // Reads the JSON form: keys in any order, unknown keys skipped, each known
  // key exactly once with an unsigned 32-bit value; each record may also be
  // an array of its values in declaration order. Errors: an IoError of kind
  // UnexpectedEof when the text ends early, InvalidData for any other fault;
  // the message is the JSON reader's ("... at line L column C").
  [[nodiscard]] static IoResult<Footer> from_json(std::string_view text);

  // The bytes appended after the body: JSON, L, magic.
  std::vector<uint8_t> trailer_bytes() const;

  // Splits `file` into its footer and its body, checking in this order: at
  // least 4 bytes, at least 8 bytes (nothing is read otherwise), the magic
  // number, L <= kFooterMaxLen, the file holds L + 8 bytes, the JSON. The
  // body is a prefix of `file` sharing its handle. Errors: IoError (kinds
  // UnexpectedEof / InvalidData with the fixed texts), or a read error of
  // the file's handle unchanged. The index format is not checked here.
  [[nodiscard]] static IoResult<std::pair<Footer, FileSlice>> extract_footer(const FileSlice& file);

  // Whether this engine reads the file's index format (4 to 6). Error:
  // OpenReadError IncompatibleIndex holding VERSION and this footer's
  // version. Only the index format decides.
  [[nodiscard]] std::expected<void, OpenReadError> is_compatible() const;

  friend bool operator==(const Footer&, const Footer&) = default;
};

// What the managed directory's open_read does with an opened file: checks
// the footer and returns the body. `path` is the requested path, copied into
// I/O errors. Errors: OpenReadError IoError {the error of extract_footer,
// path}, or OpenReadError IncompatibleIndex.
[[nodiscard]] std::expected<FileSlice, OpenReadError> strip_footer(const FileSlice& file, std::string_view path);

// The TerminatingWrite that every managed file is written through: passes
// bytes to the file's writer, hashes those the writer took, and at
// terminate appends the trailer (bypassing the hash) and terminates the
// file's writer. Using it after terminate is a programming error (panic).
// Move-only; one thread.
class FooterProxy final : public TerminatingWrite {
 public:
  // `inner` must not be null.
  explicit FooterProxy(std::unique_ptr<TerminatingWrite> inner);

  // Passes `bytes` to the file's writer, which may take fewer, and hashes
  // exactly the bytes taken. An error of the file's writer is returned
  // unchanged and nothing is hashed.

  [[nodiscard]] IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  [[nodiscard]] IoResult<void> flush() override;
  // Appends the trailer with the CRC of every byte written, then terminates
  // the file's writer; the first error is returned. The file's writer is
  // dropped whatever the outcome: after a failure the file stays without a
  // complete footer.
  [[nodiscard]] IoResult<void> terminate() override;

 private:
  TerminatingWrite& inner();

  std::optional<Crc32Hasher> hasher_;
  std::unique_ptr<TerminatingWrite> inner_;
};

}  // namespace quorlin
