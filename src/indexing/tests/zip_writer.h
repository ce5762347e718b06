// A small ZIP writer for tests: builds packages with stored, deflate and
// zstd entries, and lets a test damage any field afterwards.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// Each value is written as-is into the method field of both the local and the central header.
enum class ZipMethod : uint16_t { Stored = 0, Deflate = 8, Zstd = 93 };

// An entry's data as stored, with the size and CRC-32 it claims: for
// archives whose data and claims disagree, or too large to hold inflated.
struct RawEntry {
  // The bytes placed after the local header, exactly as given.
  std::string data;
  // The uncompressed size the headers claim, whatever the data really inflates to.
  uint32_t size = 0;
  // The CRC-32 the headers claim; it is not checked against the data.
  uint32_t crc = 0;
};

struct ZipInput {
  std::string name;
  std::string content;
  ZipMethod method = ZipMethod::Deflate;
  std::optional<RawEntry> raw;  // stored in place of `content` compressed
};

// Offsets of the interesting fields of a written archive.
struct ZipLayout {
  // Absolute offset of each local header, in input order.
  std::vector<size_t> local_headers;
  // Absolute offset of each central entry, in the same order.
  std::vector<size_t> central_entries;
  // Absolute offset of the end record's signature.
  size_t end_record = 0;
};

// Little-endian: the low byte first.
inline void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// Stored content is returned as a copy; zstd uses level 3; deflate produces raw data with no zlib
// header, because the window bits are negative.
inline std::string compress(std::string_view content, ZipMethod method) {
  if (method == ZipMethod::Stored) return std::string(content);
  if (method == ZipMethod::Zstd) {
    // The output is sized by ZSTD_compressBound and then cut to the length the compressor wrote.
    std::string out(ZSTD_compressBound(content.size()), '\0');
    size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    out.resize(n);
    return out;
  }
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for deflateBound plus 16 bytes, so a single Z_FINISH call can write the whole stream.
  std::string out(deflateBound(&stream, content.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // total_out is the number of bytes deflate produced.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Writes each entry's local header and data to `out` while collecting its central entry in
// `central`. The directory is appended once all data is written, and the end record follows it.
inline std::string make_zip(const std::vector<ZipInput>& inputs, ZipLayout* layout = nullptr) {
  std::string out;
  std::string central;
  ZipLayout where;
  std::vector<size_t> central_offsets;
  for (const ZipInput& input : inputs) {
    // When raw data is given, its data, CRC and size are used unchanged, and `content` and
    // compression are ignored.
    std::string data = input.raw ? input.raw->data : compress(input.content, input.method);
    uint32_t crc = input.raw ? input.raw->crc
                             : static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(input.content.data()),
                                                             input.content.size()));
    uint32_t size = input.raw ? input.raw->size : static_cast<uint32_t>(input.content.size());
    size_t offset = out.size();
    where.local_headers.push_back(offset);
    put32(out, 0x04034b50);
    // Version needed 20, flags 0, the method, then 4 zero bytes for time and date.
    put16(out, 20);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(input.method));
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(data.size()));
    put32(out, size);
    put16(out, static_cast<uint16_t>(input.name.size()));
    // Extra field length 0, so the data starts right after the name.
    put16(out, 0);
    out += input.name;
    out += data;

    // Recorded relative to the start of `central`; converted to absolute offsets once the
    // directory's start is known.
    central_offsets.push_back(central.size());
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, static_cast<uint16_t>(input.method));
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(data.size()));
    put32(central, size);
    put16(central, static_cast<uint16_t>(input.name.size()));
    // Extra and comment lengths, disk number and internal attributes are all 0, then 4 bytes of
    // external attributes.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    // The offset of this entry's local header, which later damage cases overwrite.
    put32(central, static_cast<uint32_t>(offset));
    central += input.name;
  }
  size_t central_start = out.size();
  // The directory starts right after the last entry's data.
  for (size_t offset : central_offsets) where.central_entries.push_back(central_start + offset);
  out += central;
  where.end_record = out.size();
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The counts for this disk and in total, both as 16-bit values.
  put16(out, static_cast<uint16_t>(inputs.size()));
  put16(out, static_cast<uint16_t>(inputs.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, static_cast<uint32_t>(central_start));
  // Comment length 0, which must stay the last 2 bytes for tests that append a comment.
  put16(out, 0);
  if (layout) *layout = where;
  return out;
}

