// A small writer of .xls files for tests and benchmarks.
//
// The compound file holds one stream in the root storage, in 4096-byte
// sectors (version 4), so that a stream of up to 109 × 1024 sectors (about
// 450 MB) needs no DIFAT and no mini stream. Layout written: header sector,
// the stream's sectors, one directory sector (root and the stream), then
// the FAT sectors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "zip_writer.h"

namespace tarnwick::testing {

// A compound file whose root storage holds `content` as the stream `name`
// (ASCII, at most 31 characters). A content shorter than the mini-stream
// cutoff (4096 bytes) is padded with zero bytes up to it.
inline std::string make_compound_file(std::string_view name, std::string content) {
  constexpr size_t kSector = 4096;
  constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
  constexpr uint32_t kFatSector = 0xFFFFFFFD;
  constexpr uint32_t kFree = 0xFFFFFFFF;
  if (content.size() < kSector) content.resize(kSector, '\0');
  const uint64_t stream_size = content.size();
  const uint32_t stream_sectors = static_cast<uint32_t>((content.size() + kSector - 1) / kSector);
  const uint32_t directory = stream_sectors;
  uint32_t fat_sectors = 1;
  while (uint64_t{fat_sectors} * (kSector / 4) < uint64_t{stream_sectors} + 1 + fat_sectors) ++fat_sectors;

  std::string header;
  header += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.append(16, '\0');  // class id
  put16(header, 0x003E);    // minor version
  put16(header, 4);         // major version
  put16(header, 0xFFFE);    // byte order
  put16(header, 12);        // sector shift
  put16(header, 6);         // mini sector shift
  header.append(6, '\0');
  put32(header, 1);  // directory sectors
  put32(header, fat_sectors);
  put32(header, directory);
  put32(header, 0);  // transaction
  put32(header, 4096);  // mini stream cutoff
  put32(header, kEndOfChain);  // mini FAT
  put32(header, 0);
  put32(header, kEndOfChain);  // DIFAT
  put32(header, 0);
  for (uint32_t i = 0; i < 109; ++i) put32(header, i < fat_sectors ? directory + 1 + i : kFree);
  header.resize(kSector, '\0');

  content.resize(size_t{stream_sectors} * kSector, '\0');

  auto entry = [](std::u16string_view entry_name, uint8_t type, uint32_t child, uint32_t start, uint64_t size) {
    std::string e;
    for (char16_t c : entry_name) put16(e, c);
    e.resize(64, '\0');
    put16(e, static_cast<uint16_t>((entry_name.size() + 1) * 2));
    e += static_cast<char>(type);
    e += '\1';  // black
    put32(e, 0xFFFFFFFF);  // left
    put32(e, 0xFFFFFFFF);  // right
    put32(e, child);
    e.resize(116, '\0');
    put32(e, start);
    put32(e, static_cast<uint32_t>(size));
    put32(e, static_cast<uint32_t>(size >> 32));
    return e;
  };
  std::u16string stream_name(name.begin(), name.end());
  std::string directory_sector =
      entry(u"Root Entry", 5, 1, kEndOfChain, 0) + entry(stream_name, 2, 0xFFFFFFFF, 0, stream_size);
  while (directory_sector.size() < kSector) directory_sector += entry(u"", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0);

  std::string fat;
  for (uint32_t s = 0; s < stream_sectors; ++s) put32(fat, s + 1 == stream_sectors ? kEndOfChain : s + 1);
  put32(fat, kEndOfChain);  // the directory
  for (uint32_t i = 0; i < fat_sectors; ++i) put32(fat, kFatSector);
  while (fat.size() < size_t{fat_sectors} * kSector) put32(fat, kFree);

  return header + content + directory_sector + fat;
}

// A BIFF8 "Workbook" stream of one sheet "S" whose one cell shows shared
// string 0, and whose shared-string table holds `count` (at least 1) empty
// strings: three bytes each, spread over CONTINUE records.
inline std::string biff_workbook_of_empty_strings(uint32_t count) {
  auto record = [](uint16_t type, std::string_view data) {
    std::string out;
    put16(out, type);
    put16(out, static_cast<uint16_t>(data.size()));
    return out + std::string(data);
  };
  auto bof = [&](uint16_t kind) {
    std::string data;
    put16(data, 0x0600);
    put16(data, kind);
    return record(0x0809, data + std::string(12, '\0'));
  };
  std::string table;
  put32(table, count);
  put32(table, count);
  // Records hold at most 8224 bytes of data.
  uint32_t first = std::min<uint32_t>(count, 2738);
  std::string strings = record(0x00FC, table + std::string(size_t{first} * 3, '\0'));
  for (uint32_t left = count - first; left > 0;) {
    uint32_t n = std::min<uint32_t>(left, 2741);
    strings += record(0x003C, std::string(size_t{n} * 3, '\0'));
    left -= n;
  }
  const std::string eof = record(0x000A, "");
  std::string sheet;
  put32(sheet, static_cast<uint32_t>(bof(5).size() + 4 + 9 + strings.size() + eof.size()));
  sheet += std::string("\0\0\1\0S", 5);  // visible worksheet "S", 8-bit characters
  std::string cell(6, '\0');
  put32(cell, 0);
  return bof(5) + record(0x0085, sheet) + strings + eof + bof(0x10) + record(0x00FD, cell) + eof;
}

// An .xls file of `biff_workbook_of_empty_strings(count)`.
inline std::string make_xls_of_empty_strings(uint32_t count) {
  return make_compound_file("Workbook", biff_workbook_of_empty_strings(count));
}

}  // namespace tarnwick::testing
