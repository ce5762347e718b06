// CompoundFile: a read-only view of an OLE2 compound file (the container of
// .doc and .xls files) held in memory, giving the streams of its root storage
// by name.
//
// Layout (all integers little-endian; sector n starts at byte (n + 1) << shift):
//   header, 512 bytes:
//     0   signature D0 CF 11 E0 A1 B1 1A E1     28  byte order FFFE
//     26  major version 3 (512-byte sectors) or 4 (4096-byte sectors)
//     30  sector shift (9 or 12)                  32  mini sector shift (6)
//     44  FAT sector count                        48  first directory sector
//     60  first mini FAT sector                   64  mini FAT sector count
//     68  first DIFAT sector                      72  DIFAT sector count
//     76  the first 109 FAT sector numbers
//   DIFAT sectors: more FAT sector numbers, the last word links to the next.
//   FAT / mini FAT: one u32 per (mini) sector, the next sector of its chain.
//   directory: 128-byte entries (UTF-16 name, type, left/right/child links,
//     start sector at 116, size at 120); entry 0 is the root storage, whose
//     chain holds the mini stream of 64-byte sectors. Streams below 4096
//     bytes live in the mini stream.
//
// Hostile input: every sector number is checked against the FAT and the
// file, a chain that revisits a sector is a cycle and fails, and no stream
// may claim more bytes than the file holds, so memory stays proportional to
// the file. Not thread-safe for concurrent use; the bytes
// given to `open` must outlive the CompoundFile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::detail {

class CompoundFile {
 public:
  // Parses the header, the FAT, the directory and the mini stream. nullopt
  // when the bytes are not a compound file or its tables are damaged.
  static std::optional<CompoundFile> open(std::span<const uint8_t> bytes);

  // The whole content of the stream called `name` (ASCII letters compared
  // without case, as the container does) in the root storage; nullopt when
  // there is none or its chain is damaged.
  std::optional<std::vector<uint8_t>> read_stream(std::string_view name) const;

  // Whether the root storage holds an entry called `name`.
  bool has_entry(std::string_view name) const { return find(name) != nullptr; }

 private:
  struct Entry {
    std::u16string name;
    uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    uint32_t left = 0;
    uint32_t right = 0;
    uint32_t child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
  };

  explicit CompoundFile(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  const Entry* find(std::string_view name) const;
  // Follows a FAT chain from `start`: exactly `size` bytes, or the whole
  // chain when `size` is absent.
  std::optional<std::vector<uint8_t>> read_chain(uint32_t start, std::optional<uint64_t> size) const;
  std::optional<std::vector<uint8_t>> read_mini_chain(uint32_t start, uint64_t size) const;
  bool sector_in_file(uint32_t sector, size_t length) const;

  std::span<const uint8_t> bytes_;
  uint32_t sector_shift_ = 9;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> mini_fat_;
  std::vector<uint8_t> mini_stream_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> root_children_;  // indexes into entries_
};

}  // namespace tarnwick::detail
