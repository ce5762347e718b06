/*
 * Builds small in-memory files in several document formats from lines of text: HTML pages, PDFs,
 * and ZIP packages of Office Open XML parts for DOCX and XLSX. Each writer escapes the text for
 * its format and assembles the bytes in one string. The DOCX and XLSX writers build their XML
 * parts and hand them to make_zip. make_zip deflates each part through deflate_raw and writes
 * little-endian headers with put16 and put32. ascii_lines stands apart from the writers: it turns
 * arbitrary text into the short printable lines they take.
 */
#include "mixed_formats.h"

#include <fmt/format.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace tarnwick::bench {
namespace {

// Writes the low 16 bits of v little-endian, low byte first, as ZIP headers need; higher bits are
// dropped, so 0x12345 writes 0x45 then 0x23.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 becomes the bytes 50 4b 03 04.
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Raw deflate (no zlib header), as ZIP stores it.
std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits -15 select a raw deflate stream with a 32 KiB window and no zlib header
  // or checksum; memory level 8 is zlib's default.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives the worst-case output size for this input, so a single deflate call with
  // Z_FINISH can finish inside the buffer without the usual output loop.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // The buffer is cut to the bytes actually written. The stream state is freed before the result
  // is checked, so a failure still releases it.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

// Each entry is written as a local header, its name and its deflated data, while the central
// directory is built in a second string. The directory goes after all entries, and the end record
// points back at it. There are no ZIP64 records: sizes and offsets are written in 32 bits and
// counts in 16.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, directory;
  for (const ZipEntry& entry : entries) {
    const std::string packed = deflate_raw(entry.data);
    // The CRC-32 covers the uncompressed data, and both headers record it.
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    // The entry's local header starts at this offset; the central directory entry stores it so
    // that readers can find the entry.
    const auto offset = static_cast<uint32_t>(out.size());
    // Both the local and the central header use this, so they always agree on method, CRC, sizes
    // and name length; the last 0 is the extra-field length.
    auto common = [&](std::string& s) {
      put16(s, 20), put16(s, 0), put16(s, 8), put16(s, 0), put16(s, 0x21);  // version, flags, deflate, time, date
      put32(s, crc), put32(s, static_cast<uint32_t>(packed.size())), put32(s, static_cast<uint32_t>(entry.data.size()));
      put16(s, static_cast<uint32_t>(entry.name.size())), put16(s, 0);
    };
    put32(out, 0x04034b50);
    common(out);
    // No extra field and no data descriptor follow, since flags are 0 and the CRC and sizes are
    // already in the header.
    out += entry.name + packed;
    put32(directory, 0x02014b50);
    // The central record has one extra leading field, version made by, before the fields it shares
    // with the local header.
    put16(directory, 20);
    common(directory);
    // Comment length, disk number, internal and external attributes are all zero, followed by the
    // local header offset taken above.
    put16(directory, 0), put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
    directory += entry.name;
  }
  // The directory offset is taken after the last entry, where the directory is about to be
  // appended.
  const auto directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  // Both disk numbers are zero, because the archive has a single part.
  put16(out, 0), put16(out, 0);
  // The count of entries on this disk and the total count are the same number.
  put16(out, static_cast<uint32_t>(entries.size())), put16(out, static_cast<uint32_t>(entries.size()));
  // Directory size, then its offset from the start, then a zero-length archive comment.
  put32(out, static_cast<uint32_t>(directory.size())), put32(out, directory_offset), put16(out, 0);
  return out;
}

// Reserves the input length as a lower bound, since each escape only grows the text. An apostrophe
// passes through unchanged; the writers here place escaped text only inside element content.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The title and every line are escaped, and each line becomes its own paragraph; an empty list
// still gives a complete page with an empty body.
std::string make_html(const std::string& title, const std::vector<std::string>& lines) {
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + xml_escape(title) +
                    "</title></head>\n<body>\n";
  for (const std::string& line : lines) out += "<p>" + xml_escape(line) + "</p>\n";
  return out + "</body></html>\n";
}

// xml:space="preserve" keeps the leading and trailing spaces of each run. Three parts are packed:
// the content-type map, the package relationship naming word/document.xml as the main document,
// and the document itself.
std::string make_docx(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) {
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escape(line) + "</w:t></w:r></w:p>";
  }
  const std::string ns = "http://schemas.openxmlformats.org";
  return make_zip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"" + ns +
           "/package/2006/content-types\"><Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
           "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + ns +
                          "/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns +
                          "/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                          "</Relationships>"},
      {"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + ns +
                                "/wordprocessingml/2006/main\"><w:body>" + body + "</w:body></w:document>"},
  });
}