// Overwrites 4 bytes at `at` in little-endian order; std::string::replace throws std::out_of_range
// if `at` is past the end.
inline void set32(std::string& bytes, size_t at, uint32_t v) {
  std::string b;
  put32(b, v);
  bytes.replace(at, 4, b);
}
inline void set16(std::string& bytes, size_t at, uint16_t v) {
  std::string b;
  put16(b, v);
  bytes.replace(at, 2, b);
}

// Field offsets inside a central entry and a local header.
inline constexpr size_t kCentralFlags = 8;
inline constexpr size_t kCentralMethod = 10;
inline constexpr size_t kCentralCrc = 16;
inline constexpr size_t kCentralCompressedSize = 20;
inline constexpr size_t kCentralSize = 24;
// Offsets from the start of a central entry as make_zip lays it out; the local offset lands at 42
// after a 4-byte signature and 38 bytes of fixed fields.
inline constexpr size_t kCentralLocalOffset = 42;
// Offsets from the end record's signature: 10 is the total entry count (the count for this disk is
// at 8), and 16 is the directory's start.
inline constexpr size_t kEndEntryCount = 10;
inline constexpr size_t kEndDirectoryOffset = 16;

// `pieces` repeated `times` over, compressed with zstd as one stream, with
// its size and CRC-32: a small package that inflates far beyond what a test
// could hold.
inline RawEntry zstd_repeated(std::string_view head, std::string_view piece, size_t times, std::string_view tail) {
  // Streams every part through one compression context and keeps only the compressed output, while
  // the size and CRC-32 build up over the uncompressed input.
  RawEntry entry;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  // One output buffer of the size zstd recommends for streaming, reused for every call.
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  uint64_t size = 0;
  uLong crc = 0;
  auto feed = [&](std::string_view part, ZSTD_EndDirective mode) {
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(part.data()), part.size());
    size += part.size();
    ZSTD_inBuffer in{part.data(), part.size(), 0};
    for (;;) {
      ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
      size_t left = ZSTD_compressStream2(context.get(), &out, &in, mode);
      entry.data.append(buffer.data(), out.pos);
      // With ZSTD_e_continue it stops once all input is consumed; with ZSTD_e_end it stops when
      // zstd reports 0 bytes left, meaning the frame is fully flushed.
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) break;
    }
  };
  // All parts go into a single frame, which only the tail ends.
  feed(head, ZSTD_e_continue);
  for (size_t i = 0; i < times; ++i) feed(piece, ZSTD_e_continue);
  feed(tail, ZSTD_e_end);
  entry.size = static_cast<uint32_t>(size);
  entry.crc = static_cast<uint32_t>(crc);
  return entry;
}

// A minimal .docx package whose main part is `document_xml`.
inline std::string make_docx(std::string_view document_xml, ZipMethod method = ZipMethod::Deflate) {
  // Two entries: a content-types part that is always deflated, and the main part written with
  // `method`.
  return make_zip({{"[Content_Types].xml", "<Types/>", ZipMethod::Deflate},
                   {"word/document.xml", std::string(document_xml), method}});
}

// A document.xml whose body holds `runs` (already marked up).
inline std::string word_document(std::string_view body) {
  // `body` is placed between the body tags exactly as given, with no escaping.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>") +
         std::string(body) + "</w:body></w:document>";
}

}  // namespace tarnwick::testing
