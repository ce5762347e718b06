// Test support for the compound-file, Word and BIFF readers: committed
// fixtures, and in-place edits of a compound file's tables that make the
// damage each test needs.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfb_bytes.h"

namespace tarnwick::testing {

inline std::filesystem::path fixture_dir() { return std::filesystem::path(TARNWICK_SOURCE_DIR) / "src/indexing/tests/fixtures"; }

// Documents written by other programs, kept beside the repository (see
// samples/README.md there).
inline std::filesystem::path sample_dir() {
  return std::filesystem::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "samples";
}

inline std::filesystem::path fuzz_dir() {
  return std::filesystem::path(TARNWICK_SOURCE_DIR) / "fuzz";
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> read_fixture(std::string_view name) { return read_file(fixture_dir() / name); }

inline void store_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Where the tables of a small compound file (at most 109 FAT sectors) lie.
class CfbMap {
 public:
  explicit CfbMap(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
    shift_ = detail::load_u16(bytes.data() + 30);
  }

  size_t sector_offset(uint32_t sector) const { return (size_t{sector} + 1) << shift_; }

  // The byte offset of sector `sector`'s FAT entry.
  size_t fat_entry(uint32_t sector) const {
    size_t per_sector = (size_t{1} << shift_) / 4;
    uint32_t fat_sector = detail::load_u32(bytes_.data() + 76 + 4 * (sector / per_sector));
    return sector_offset(fat_sector) + 4 * (sector % per_sector);
  }

  uint32_t fat(uint32_t sector) const { return detail::load_u32(bytes_.data() + fat_entry(sector)); }

  // The byte offset of mini sector `sector`'s mini FAT entry (first mini FAT sector only).
  size_t mini_fat_entry(uint32_t sector) const {
    return sector_offset(detail::load_u32(bytes_.data() + 60)) + 4 * sector;
  }

  // The byte offset of the directory entry called `name` (ASCII), found by
  // following the directory chain.
  std::optional<size_t> entry(std::string_view name) const {
    uint32_t sector = detail::load_u32(bytes_.data() + 48);
    for (int guard = 0; sector < 0xFFFFFFFA && guard < 1000; ++guard, sector = fat(sector)) {
      for (size_t k = 0; k < (size_t{1} << shift_) / 128; ++k) {
        size_t at = sector_offset(sector) + 128 * k;
        std::string entry_name;
        for (size_t c = 0; c < 64 && bytes_[at + c] != 0; c += 2) entry_name.push_back(static_cast<char>(bytes_[at + c]));
        if (entry_name == name) return at;
      }
    }
    return std::nullopt;
  }

  uint32_t entry_start(std::string_view name) const { return detail::load_u32(bytes_.data() + *entry(name) + 116); }

 private:
  const std::vector<uint8_t>& bytes_;
  uint16_t shift_;
};

}  // namespace tarnwick::testing