// Packs six parts: content types, the package relationship to the workbook, the workbook with one
// sheet, its relationships to the sheet and the shared strings, the strings, and the sheet.
// Duplicate lines still get their own string entry, so count and uniqueCount both equal the line
// count.
std::string make_xlsx(const std::vector<std::string>& lines) {
  std::string strings, rows;
  for (size_t i = 0; i < lines.size(); ++i) {
    strings += "<si><t xml:space=\"preserve\">" + xml_escape(lines[i]) + "</t></si>";
    // Line i becomes shared string i and row i + 1, because rows count from 1. The first line is
    // cell A1, whose value 0 points at the first <si>; t="s" marks the value as a shared-string
    // index.
    rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\" t=\"s\"><v>{1}</v></c></row>", i + 1, i);
  }
  const std::string ns = "http://schemas.openxmlformats.org";
  const std::string main = ns + "/spreadsheetml/2006/main";
  const std::string rel = ns + "/officeDocument/2006/relationships";
  return make_zip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"" + ns +
           "/package/2006/content-types\"><Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
           "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
           "PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
           "PartName=\"/xl/sharedStrings.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>"},
      {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + ns +
                          "/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + rel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" +
                              rel + "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + ns +
           "/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + main + "\" count=\"" +
                                   std::to_string(lines.size()) + "\" uniqueCount=\"" + std::to_string(lines.size()) +
                                   "\">" + strings + "</sst>"},
      {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + main +
                                       "\"><sheetData>" + rows + "</sheetData></worksheet>"},
  });
}

std::string make_pdf(const std::vector<std::string>& lines) {
  constexpr size_t kLinesPerPage = 50;
  // Pages are the line count divided by 50, rounded up, with at least one: 120 lines give 3 pages,
  // and no lines give one blank page.
  const size_t pages = std::max<size_t>(1, (lines.size() + kLinesPerPage - 1) / kLinesPerPage);
  // Objects: 1 catalog, 2 page tree, 3 font, then per page its page and content stream.
  std::vector<std::string> objects(3 + 2 * pages);
  std::string kids;
  for (size_t p = 0; p < pages; ++p) {
    // Object numbers start at 1, so page p takes object 4 + 2p for its page and 5 + 2p for its
    // contents, stored at index number - 1; with 3 pages the last content stream is object 9.
    const size_t page_id = 4 + 2 * p, content_id = page_id + 1;
    kids += fmt::format("{} 0 R ", page_id);
    // Opens a text object in font F1 at 10 points with 12-point leading, starting near the top
    // left. Each line is shown and then T* moves down one leading, so the 50th line sits at y =
    // 800 - 49 × 12 = 212.
    std::string stream = "BT /F1 10 Tf 12 TL 40 800 Td\n";
    for (size_t l = p * kLinesPerPage; l < std::min(lines.size(), (p + 1) * kLinesPerPage); ++l) {
      std::string escaped;
      for (char c : lines[l]) {
        // A backslash goes before parentheses and backslashes, the characters that would otherwise
        // end or escape a PDF literal string.
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
      }
      stream += "(" + escaped + ") Tj T*\n";
    }
    stream += "ET";
    objects[page_id - 1] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 842] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R "
        ">>",
        content_id);
    // The length counts only the stream's own bytes; the newline before endstream is the
    // end-of-line marker PDF allows there and is left out.
    objects[content_id - 1] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream);
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  // Every page object hangs directly off the one page tree, in page order.
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  // Helvetica is one of the standard PDF fonts, so no font file is embedded.
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Each object's byte offset is recorded before its "N 0 obj" line is written, because the
    // cross-reference table needs it.
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = out.size();
  // The table has one more entry than there are objects: entry 0 heads the free list with
  // generation 65535.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry is exactly 20 bytes: a ten-digit zero-padded offset, a five-digit generation, the
  // in-use flag n, and a space and newline.
  for (size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  // startxref gives the byte offset of the xref keyword.
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

std::vector<std::string> ascii_lines(std::string_view text, size_t width) {
  std::vector<std::string> out;
  std::string line;
  // Drops trailing spaces and skips a line that ends up empty, so blank input lines and lines of
  // only control bytes vanish. A '\r' before '\n' becomes a trailing space and is trimmed here.
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    line.clear();
  };
  for (char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (c == '\n') {
      flush();
      continue;
    }
    // Bytes below 0x20 or above 0x7E, including tabs, '\r' and DEL, become spaces.
    line += (c < 0x20 || c > 0x7E) ? ' ' : raw;
    // The check runs after each byte, so a line reaches exactly width bytes before it is broken,
    // and no output line is longer.
    if (line.size() >= width) {
      const size_t space = line.rfind(' ');
      // With no space, or only a leading one, the whole width-byte line goes out as it is, so a
      // word longer than width is cut at width.
      if (space == std::string::npos || space == 0) {
        flush();
      } else {
        // Otherwise the line breaks at its last space, and the partial word after it starts the
        // next line: with width 10, "hello worl" flushes "hello" and keeps "worl".
        std::string rest = line.substr(space + 1);
        line.resize(space);
        flush();
        line = std::move(rest);
      }
    }
  }
  // Emits any text after the last newline.
  flush();
  return out;
}

}  // namespace tarnwick::bench
