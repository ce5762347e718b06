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

bool is_ascii_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// The white space of the tokenizer; a CR counts, since a browser reads
// every CR as a LF before it tokenizes.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool ends_tag_name(char c) { return is_html_space(c) || c == '/' || c == '>'; }

// Whether `text` is `lower` in any ASCII case.
bool equals_lowered(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(lower.begin(), lower.end(), text.begin(), [](char l, char c) { return l == ascii_lower(c); });
}

// Elements that begin and end a line of their own when a browser renders
// the page; their tags separate the words on either side.
constexpr std::string_view kBreakingElements[] = {
    "address", "article", "aside",  "blockquote", "body",   "br",      "caption", "center", "dd",
    "details", "dialog",  "dir",    "div",        "dl",     "dt",      "fieldset", "figcaption", "figure",
    "footer",  "form",    "frameset", "h1",       "h2",     "h3",      "h4",      "h5",     "h6",
    "head",    "header",  "hgroup", "hr",         "html",   "legend",  "li",      "main",   "menu",
    "nav",     "ol",      "option", "p",          "plaintext", "pre",  "section", "summary", "table",
    "tbody",   "td",      "tfoot",  "th",         "thead",  "title",   "tr",      "ul",     "xmp",
};

// What follows the start tag of an element until its end tag, where the
// tokenizer reads it as text of its own and not as markup.
enum class Content : uint8_t {
  Markup,         // ordinary content
  Hidden,         // not shown: script and the raw text a browser never renders
  CharacterData,  // shown, with its references decoded (title, textarea)
  RawText,        // shown as written (xmp)
  Rest,           // shown as written, to the end of the page (plaintext)
};

struct ContentElement {
  std::string_view name;
  Content content;
};

// Template content is markup to a browser, but it is never shown until a
// script copies it; it is left out to its end tag, like the rest here.
constexpr ContentElement kContentElements[] = {
    {"iframe", Content::Hidden},       {"noembed", Content::Hidden},         {"noframes", Content::Hidden},
    {"script", Content::Hidden},       {"style", Content::Hidden},           {"template", Content::Hidden},
    {"title", Content::CharacterData}, {"textarea", Content::CharacterData}, {"xmp", Content::RawText},
    {"plaintext", Content::Rest},
};

Content content_of(std::string_view name) {
  for (const ContentElement& element : kContentElements)
    if (equals_lowered(name, element.name)) return element.content;
  return Content::Markup;
}

bool is_breaking(std::string_view name) {
  return std::any_of(std::begin(kBreakingElements), std::end(kBreakingElements),
                     [&](std::string_view breaking) { return equals_lowered(name, breaking); });
}

// Whether the end tag of `name` ("</name" and white space, "/" or ">")
// starts at `html[at]`.
bool is_end_tag(std::string_view html, size_t at, std::string_view name) {
  const size_t after = at + 2 + name.size();
  return after < html.size() && html[at] == '<' && html[at + 1] == '/' &&
         equals_lowered(html.substr(at + 2, name.size()), name) && ends_tag_name(html[after]);
}

// Where the text of the element `name` ends: the "<" of its end tag, or the
// end of the input when it is never closed.
size_t end_of_raw_text(std::string_view html, size_t from, std::string_view name) {
  for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2))
    if (is_end_tag(html, at, name)) return at;
  return html.size();
}

// Where the content of a script ends. A script may hide its text from old
// browsers in a comment, and "<script" inside that comment makes the next
// "</script>" part of the text ("document.write('<script></script>')"),
// as the tokenizer's escaped and double-escaped script states have it.
size_t end_of_script(std::string_view html, size_t i) {
  enum class State : uint8_t { Data, Escaped, DoubleEscaped };
  State state = State::Data;
  int dashes = 0;  // "-" just read in a comment, up to two
  const size_t n = html.size();
  while (i < n) {
    if (state == State::Data) {
      i = html.find('<', i);
      if (i == std::string_view::npos) return n;
      if (is_end_tag(html, i, "script")) return i;
      if (html.substr(i, 4) == "<!--") {
        state = State::Escaped;
        dashes = 2;
        i += 4;
      } else {
        ++i;
      }
      continue;
    }
    const char c = html[i];
    if (c == '-') {
      dashes = std::min(dashes + 1, 2);
      ++i;
      continue;
    }
    if (c == '>' && dashes == 2) state = State::Data;
    dashes = 0;
    if (c != '<') {
      ++i;
      continue;
    }
    if (state == State::Escaped && is_end_tag(html, i, "script")) return i;
    // "<script" opens the double-escaped part, "</script" closes it.
    const size_t name = i + (state == State::Escaped ? 1 : 2);
    if ((state == State::Escaped || html.substr(i, 2) == "</") && name + 6 < n &&
        equals_lowered(html.substr(name, 6), "script") && ends_tag_name(html[name + 6])) {
      state = state == State::Escaped ? State::DoubleEscaped : State::Escaped;
      i = name + 7;
    } else {
      ++i;
    }
  }
  return n;
}

// Where a comment that starts before `i` (just past its "<!--") ends: past
// its "-->" or "--!>", or past the ">" of "<!-->" and "<!--->", which end
// at once; the end of the input when it never ends.
size_t end_of_comment(std::string_view html, size_t i) {
  if (html.substr(i, 1) == ">") return i + 1;
  if (html.substr(i, 2) == "->") return i + 2;
  for (size_t at = html.find("--", i); at != std::string_view::npos; at = html.find("--", at + 1)) {
    if (html.substr(at + 2, 1) == ">") return at + 3;
    if (html.substr(at + 2, 2) == "!>") return at + 4;
  }
  return html.size();
}

