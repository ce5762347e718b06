// A small PDF writer for tests and benchmarks: one-page documents whose page
// content is given (Flate-compressed as a real producer would), and recipes
// for hostile ones that take poppler gigabytes or minutes from a few KB.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tarnwick::testing {

// Deflates (zlib format, as /FlateDecode wants) `head`, `unit` `count` times,
// then `tail`, without holding the inflated content; at `level`
// Z_NO_COMPRESSION the stream is as large as its content.
inline std::string flate_repeated(std::string_view head, std::string_view unit, uint64_t count,
                                  std::string_view tail, int level = Z_DEFAULT_COMPRESSION) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) throw std::runtime_error("deflateInit");
  std::string out;
  char buffer[65536];
  auto feed = [&](std::string_view bytes, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0 || stream.avail_in > 0);
  };
  feed(head, Z_NO_FLUSH);
  // Units gathered into blocks of about 1 MiB, fed a block at a time.
  std::string block;
  const uint64_t per_block = unit.empty() ? 0 : std::max<uint64_t>(1, (uint64_t{1} << 20) / unit.size());
  for (uint64_t done = 0; done < count;) {
    const uint64_t take = std::min(per_block, count - done);
    if (block.size() != take * unit.size()) {
      block.clear();
      for (uint64_t i = 0; i < take; ++i) block += unit;
    }
    feed(block, Z_NO_FLUSH);
    done += take;
  }
  feed(tail, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// A one-page PDF whose page content stream is `flate_content` (already
// compressed), with Helvetica as the font /F1.
inline std::string make_pdf(const std::string& flate_content) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", flate_content.size(), flate_content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

// An ordinary page: each line of `lines` (ASCII, no parentheses or
// backslashes) below the one before.
inline std::string pdf_of_lines(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 11 Tf 14 TL 72 740 Td\n";
  for (const std::string& line : lines) content += "(" + line + ") Tj T*\n";
  content += "ET\n";
  return make_pdf(flate_repeated(content, "", 0, ""));
}

// `count` saves of the graphics state, never restored: poppler keeps a copy
// of the state for each (about 1 KB), so 1,000,000 take about a gigabyte.
inline std::string pdf_of_saved_states(uint64_t count) { return make_pdf(flate_repeated("", "q ", count, "")); }

// The same stored, not compressed: a file of about `megabytes` MB that
// passes any memory limit early in its page.
inline std::string large_pdf_of_saved_states(uint64_t megabytes) {
  return make_pdf(flate_repeated("", "q ", megabytes * 500'000, "", Z_NO_COMPRESSION));
}

// One line of text drawn `count` times at one position: poppler's text
// layout compares each new character with the ones around it, so the time
// grows much faster than the count (3.6 million: minutes).
inline std::string pdf_of_one_line_repeated(uint64_t count) {
  return make_pdf(flate_repeated("BT /F1 12 Tf\n", "1 0 0 1 72 712 Tm (The quick brown fox jumps over the dog.) Tj\n",
                                 count, "ET\n"));
}

}  // namespace tarnwick::testing
