// A small writer of .xls files for tests and benchmarks.
//
// The compound file holds one stream in the root storage, in 4096-byte
// sectors (version 4), so that a stream of up to 109 × 1024 sectors (about
// 450 MB) needs no DIFAT and no mini stream. Layout written: header sector,
// the stream's sectors, one directory sector (root and the stream), then
// the FAT sectors.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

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

// One BIFF record: type, size, data.
inline std::string biff_record(uint16_t type, std::string_view data) {
  std::string out;
  put16(out, type);
  put16(out, static_cast<uint16_t>(data.size()));
  return out + std::string(data);
}

// The BOF record of a BIFF8 substream of `kind` (5 globals, 0x10 worksheet).
inline std::string biff_bof(uint16_t kind) {
  std::string data;
  put16(data, 0x0600);
  put16(data, kind);
  return biff_record(0x0809, data + std::string(12, '\0'));
}

// A BIFF8 "Workbook" stream of one sheet "S" whose one cell shows shared
// string 0, and whose shared-string table holds `count` (at least 1) empty
// strings: three bytes each, spread over CONTINUE records.
inline std::string biff_workbook_of_empty_strings(uint32_t count) {
  const auto record = biff_record;
  const auto bof = biff_bof;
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

// The UTF-16 code units of UTF-8 `text` (valid, as tests write it).
inline std::u16string utf16_of(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
    uint32_t cp = byte(0);
    size_t length = 1;
    if (cp >= 0xF0) {
      cp = ((cp & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F), length = 4;
    } else if (cp >= 0xE0) {
      cp = ((cp & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), length = 3;
    } else if (cp >= 0xC0) {
      cp = ((cp & 0x1F) << 6) | (byte(1) & 0x3F), length = 2;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

// A BIFF8 "Workbook" stream as spreadsheet programs write one: a sheet
// "S1", "S2", ... per entry of `sheets`, each entry's texts laid out row by
// row over `columns` columns as shared-string cells; every distinct text
// once in one shared-string table, split over CONTINUE records between
// strings; ASCII
// texts in 8-bit characters, others in UTF-16. Each text's encoding must fit
// one record (under 8,000 bytes).
inline std::string biff_workbook_of_sheets(const std::vector<std::vector<std::string>>& sheets, uint16_t columns) {
  const auto record = biff_record;
  const auto bof = biff_bof;
  constexpr size_t kMostData = 8224;
  uint32_t count = 0;
  std::map<std::string_view, uint32_t> index_of;
  std::vector<std::string_view> unique;
  for (const auto& sheet : sheets) {
    count += static_cast<uint32_t>(sheet.size());
    for (const std::string& text : sheet) {
      if (index_of.emplace(text, static_cast<uint32_t>(unique.size())).second) unique.push_back(text);
    }
  }
  std::string strings;
  std::string data;
  put32(data, count);
  put32(data, static_cast<uint32_t>(unique.size()));
  uint16_t type = 0x00FC;
  for (std::string_view text : unique) {
    std::string item;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      put16(item, static_cast<uint16_t>(text.size()));
      item += '\0';
      item += text;
    } else {
      std::u16string units = utf16_of(text);
      put16(item, static_cast<uint16_t>(units.size()));
      item += '\1';
      for (char16_t unit : units) put16(item, unit);
    }
    if (data.size() + item.size() > kMostData) {
      strings += record(type, data);
      type = 0x003C;
      data.clear();
    }
    data += item;
  }
  strings += record(type, data);
  const std::string eof = record(0x000A, "");

  size_t globals_size = bof(5).size() + strings.size() + eof.size();
  for (size_t i = 0; i < sheets.size(); ++i) globals_size += 4 + 8 + std::to_string(i + 1).size() + 1;
  std::string globals = bof(5);
  std::string bodies;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string name = fmt::format("S{}", i + 1);
    std::string sheet;
    put32(sheet, static_cast<uint32_t>(globals_size + bodies.size()));
    sheet += std::string("\0\0", 2);  // visible worksheet
    sheet += static_cast<char>(name.size());
    sheet += '\0';
    globals += record(0x0085, sheet + name);
    bodies += bof(0x10);
    for (size_t k = 0; k < sheets[i].size(); ++k) {
      std::string cell;
      put16(cell, static_cast<uint16_t>(k / columns));
      put16(cell, static_cast<uint16_t>(k % columns));
      put16(cell, 15);
      put32(cell, index_of.at(sheets[i][k]));
      bodies += record(0x00FD, cell);
    }
    bodies += eof;
  }
  return globals + strings + eof + bodies;
}

// The start of a cell record: row, column, XF index.
inline std::string biff_cell(uint16_t row, uint16_t column, uint16_t xf = 15) {
  std::string out;
  put16(out, row);
  put16(out, column);
  put16(out, xf);
  return out;
}

// A NUMBER record.
inline std::string biff_number(uint16_t row, uint16_t column, double value, uint16_t xf = 15) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::string data = biff_cell(row, column, xf);
  put32(data, static_cast<uint32_t>(bits));
  put32(data, static_cast<uint32_t>(bits >> 32));
  return biff_record(0x0203, data);
}

// The BOF record of a BIFF5 substream of `kind` (5 globals, 0x10
// worksheet), as Excel 5.0 and 95 write it; Excel 95 writes the `version`
// of BIFF8, 0x0600, into the BOFs of its sheets.
inline std::string biff5_bof(uint16_t kind, uint16_t version = 0x0500) {
  std::string data;
  put16(data, version);
  put16(data, kind);
  put16(data, 0x0DBB);  // build
  put16(data, 0x07CC);  // year
  return biff_record(0x0809, data);
}

// A BIFF5 string: a u16 count of its bytes (u8 when `short_count`), then
// the bytes, in the workbook's code page.
inline std::string biff5_string(std::string_view bytes, bool short_count = false) {
  std::string out;
  if (short_count) {
    out += static_cast<char>(bytes.size());
  } else {
    put16(out, static_cast<uint16_t>(bytes.size()));
  }
  return out + std::string(bytes);
}

// A BIFF5 LABEL record of `bytes` in the workbook's code page.
inline std::string biff5_label(uint16_t row, uint16_t column, std::string_view bytes, uint16_t xf = 15) {
  return biff_record(0x0204, biff_cell(row, column, xf) + biff5_string(bytes));
}

// The CODEPAGE record.
inline std::string biff_code_page(uint16_t page) {
  std::string data;
  put16(data, page);
  return biff_record(0x0042, data);
}

// A BIFF8 FORMAT record: number format `id` shows as `code` (8-bit
// characters).
inline std::string biff_format(uint16_t id, std::string_view code) {
  std::string data;
  put16(data, id);
  put16(data, static_cast<uint16_t>(code.size()));
  data += '\0';  // flags: 8-bit characters
  return biff_record(0x041E, data + std::string(code));
}

// An XF record of number format `format`: 16 bytes in BIFF5, 20 in BIFF8.
inline std::string biff_xf(uint16_t format, uint16_t version = 0x0600) {
  std::string data;
  put16(data, 0);  // font
  put16(data, format);
  data.resize(version == 0x0500 ? 16 : 20, '\0');
  return biff_record(0x00E0, data);
}

struct BiffSheetRecords {
  std::string name;     // BIFF5: bytes in the workbook's code page; BIFF8: Latin-1
  std::string records;  // between its BOF and its EOF
};

// The version Excel 95 writes into the BOF of each sheet of its BIFF5
// workbooks.
inline constexpr uint16_t kExcel95SheetBof = 0x0600;

// A workbook stream of BIFF `version` (0x0500 as Excel 5.0 and 95 write
// into "Book", or 0x0600): the `globals` records, a BOUNDSHEET per sheet,
// the `trailer` records, then each worksheet, whose BOF says
// `sheet_version` (by default `version`).
inline std::string biff_workbook(uint16_t version, std::string_view globals,
                                 const std::vector<BiffSheetRecords>& sheets, std::string_view trailer = {},
                                 uint16_t sheet_version = 0) {
  const bool biff5 = version == 0x0500;
  if (sheet_version == 0) sheet_version = version;
  const auto bof = [biff5](uint16_t kind, uint16_t bof_version = 0x0500) {
    return biff5 ? biff5_bof(kind, bof_version) : biff_bof(kind);
  };
  const auto name_of = [biff5](std::string_view name) {
    std::string out(1, static_cast<char>(name.size()));
    if (!biff5) out += '\0';  // flags: 8-bit characters
    return out + std::string(name);
  };
  const std::string eof = biff_record(0x000A, "");
  size_t offset = bof(5).size() + globals.size() + trailer.size() + eof.size();
  for (const BiffSheetRecords& sheet : sheets) offset += 4 + 6 + name_of(sheet.name).size();
  std::string stream = bof(5) + std::string(globals);
  std::string bodies;
  for (const BiffSheetRecords& sheet : sheets) {
    std::string data;
    put32(data, static_cast<uint32_t>(offset + bodies.size()));
    data += std::string("\0\0", 2);  // visible worksheet
    stream += biff_record(0x0085, data + name_of(sheet.name));
    bodies += bof(0x10, sheet_version) + sheet.records + eof;
  }
  return stream + std::string(trailer) + eof + bodies;
}

// An Excel 95 workbook stream in code page 1252: sheets "Übersicht"
// (the text "Grüße" and the numbers 2.5 and 42) and "Zwei" (the text
// "für"), whose BOFs say `sheet_version`.
inline std::string excel95_book_1252(uint16_t sheet_version = 0x0500) {
  return biff_workbook(0x0500, biff_code_page(1252) + biff_xf(0, 0x0500),
                       {{"\xDC" "bersicht", biff5_label(0, 0, "Gr\xFC\xDF" "e") + biff_number(0, 1, 2.5, 0) +
                                                biff_number(1, 0, 42, 0)},
                        {"Zwei", biff5_label(0, 0, "f\xFCr")}},
                       {}, sheet_version);
}

// An Excel 95 workbook stream in code page 932 (Shift-JIS): sheet "表1"
// with the texts "契約書" and the half-width "ｱ", whose BOF says
// `sheet_version`.
inline std::string excel95_book_932(uint16_t sheet_version = 0x0500) {
  return biff_workbook(0x0500, biff_code_page(932),
                       {{"\x95\x5C\x31", biff5_label(0, 0, "\x8C\x5F\x96\xF1\x8F\x91") + biff5_label(0, 1, "\xB1")}},
                       {}, sheet_version);
}

// A BLANK record: a cell with a format and no value.
inline std::string biff_blank(uint16_t row, uint16_t column, uint16_t xf = 15) {
  return biff_record(0x0201, biff_cell(row, column, xf));
}

// A BIFF8 workbook stream of `entries` sheets "S1", "S2", ... that all name
// the data of one sheet, `records` between a BOF and an EOF. With `nested`
// each entry names a BOF of its own, the BOFs in a row before the records
// and their EOFs after them, so that every entry's sheet holds the next.
inline std::string biff_workbook_of_one_sheet(uint32_t entries, std::string_view records, bool nested) {
  const std::string bof = biff_bof(0x10);
  const std::string eof = biff_record(0x000A, "");
  std::string names;
  size_t data = biff_bof(5).size() + eof.size();
  for (uint32_t i = 0; i < entries; ++i) data += 4 + 8 + fmt::format("S{}", i + 1).size();
  for (uint32_t i = 0; i < entries; ++i) {
    const std::string name = fmt::format("S{}", i + 1);
    std::string entry;
    put32(entry, static_cast<uint32_t>(data + (nested ? i * bof.size() : 0)));
    entry += std::string("\0\0", 2);  // visible worksheet
    entry += static_cast<char>(name.size());
    entry += '\0';
    names += biff_record(0x0085, entry + name);
  }
  std::string stream = biff_bof(5) + names + eof;
  const uint32_t levels = nested ? entries : 1;
  for (uint32_t i = 0; i < levels; ++i) stream += bof;
  stream += records;
  for (uint32_t i = 0; i < levels; ++i) stream += eof;
  return stream;
}

// An .xls file of `biff_workbook_of_empty_strings(count)`.
inline std::string make_xls_of_empty_strings(uint32_t count) {
  return make_compound_file("Workbook", biff_workbook_of_empty_strings(count));
}


// How a test workbook is encrypted, as Excel does it: XOR obfuscation (Excel
// 95, or 97 and later with a legacy option), RC4 (Excel 97 to 2002), RC4
// CryptoAPI (Excel 2002 and later).
enum class BiffEncryption { Xor, Rc4, Rc4CryptoApi };

struct BiffPassword {
  std::string text;
  // XOR obfuscation's key and verifier of `text`, as Excel wrote them into
  // real workbooks: a test's own derivation would restate the reader's.
  uint16_t xor_key = 0;
  uint16_t xor_verifier = 0;
};

inline const BiffPassword kExcelDefaultPassword{"VelvetSweatshop", 0xB359, 0x9A0A};
inline const BiffPassword kOtherPassword{"abc", 0x514A, 0xCC1A};

namespace detail_for_test {

inline std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), size);
}

