// The text of an HTML page as a browser shows it: markup told from text as
// a browser's tokenizer tells it, character references decoded, the words
// on either side of a block boundary kept apart, scripts and style sheets
// left out, white space collapsed.
//
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// A "<" opens markup only before an ASCII letter, "/", "!" or "?"; any
// other "<", and every ">" outside markup, is text. A tag ends at the first
// ">" outside a quoted attribute value; a comment at "-->" or "--!>" ("<!-->"
// and "<!--->" end at once), so Word's conditional comments are comments;
// "<?", "<!" without a comment (a document type) and "</" without a letter
// at the next ">". A page that ends inside markup ends there.
// The tags of block elements, <br> and table cells stand for a line break.
// The content of script, style, template, iframe, noembed and noframes
// elements is left out up to their end tag, and that of title and textarea
// (references decoded), xmp and plaintext is text, as a browser reads them
// (for a script, "<!--" ... "-->" around a "<script>...</script>" keeps
// that end tag in the script). Numeric and named character references are
// decoded as a browser decodes them in text (invalid code points become
// U+FFFD; an "&" that starts no reference stays). What remains is split at
// runs of Unicode White_Space characters and the non-empty pieces are
// joined with one space. `html` must be valid UTF-8; so is the result,
// which is at most a fifth longer than `html`.
std::string html_to_text(std::string_view html);

}  // namespace tarnwick
