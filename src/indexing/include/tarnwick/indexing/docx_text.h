// The text of a .docx package: the character data of the text elements
// ("w:t", or any qualified name ending in ":t") of "word/document.xml", in
// document order, each trimmed run followed by one space. A run is the
// character data between two tags (or comments, CDATA sections, processing
// instructions); the references in it ("&amp;", "&#x41;") are part of it,
// decoded. Every other part of the package is ignored.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "tarnwick/indexing/extract_result.h"

namespace tarnwick {

// Fails when `package` is not a ZIP archive, has no readable
// "word/document.xml", or that part is not well-formed UTF-8 XML.
ExtractResult<std::string> extract_docx_bytes(std::string_view package);

// `extract_docx_bytes` of the file at `path`; a file that cannot be read
// fails.
ExtractResult<std::string> extract_docx(const std::string& path);

}  // namespace tarnwick
