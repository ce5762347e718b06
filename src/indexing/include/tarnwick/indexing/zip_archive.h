// ZipArchive: a bounds-checked reader of ZIP archives held in memory (the
// packages of .docx and .xlsx files).
//
// Layout read (all integers little-endian):
//   local header   "PK\3\4", version, flags, method, time, date, crc-32,
//                  compressed size, size, name length, extra length, name,
//                  extra, then the entry's data
//   central entry  "PK\1\2" (46 fixed bytes), name, extra, comment; the
//                  sizes and the local header offset may move into a zip64
//                  extra field (id 1) when they read 0xFFFFFFFF
//   end record     "PK\5\6" within the last 65,557 bytes (the 22-byte
//                  record plus the longest comment); with a zip64 locator
//                  "PK\6\7" right before it pointing at "PK\6\6"
// Methods read: 0 stored, 8 deflate (zlib), 93 zstd (libzstd). Encrypted
// entries, other methods and multi-disk archives fail. Every entry is read
// whole, checked against its declared size and its CRC-32, and refused when
// that size exceeds the cap (the extraction bound by default) or more than
// the method could expand its data to, so that a small hostile archive
// cannot inflate without bound. The output grows as data is inflated: a
// declared size is never allocated before it is read. The list of entries
// costs its place in memory too (46 bytes of directory make an entry of
// about 64), and an archive whose list would cost more than its cap fails.
//
// The archive borrows the bytes given to `open`, which must outlive it.
// Reading is const and thread-compatible.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/indexing/extract_result.h"

namespace tarnwick {

class ZipEntryReader;

struct ZipEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t local_header_offset = 0;
};

class ZipArchive {
 public:
  // Reads and validates the central directory of `bytes` (borrowed). Fails
  // when its list of entries would cost more than `max_cost` bytes.
  static ExtractResult<ZipArchive> open(std::string_view bytes, uint64_t max_cost = extraction_limit());

  // What the list of entries costs in memory, in bytes: each entry's place,
  // its name and its place in the index by name.
  uint64_t cost() const { return cost_; }

  // The entries in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The first entry named exactly `name`, or null, in logarithmic time: a
  // package of many parts read one by one must not cost quadratic time. The
  // pointer lives as long as the archive.
  const ZipEntry* find(std::string_view name) const;

  // The whole decompressed content of `entry`. Fails for an encrypted entry,
  // an unknown method, damaged data, a size or CRC-32 that does not match,
  // or a declared size above `max_size`.
  ExtractResult<std::string> read(const ZipEntry& entry, uint64_t max_size = extraction_limit()) const;

  // `read` of the entry named `name`; a missing entry fails.
  ExtractResult<std::string> read(std::string_view name, uint64_t max_size = extraction_limit()) const;

  // The content of `entry` read in pieces, so that a part larger than what
  // a reader may hold at once can be parsed as it inflates. Fails at once
  // where `read` would before inflating (encrypted, unknown method, a
  // declared size above `max_size` or beyond what the method can expand
  // its data to, data outside the archive).
  ExtractResult<ZipEntryReader> stream(const ZipEntry& entry, uint64_t max_size = extraction_limit()) const;

 private:
  explicit ZipArchive(std::string_view bytes) : bytes_(bytes) {}

  std::string_view bytes_;
  std::vector<ZipEntry> entries_;
  std::vector<uint32_t> by_name_;  // positions in entries_, by name, equal names in order
  uint64_t cost_ = 0;
};

// The content of one entry, inflated piece by piece. Holds the inflater's
// state (for deflate about 44 KiB, for zstd its window) and borrows the
// archive's bytes. Every check of `ZipArchive::read` holds: content beyond
// or short of the declared size, damaged data and a CRC-32 that does not
// match fail, the last two once the content is whole, so that a reader
// parsing the pieces learns of damage before it takes the part as read.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Appends at most `max` (> 0) more bytes of content to `out` and says
  // how many; 0 only once the content is whole and checked. After a
  // failure every call fails the same way.
  ExtractResult<size_t> read_more(std::string& out, size_t max);

  // Bytes of content given so far.
  uint64_t produced() const;

 private:
  friend class ZipArchive;
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick
