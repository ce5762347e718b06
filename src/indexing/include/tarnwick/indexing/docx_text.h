// The text of a .docx package: the text of "word/document.xml" as Word
// shows it. Elements are told by namespace, whatever their prefix: Word's
// (transitional or strict), Office Math's, DrawingML's and markup
// compatibility's; a prefix that is not declared stands for the namespace
// Office writes it for ("w", "m", "a", "mc"). The character data of the
// text elements ("w:t", "m:t", "a:t"), references decoded and CDATA
// sections included, joins as written: a word that formatting splits into several
// runs stays one word. Each paragraph and table cell ends with a line break;
// a run's tab, line break, carriage return and non-breaking hyphen read as
// those characters (and a positional tab a tab), its soft hyphen as nothing;
// a line break of drawing text ("a:br") reads as one. Left out: deleted
// text, text moved away (read where it moved to), field codes (a field's
// result is read), the guide text of a ruby ("w:rt"; its base is read),
// and every copy after the first of a content given several times for
// older readers ("mc:AlternateContent").
// Every other part of the package (headers, footers, notes, comments) is
// ignored.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "tarnwick/indexing/extract_result.h"

namespace tarnwick {

// Fails when `package` is not a ZIP archive, has no readable
// "word/document.xml", or that part is not well-formed UTF-8 XML. The part
// is parsed as it inflates: it may inflate to four times the extraction
// bound, its text and a window of it must each fit the bound, or it fails
// as beyond the bound.
ExtractResult<std::string> extract_docx_bytes(std::string_view package);

// `extract_docx_bytes` of the file at `path`; a file that cannot be read
// fails.
ExtractResult<std::string> extract_docx(const std::string& path);

}  // namespace tarnwick