// Where a bogus comment ("<?", "<!" but a comment, "</" and no letter) or
// a document type that starts before `i` ends: past the next ">".
size_t end_of_bogus_comment(std::string_view html, size_t i) {
  const size_t close = html.find('>', i);
  return close == std::string_view::npos ? html.size() : close + 1;
}

// Where a tag whose name ends at `i` ends: past the ">" that is not inside
// a quoted attribute value, which only an "=" may open. None when the input
// ends first: the tokenizer drops the tag then.
std::optional<size_t> end_of_tag(std::string_view html, size_t i) {
  enum class State : uint8_t { BeforeName, Name, AfterName, BeforeValue, Unquoted, AfterQuoted, SelfClosing };
  State state = State::BeforeName;
  for (; i < html.size(); ++i) {
    const char c = html[i];
    switch (state) {
      case State::BeforeName:
        if (c == '/' || c == '>') {
          state = State::AfterName;
          --i;  // read again
        } else if (!is_html_space(c)) {
          state = State::Name;  // an "=" here starts a name
        }
        break;
      case State::Name:
        if (ends_tag_name(c)) {
          state = State::AfterName;
          --i;
        } else if (c == '=') {
          state = State::BeforeValue;
        }
        break;
      case State::AfterName:
        if (c == '>') return i + 1;
        if (c == '/') {
          state = State::SelfClosing;
        } else if (c == '=') {
          state = State::BeforeValue;
        } else if (!is_html_space(c)) {
          state = State::Name;
        }
        break;
      case State::BeforeValue:
        if (c == '>') return i + 1;
        if (c == '"' || c == '\'') {
          i = html.find(c, i + 1);
          if (i == std::string_view::npos) return std::nullopt;
          state = State::AfterQuoted;
        } else if (!is_html_space(c)) {
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (c == '>') return i + 1;
        if (is_html_space(c)) state = State::BeforeName;
        break;
      case State::AfterQuoted:
      case State::SelfClosing:
        if (c == '>') return i + 1;
        if (c == '/' && state == State::AfterQuoted) {
          state = State::SelfClosing;
        } else {
          state = State::BeforeName;
          if (!is_html_space(c)) --i;
        }
        break;
    }
  }
  return std::nullopt;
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

// Appends character data (text outside markup, or the text of a title)
// with its references decoded; `reference` is room for one.
void append_character_data(CollapsedText& out, std::string_view text, std::string& reference) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = std::min(text.find('&', i), text.size());
    out.append(text.substr(i, amp - i));
    if (amp == text.size()) break;
    reference.clear();
    i = decode_reference(text, amp, reference);
    out.append(reference);
  }
}

}  // namespace

std::string html_to_text(std::string_view html) {
  // Markup is told from text as the HTML tokenizer tells it, in one pass
  // that builds no tree. '<', '>', '&' and the other characters that markup
  // turns on are ASCII, never part of a multi-byte UTF-8 sequence, so a
  // byte walk sees exactly the characters a character walk would.
  // References may grow the text by a fifth at most (see html_entities.h);
  // room for that up front spares a copy of a large page's text, and pages
  // never written to cost no memory.
  CollapsedText out(html.size() + html.size() / 5);
  std::string reference;
  const size_t n = html.size();
  size_t i = 0;
  while (i < n) {
    const size_t lt = std::min(html.find('<', i), n);
    append_character_data(out, html.substr(i, lt - i), reference);
    if (lt == n) break;
    const std::string_view rest = html.substr(lt + 1);
    const bool closing = rest.starts_with('/');
    if (rest.size() > (closing ? 1u : 0u) && is_ascii_alpha(rest[closing ? 1 : 0])) {
      const size_t name_start = lt + (closing ? 2 : 1);
      size_t name_end = name_start;
      while (name_end < n && !ends_tag_name(html[name_end])) ++name_end;
      const std::optional<size_t> end = end_of_tag(html, name_end);
      if (!end) break;  // the page ends inside the tag
      i = *end;
      const std::string_view name = html.substr(name_start, name_end - name_start);
      if (is_breaking(name)) out.append_break();
      if (closing) continue;
      switch (content_of(name)) {
        case Content::Markup:
          break;
        case Content::Hidden:
          i = equals_lowered(name, "script") ? end_of_script(html, i) : end_of_raw_text(html, i, name);
          break;
        case Content::CharacterData: {
          const size_t stop = end_of_raw_text(html, i, name);
          append_character_data(out, html.substr(i, stop - i), reference);
          i = stop;
          break;
        }
        case Content::RawText: {
          const size_t stop = end_of_raw_text(html, i, name);
          out.append(html.substr(i, stop - i));
          i = stop;
          break;
        }
        case Content::Rest:
          out.append(html.substr(i));
          i = n;
          break;
      }
    } else if (rest.starts_with("!--")) {
      i = end_of_comment(html, lt + 4);
    } else if (rest.starts_with('!') || rest.starts_with('?') || (closing && rest.size() > 1)) {
      // "<!" and no comment (a document type too), "<?", "</" and no
      // letter ("</>" included) are dropped to their first ">".
      i = end_of_bogus_comment(html, lt + 2);
    } else {
      // No markup opens here: "<" is text ("a < b", "x<5", "</" at the end).
      out.append(closing ? "</" : "<");
      i = lt + (closing ? 2 : 1);
    }
  }
  return out.take();
}

}  // namespace tarnwick
