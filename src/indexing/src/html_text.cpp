#include "tarnwick/indexing/html_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "char_reference.h"
#include "html_entities.h"
#include "quorlin/common/utf8.h"

namespace tarnwick {
namespace {

// The characters with the Unicode White_Space property.
bool is_unicode_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The length of the white-space character at `text[i]`, or 0 when the
// character there is not white space. Bytes that do not decode count as
// ordinary characters.
size_t white_space_length(std::string_view text, size_t i) {
  auto b = static_cast<uint8_t>(text[i]);
  if (b < 0x80) return is_unicode_white_space(b) ? 1 : 0;
  size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (length == 1 || text.size() - i < length) return 0;
  uint32_t cp = b & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
  return is_unicode_white_space(cp) ? length : 0;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// Elements that begin and end a line of their own when a browser renders
// the page; their tags separate the words on either side.
constexpr std::string_view kBreakingElements[] = {
    "address", "article", "aside",  "blockquote", "body",   "br",      "caption", "center", "dd",
    "details", "dialog",  "dir",    "div",        "dl",     "dt",      "fieldset", "figcaption", "figure",
    "footer",  "form",    "frameset", "h1",       "h2",     "h3",      "h4",      "h5",     "h6",
    "head",    "header",  "hgroup", "hr",         "html",   "legend",  "li",      "main",   "menu",
    "nav",     "ol",      "option", "p",          "pre",    "section", "summary", "table",  "tbody",
    "td",      "tfoot",   "th",     "thead",      "title",  "tr",      "ul",
};

// Elements whose content is not text of the page.
constexpr std::string_view kHiddenElements[] = {"script", "style", "template"};

template <size_t N>
bool holds(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

struct Tag {
  std::string name;  // ASCII-lowered; empty for comments, declarations and the like
  bool closing = false;
};

// `inside` is what lies between "<" and ">".
Tag tag_of(std::string_view inside) {
  Tag tag;
  size_t i = 0;
  if (i < inside.size() && inside[i] == '/') {
    tag.closing = true;
    ++i;
  }
  if (i == inside.size() || !is_ascii_alnum(inside[i]) || (inside[i] >= '0' && inside[i] <= '9')) return {};
  for (; i < inside.size() && is_ascii_alnum(inside[i]); ++i) tag.name += ascii_lower(inside[i]);
  return tag;
}

// Where the end tag of the hidden element `name` starts in `html` at or
// after `from`, or the end of the input when it is never closed.
size_t end_of_hidden_content(std::string_view html, size_t from, std::string_view name) {
  for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    size_t after = at + 2 + name.size();
    if (after > html.size()) break;
    bool same = std::equal(name.begin(), name.end(), html.begin() + static_cast<std::ptrdiff_t>(at + 2),
                           [](char a, char b) { return a == ascii_lower(b); });
    if (!same) continue;
    if (after == html.size() || std::string_view(" \t\n\f\r/>").find(html[after]) != std::string_view::npos) return at;
  }
  return html.size();
}

std::optional<std::string_view> named_reference(std::string_view name) {
  auto table = detail::html_named_references();
  auto at = std::lower_bound(table.begin(), table.end(), name,
                             [](const detail::HtmlEntity& e, std::string_view n) { return e.name < n; });
  if (at == table.end() || at->name != name) return std::nullopt;
  return at->text;
}

void append_code_point(std::string& out, uint32_t code) {
  auto table = detail::html_numeric_replacements();
  auto at = std::lower_bound(table.begin(), table.end(), code,
                             [](const detail::NumericReplacement& r, uint32_t c) { return r.code < c; });
  if (at != table.end() && at->code == code) {
    out += at->text;
  } else if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    quorlin::append_utf8(out, U'\uFFFD');
  } else {
    quorlin::append_utf8(out, static_cast<char32_t>(code));
  }
}

// The longest name of the table, its ";" included.
constexpr size_t kLongestReferenceName = 32;

// Decodes the reference that starts with the "&" at `html[at]` into `out`,
// as a browser reads one in text: a number in decimal or after "x" in hex
// with an optional ";", or the longest name of the table that the text
// begins with (only the legacy names stand without their ";"). Anything
// else leaves the "&" as it is. Result: where the text goes on.
size_t decode_reference(std::string_view html, size_t at, std::string& out) {
  std::string_view rest = html.substr(at + 1);
  if (!rest.empty() && rest[0] == '#') {
    bool hex = rest.size() > 1 && (rest[1] | 0x20) == 'x';
    const size_t digits = hex ? 2 : 1;
    const ReferenceNumber number = read_reference_number(rest.substr(std::min(digits, rest.size())), hex);
    if (number.length == 0) {
      out += '&';
      return at + 1;
    }
    size_t end = digits + number.length;
    if (end < rest.size() && rest[end] == ';') ++end;
    append_code_point(out, number.value);
    return at + 1 + end;
  }
  size_t run = 0;
  while (run < rest.size() && run < kLongestReferenceName && is_ascii_alnum(rest[run])) ++run;
  if (run < rest.size() && rest[run] == ';') {
    if (auto text = named_reference(rest.substr(0, run + 1))) {
      out += *text;
      return at + 2 + run;
    }
  }
  for (size_t length = run; length > 0; --length) {
    if (auto text = named_reference(rest.substr(0, length))) {
      out += *text;
      return at + 1 + length;
    }
  }
  out += '&';
  return at + 1;
}

// Text with every run of white space collapsed into one space and none at
// either end, built in one pass so that a large page is held once more,
// not twice.
class CollapsedText {
 public:
  explicit CollapsedText(size_t capacity) { out_.reserve(capacity); }

  // `piece` must not end inside a UTF-8 sequence.
  void append(std::string_view piece) {
    size_t i = 0;
    while (i < piece.size()) {
      size_t ws = white_space_length(piece, i);
      if (ws > 0) {
        pending_space_ = !out_.empty();
        i += ws;
        continue;
      }
      if (pending_space_) {
        out_ += ' ';
        pending_space_ = false;
      }
      out_ += piece[i++];
    }
  }
  void append_break() { pending_space_ = !out_.empty(); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_space_ = false;
};

}  // namespace

std::string html_to_text(std::string_view html) {
  // '<', '>' and '&' never occur inside a multi-byte UTF-8 sequence, so a
  // byte walk sees exactly the characters a character walk would.
  // References may grow the text by a fifth at most (see html_entities.h);
  // room for that up front spares a copy of a large page's text, and pages
  // never written to cost no memory.
  CollapsedText out(html.size() + html.size() / 5);
  std::string reference;
  size_t i = 0;
  while (i < html.size()) {
    size_t special = std::min(html.find_first_of("<>&", i), html.size());
    out.append(html.substr(i, special - i));
    i = special;
    if (i == html.size()) break;
    if (html[i] == '<') {
      size_t close = html.find('>', i + 1);
      if (close == std::string_view::npos) break;  // a "<" never closed drops the rest
      Tag tag = tag_of(html.substr(i + 1, close - i - 1));
      i = close + 1;
      if (holds(kBreakingElements, tag.name)) out.append_break();
      if (!tag.closing && holds(kHiddenElements, tag.name)) i = end_of_hidden_content(html, i, tag.name);
    } else if (html[i] == '>') {
      ++i;
    } else {
      reference.clear();
      i = decode_reference(html, i, reference);
      out.append(reference);
    }
  }
  return out.take();
}

}  // namespace tarnwick
