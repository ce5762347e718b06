// Small writers of the document formats the application reads, for the
// generated benchmark folder: each takes plain lines of ASCII text and
// returns the bytes of a file whose extracted text is those lines.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::bench {

struct ZipEntry {
  std::string name;
  std::string data;
};
// A ZIP archive of deflated entries.
std::string make_zip(const std::vector<ZipEntry>& entries);

// `text` with '&', '<', '>' and '"' escaped for XML and HTML.
std::string xml_escape(std::string_view text);

std::string make_html(const std::string& title, const std::vector<std::string>& lines);
// One paragraph per line.
std::string make_docx(const std::vector<std::string>& lines);
// One row per line in column A of one sheet, through the shared-strings table.
std::string make_xlsx(const std::vector<std::string>& lines);
// Uncompressed pages of 50 lines in Helvetica.
std::string make_pdf(const std::vector<std::string>& lines);

// `text` as lines of at most `width` bytes, broken at spaces, with bytes
// above 0x7F and control characters turned into spaces.
std::vector<std::string> ascii_lines(std::string_view text, size_t width);

}  // namespace tarnwick::bench