// XORs `bytes` with RC4's keystream of `key`, from keystream byte `skip` on.
inline void rc4_xor(std::string_view key, size_t skip, char* bytes, size_t count) {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<uint8_t>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  uint8_t i = 0, j = 0;
  for (size_t n = 0; n < skip + count; ++n) {
    j = static_cast<uint8_t>(j + s[++i]);
    std::swap(s[i], s[j]);
    const uint8_t k = s[static_cast<uint8_t>(s[i] + s[j])];
    if (n >= skip) bytes[n - skip] = static_cast<char>(bytes[n - skip] ^ k);
  }
}

inline uint16_t u16_at(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// What follows a password shorter than 16 bytes in XOR obfuscation's array.
inline constexpr uint8_t kXorPad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                        0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

inline std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

}  // namespace detail_for_test

// `stream` (a plain BIFF5 or BIFF8 workbook stream) encrypted with
// `password`: a FILEPASS record after the globals' BOF (the sheets'
// offsets moved past it), then every record after it as Excel encrypts it.
// `key_bits`: RC4 CryptoAPI's key size (40 to 128).
inline std::string encrypt_biff_stream(std::string_view stream, BiffEncryption encryption,
                                       const BiffPassword& password, uint32_t key_bits = 128) {
  using namespace detail_for_test;
  const bool biff5 = stream.size() >= 6 && static_cast<uint8_t>(stream[5]) == 0x05;
  std::string filepass;
  std::function<std::string(uint32_t)> block_key;  // RC4: each 1024 bytes' key
  const std::string salt = "0123456789abcdef";
  std::string verifier = "a verifier, 16 b";
  if (encryption == BiffEncryption::Xor) {
    if (!biff5) put16(filepass, 0);
    put16(filepass, password.xor_key);
    put16(filepass, password.xor_verifier);
  } else if (encryption == BiffEncryption::Rc4) {
    const std::string h0 = digest(EVP_md5(), utf16le(password.text)).substr(0, 5);
    std::string repeated;
    for (int i = 0; i < 16; ++i) repeated += h0 + salt;
    const std::string h1 = digest(EVP_md5(), repeated).substr(0, 5);
    block_key = [h1](uint32_t block) {
      std::string number;
      put32(number, block);
      return digest(EVP_md5(), h1 + number);
    };
    std::string hash = digest(EVP_md5(), verifier);
    rc4_xor(block_key(0), 0, verifier.data(), 16);
    rc4_xor(block_key(0), 16, hash.data(), 16);
    for (uint16_t v : {1, 1, 1}) put16(filepass, v);
    filepass += salt + verifier + hash;
  } else {
    const std::string h0 = digest(EVP_sha1(), salt + utf16le(password.text));
    block_key = [h0, key_bits](uint32_t block) {
      std::string number;
      put32(number, block);
      std::string key = digest(EVP_sha1(), h0 + number).substr(0, key_bits / 8);
      if (key_bits == 40) key.resize(16, '\0');
      return key;
    };
    std::string hash = digest(EVP_sha1(), verifier);
    rc4_xor(block_key(0), 0, verifier.data(), 16);
    rc4_xor(block_key(0), 16, hash.data(), 20);
    std::string header;
    for (uint32_t v : {0x24u, 0u, 0x6801u, 0x8004u, key_bits, 1u, 0u, 0u}) put32(header, v);
    header += utf16le(std::string_view("Microsoft Base Cryptographic Provider v1.0\0", 43));
    for (uint16_t v : {1, 4, 2}) put16(filepass, v);
    put32(filepass, 0x24);
    put32(filepass, static_cast<uint32_t>(header.size()));
    filepass += header;
    put32(filepass, 16);
    filepass += salt + verifier;
    put32(filepass, 20);
    filepass += hash;
  }

  const std::string filepass_record = biff_record(0x002F, filepass);
  const size_t bof_end = 4 + u16_at(stream, 2);
  std::string out = std::string(stream.substr(0, bof_end)) + filepass_record;
  const size_t first = out.size();
  out += stream.substr(bof_end);
  std::map<size_t, std::string> keystreams;  // RC4's of each block
  for (size_t at = first; at + 4 <= out.size();) {
    const uint16_t type = u16_at(out, at);
    const size_t size = u16_at(out, at + 2);
    size_t from = at + 4;
    const size_t end = std::min(out.size(), from + size);
    if (type == 0x0085 && size >= 4) {
      uint32_t offset = u16_at(out, from) | (uint32_t{u16_at(out, from + 2)} << 16);
      std::string moved;
      put32(moved, offset + static_cast<uint32_t>(filepass_record.size()));
      out.replace(from, 4, moved);
      from += 4;  // the offset stays in the clear
    }
    const bool clear = type == 0x0809 || type == 0x002F || type == 0x00E1 || type == 0x0194 || type == 0x0195 ||
                       type == 0x0196 || type == 0x0138;
    for (size_t p = from; p < end && !clear; ++p) {
      if (encryption == BiffEncryption::Xor) {
        const size_t i = (p + size) % 16;
        const uint8_t plain = i < password.text.size() ? static_cast<uint8_t>(password.text[i])
                                                         : kXorPad[i - password.text.size()];
        const uint8_t key_byte = static_cast<uint8_t>(i % 2 == 0 ? password.xor_key : password.xor_key >> 8);
        const uint8_t x = static_cast<uint8_t>(plain ^ key_byte);
        const uint8_t array = static_cast<uint8_t>((x >> 1) | (x << 7));
        const uint8_t v = static_cast<uint8_t>(out[p]);
        out[p] = static_cast<char>(static_cast<uint8_t>((v << 5) | (v >> 3)) ^ array);
      } else {
        auto& keystream = keystreams[p / 1024];
        if (keystream.empty()) {
          keystream.assign(1024, '\0');
          rc4_xor(block_key(static_cast<uint32_t>(p / 1024)), 0, keystream.data(), keystream.size());
        }
        out[p] = static_cast<char>(out[p] ^ keystream[p % 1024]);
      }
    }
    at = end;
  }
  return out;
}

}  // namespace tarnwick::testing
