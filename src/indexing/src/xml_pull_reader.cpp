#include "tarnwick/indexing/xml_pull_reader.h"

#include <algorithm>
#include <cstring>

#include "char_reference.h"
#include "quorlin/common/utf8.h"

namespace tarnwick {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

// Name characters: everything that cannot end a name. Non-ASCII bytes count,
// so names in any script pass.
bool is_name_char(char c) {
  return !(is_xml_space(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '&' || c == ';' ||
           c == '"' || c == '\'' || c == '?' || c == '!');
}

bool is_name_start(char c) {
  return is_name_char(c) && c != '-' && c != '.' && !(c >= '0' && c <= '9');
}

// Unescapes a raw attribute value; none when a reference is broken.
std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    out.append(raw.substr(0, amp));
    if (amp == std::string_view::npos) break;
    size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) return std::nullopt;
    auto value = resolve_reference(raw.substr(amp + 1, semi - amp - 1));
    if (!value) return std::nullopt;
    out += *value;
    raw.remove_prefix(semi + 1);
  }
  return out;
}

}  // namespace

size_t first_invalid_utf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // Markup is mostly ASCII: eight bytes at a time, this check costs 1.2
    // million instructions of a 1 MiB document, not 7.3 (BM_XmlPullReader).
    while (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080u) break;
      i += 8;
    }
    if (i == n) break;
    auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
    } else {
      return i;
    }
    if (n - i < length) return i;
    for (size_t k = 1; k < length; ++k) {
      auto c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += length;
  }
  return n;
}

std::optional<std::string> resolve_reference(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  const ReferenceNumber number = read_reference_number(digits, hex);
  if (number.length != digits.size()) return std::nullopt;
  uint32_t cp = number.value;
  // A number that names no character keeps its place in the text, as a
  // reader shows a character it cannot draw, rather than failing the part.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  std::string out;
  quorlin::append_utf8(out, static_cast<char32_t>(cp));
  return out;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The window a source is first read into: pulls are few and a move of the
// unread rest is short next to it.
constexpr size_t kFirstWindow = size_t{64} << 10;

// The bytes a name is copied with when the input goes on that far.
constexpr size_t kNameMove = 16;

}  // namespace

XmlPullReader::XmlPullReader(std::string_view input, bool trim_text)
    : input_(input), trim_text_(trim_text), first_invalid_(first_invalid_utf8(input)) {
  if (input_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
}

XmlPullReader::XmlPullReader(XmlSource source, bool trim_text, size_t max_window)
    : trim_text_(trim_text),
      first_invalid_(0),
      source_(std::move(source)),
      window_size_(std::min(max_window, kFirstWindow)),
      max_window_(max_window),
      source_done_(false),
      checked_bom_(false) {}

ExtractResult<XmlEvent> XmlPullReader::fail(ExtractFailure failure) {
  failure_ = std::move(failure);
  return std::unexpected(*failure_);
}

// The token at `pos_` runs to the end of the window: more input may finish
// it, and at the end of the input it fails with `reason`.
ExtractResult<XmlEvent> XmlPullReader::short_of_input(const char* reason) {
  if (source_done_) return fail(reason);
  short_ = true;
  return XmlEvent{};
}

// Drops what was read, grows the window when one token fills it, and
// fills it from the source.
ExtractResult<void> XmlPullReader::pull() {
  if (pos_ == 0 && window_.size() >= window_size_) {
    if (window_size_ >= max_window_) return bound_failure("XML token beyond the size cap");
    window_size_ = std::min(max_window_, window_size_ * 2);
  }
  window_.erase(0, pos_);
  first_invalid_ -= pos_;
  pos_ = 0;
  attributes_.clear();
  window_.reserve(window_size_);
  while (!source_done_ && window_.size() < window_size_) {
    const size_t before = window_.size();
    auto pulled = source_(window_, window_size_ - before);
    if (!pulled) return std::unexpected(pulled.error());
    source_done_ = window_.size() == before;
  }
  // A character cut by the end of a piece looked invalid until its rest came.
  first_invalid_ += first_invalid_utf8(std::string_view(window_).substr(first_invalid_));
  input_ = window_;
  return {};
}

// A start tag is the most common event: its name is copied in one move of
// fixed size where the input goes on that far, into slack kept at the end
// of the names (appending to a string cost the reader 4% more instructions).
inline bool XmlPullReader::open_element(std::string_view name) {
  const size_t start = open_ends_.empty() ? 0 : open_ends_.back();
  const size_t end = start + name.size();
  if (end + kNameMove > names_capacity_ && !grow_names(end + kNameMove)) return false;
  char* to = open_names_.get() + start;
  if (name.size() <= kNameMove && size_t(input_.data() + input_.size() - name.data()) >= kNameMove)
    std::memcpy(to, name.data(), kNameMove);
  else
    std::memcpy(to, name.data(), name.size());
  open_ends_.push_back(static_cast<uint32_t>(end));
  return true;
}

inline void XmlPullReader::close_element() { open_ends_.pop_back(); }

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The declarations of the last tag's element are kept until the tag is read
// further (its attributes) and the next event comes: an end tag's name is
// resolved after its element closed.
bool XmlPullReader::declare_namespaces() {
  for (const auto& [key, raw] : attributes_) {
    if (!key.starts_with("xmlns") || (key.size() > 5 && key[5] != ':')) continue;
    const std::string_view prefix = key.substr(std::min<size_t>(key.size(), 6));
    const std::optional<std::string> uri = unescape(raw);  // checked as the tag was read
    if (declared_text_.size() + prefix.size() + uri->size() > UINT32_MAX) return false;
    declared_text_ += prefix;
    const auto prefix_end = static_cast<uint32_t>(declared_text_.size());
    declared_text_ += *uri;
    const auto index = static_cast<uint32_t>(declared_.size());
    auto [innermost, fresh] = innermost_.try_emplace(std::string(prefix), index);
    const uint32_t hides = fresh ? 0 : std::exchange(innermost->second, index) + 1;
    declared_.push_back(
        {static_cast<uint32_t>(depth()), prefix_end, static_cast<uint32_t>(declared_text_.size()), hides});
    declaring_depth_ = depth();
    ++declaration_changes_;
  }
  return true;
}

void XmlPullReader::drop_closed_declarations() {
  while (!declared_.empty() && declared_.back().depth > depth()) {
    const auto innermost = innermost_.find(declared_prefix(declared_.size() - 1));
    if (declared_.back().hides == 0) {
      innermost_.erase(innermost);
    } else {
      innermost->second = declared_.back().hides - 1;
    }
    declared_.pop_back();
  }
  declared_text_.resize(declared_.empty() ? 0 : declared_.back().uri_end);
  declaring_depth_ = declared_.empty() ? 0 : declared_.back().depth;
  ++declaration_changes_;
}

// The index gives the innermost declaration of a prefix; those from
// `declarations` on, of the last tag's own element (which may declare a
// prefix more than once, each paid for by its bytes in the tag), are passed
// over. Word declares some thirty namespaces on its root and hardly any
// elsewhere, and most names share a prefix: the last look-up is kept while
// no declaration comes or goes (without, a body under Word's root cost 14%
// more instructions, BM_ExtractDocx).
std::optional<std::string_view> XmlPullReader::namespace_in_scope(std::string_view qualified_name,
                                                                  size_t declarations) const {
  const size_t colon = qualified_name.find(':');
  const std::string_view prefix =
      colon == std::string_view::npos ? std::string_view() : qualified_name.substr(0, colon);
  const std::string_view text = declared_text_;
  Lookup& last = last_lookup_;
  if (last.changes != declaration_changes_ || last.declarations != declarations ||
      std::string_view(last.prefix, last.prefix_size) != prefix) {
    Lookup found{declaration_changes_, declarations, 0, {}, false, 0, 0};
    if (const auto innermost = innermost_.find(prefix); innermost != innermost_.end()) {
      uint32_t k = innermost->second;
      while (k >= declarations && declared_[k].hides != 0) k = declared_[k].hides - 1;
      if (k < declarations) {
        found.declared = true;
        found.uri_start = declared_[k].prefix_end;
        found.uri_end = declared_[k].uri_end;
      }
    }
    // A longer prefix is looked up afresh each time.
    if (prefix.size() > sizeof found.prefix) found.changes = UINT64_MAX;
    found.prefix_size = static_cast<uint8_t>(std::min(prefix.size(), sizeof found.prefix));
    std::copy_n(prefix.begin(), found.prefix_size, found.prefix);
    last = found;
  }
  if (!last.declared) return prefix == "xml" ? std::optional(kXmlNamespace) : std::nullopt;
  // Only the default namespace may be bound to "", which takes it away.
  if (last.uri_start == last.uri_end) return std::nullopt;
  return text.substr(last.uri_start, last.uri_end - last.uri_start);
}

std::optional<std::string_view> XmlPullReader::parent_namespace() const {
  size_t declarations = declared_.size();
  while (declarations > 0 && declared_[declarations - 1].depth >= depth()) --declarations;
  return namespace_in_scope(parent(), declarations);
}

bool XmlPullReader::grow_names(size_t size) {
  if (size > UINT32_MAX) return false;
  const size_t capacity = std::min<size_t>(UINT32_MAX, std::max({size, names_capacity_ * 2, size_t{256}}));
  auto names = std::make_unique_for_overwrite<char[]>(capacity);
  if (!open_ends_.empty()) std::memcpy(names.get(), open_names_.get(), open_ends_.back());
  open_names_ = std::move(names);
  names_capacity_ = capacity;
  return true;
}

std::optional<std::string> XmlPullReader::attribute(std::string_view name) const {
  for (const auto& [key, raw] : attributes_)
    if (key == name) return unescape(raw);
  return std::nullopt;
}

std::optional<std::string> XmlPullReader::prefixed_attribute(std::string_view local) const {
  for (const auto& [key, raw] : attributes_) {
    size_t colon = key.find(':');
    if (colon != std::string_view::npos && colon > 0 && key.substr(colon + 1) == local) return unescape(raw);
  }
  return std::nullopt;
}

// Inlined into `next`: a call more per event cost the reader 5% more
// instructions (BM_XmlPullReader).
[[gnu::always_inline]] inline ExtractResult<XmlEvent> XmlPullReader::read_event() {
  for (;;) {
    if (pos_ >= input_.size()) {
      if (!source_done_) return short_of_input("");
      if (depth() != 0) return fail("end of input inside an element");
      if (!seen_root_) return fail("no root element");
      return XmlEvent{XmlEventKind::End, {}, {}};
    }
    char c = input_[pos_];
    if (c == '<') return read_markup();
    if (c == '&') {
      if (depth() == 0) return fail("reference outside the root element");
      return read_reference();
    }
    size_t end = input_.find_first_of("<&", pos_);
    if (end == std::string_view::npos) {
      end = input_.size();
      if (!source_done_) {
        // The run may go on past the window: pull more, unless the run
        // fills the window. Then it is given in part, cut before a
        // character that may be incomplete, or dropped when it is white
        // space that gives no event; trimming needs the whole run, so
        // the window grows for it.
        if (pos_ > 0 || end < window_size_) return short_of_input("");
        size_t cut = std::min(end, first_invalid_);
        // No character is longer than 4 bytes: such a byte is bad whatever follows.
        if (end - cut >= 4) return fail("invalid UTF-8");
        std::string_view part = input_.substr(pos_, cut - pos_);
        const bool blank = trim_xml_space(part).empty();
        if (!blank && depth() == 0) return fail("text outside the root element");
        if (part.empty() || (trim_text_ && !blank)) return short_of_input("");
        pos_ = cut;
        if (blank && (trim_text_ || depth() == 0)) continue;
        return XmlEvent{XmlEventKind::Text, {}, part};
      }
    }
    if (!within_valid(end)) return fail("invalid UTF-8");
    std::string_view run = input_.substr(pos_, end - pos_);
    pos_ = end;
    if (depth() == 0) {
      if (!trim_xml_space(run).empty()) return fail("text outside the root element");
      continue;
    }
    if (trim_text_) {
      run = trim_xml_space(run);
      if (run.empty()) continue;
    }
    return XmlEvent{XmlEventKind::Text, {}, run};
  }
}

ExtractResult<XmlEvent> XmlPullReader::next() {
  if (failure_) return std::unexpected(*failure_);
  if (pending_end_) {
    pending_end_ = false;
    close_element();
  }
  if (declaring_depth_ > depth()) drop_closed_declarations();
  if (!source_) return read_event();
  for (;;) {
    if (!checked_bom_ && (input_.size() >= kByteOrderMark.size() || source_done_)) {
      if (input_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
      checked_bom_ = true;
    }
    if (checked_bom_) {
      auto event = read_event();
      if (!short_) return event;
      short_ = false;
    }
    if (auto pulled = pull(); !pulled) return fail(pulled.error());
  }
}

ExtractResult<XmlEvent> XmlPullReader::read_reference() {
  // Entity names are short; no ';' within 64 bytes means a stray '&'.
  std::string_view rest = input_.substr(pos_, 65);
  size_t semi = rest.find(';');
  if (semi == std::string_view::npos)
    return rest.size() < 65 ? short_of_input("unterminated reference") : fail("unterminated reference");
  std::string_view name = rest.substr(1, semi - 1);
  if (!within_valid(pos_ + semi) || !resolve_reference(name)) return fail("unknown or bad reference");
  pos_ += semi + 1;
  return XmlEvent{XmlEventKind::Reference, name, {}};
}

ExtractResult<XmlEvent> XmlPullReader::read_markup() {
  std::string_view rest = input_.substr(pos_);
  // "<![CDATA[" and "<!DOCTYPE" are told from other "<!" markup by 9 bytes.
  if (rest.size() < 9 && rest.starts_with("<!") && !source_done_) return short_of_input("");
  auto section = [&](std::string_view open, std::string_view close, XmlEventKind kind) -> ExtractResult<XmlEvent> {
    size_t end = rest.find(close, open.size());
    if (end == std::string_view::npos) return short_of_input("unterminated markup");
    if (!within_valid(pos_ + end + close.size())) return fail("invalid UTF-8");
    std::string_view content = rest.substr(open.size(), end - open.size());
    pos_ += end + close.size();
    return XmlEvent{kind, {}, content};
  };
  if (rest.starts_with("<!--")) return section("<!--", "-->", XmlEventKind::Comment);
  if (rest.starts_with("<![CDATA[")) {
    if (depth() == 0) return fail("CDATA outside the root element");
    return section("<![CDATA[", "]]>", XmlEventKind::CData);
  }
  if (rest.starts_with("<?")) {
    size_t end = rest.find("?>", 2);
    if (end == std::string_view::npos) return short_of_input("unterminated processing instruction");
    if (!within_valid(pos_ + end + 2)) return fail("invalid UTF-8");
    std::string_view body = rest.substr(2, end - 2);
    size_t name_end = 0;
    while (name_end < body.size() && !is_xml_space(body[name_end])) ++name_end;
    std::string_view target = body.substr(0, name_end);
    if (target.empty()) return fail("processing instruction without a target");
    pos_ += end + 2;
    bool declaration = target == "xml";
    return XmlEvent{declaration ? XmlEventKind::Declaration : XmlEventKind::ProcessingInstruction,
                    target, trim_xml_space(body.substr(name_end))};
  }
  if (rest.starts_with("<!DOCTYPE")) {
    if (seen_root_) return fail("document type after the root element");
    // The internal subset may hold '>' inside its brackets.
    int brackets = 0;
    for (size_t i = 9; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '[') ++brackets;
      if (c == ']') --brackets;
      if (c == '>' && brackets <= 0) {
        if (!within_valid(pos_ + i + 1)) return fail("invalid UTF-8");
        pos_ += i + 1;
        return XmlEvent{XmlEventKind::DocType, {}, trim_xml_space(rest.substr(9, i - 9))};
      }
    }
    return short_of_input("unterminated document type");
  }
  if (rest.starts_with("<!")) return fail("unknown markup declaration");
  return read_tag();
}

ExtractResult<XmlEvent> XmlPullReader::read_tag() {
  size_t i = pos_ + 1;
  bool closing = i < input_.size() && input_[i] == '/';
  if (closing) ++i;
  size_t name_start = i;
  if (i >= input_.size()) return short_of_input("bad tag name");
  if (!is_name_start(input_[i])) return fail("bad tag name");
  while (i < input_.size() && is_name_char(input_[i])) ++i;
  std::string_view name = input_.substr(name_start, i - name_start);

  if (closing) {
    while (i < input_.size() && is_xml_space(input_[i])) ++i;
    if (i >= input_.size()) return short_of_input("bad end tag");
    if (input_[i] != '>') return fail("bad end tag");
    if (!within_valid(i + 1)) return fail("invalid UTF-8");
    if (depth() == 0 || open_name(depth() - 1) != name) return fail("mismatched end tag");
    close_element();
    pos_ = i + 1;
    return XmlEvent{XmlEventKind::EndTag, name, {}};
  }

  attributes_.clear();
  bool declares = false;  // an attribute declares a namespace
  for (;;) {
    size_t space_start = i;
    while (i < input_.size() && is_xml_space(input_[i])) ++i;
    if (i >= input_.size()) return short_of_input("unterminated tag");
    char c = input_[i];
    if (c == '>' || c == '/') {
      bool empty = c == '/';
      if (empty && i + 1 >= input_.size()) return short_of_input("bad empty-element tag");
      if (empty && input_[i + 1] != '>') return fail("bad empty-element tag");
      size_t end = i + (empty ? 2 : 1);
      if (!within_valid(end)) return fail("invalid UTF-8");
      if (depth() == 0 && seen_root_) return fail("second root element");
      if (!open_element(name)) return fail(ExtractFailure{"XML element names beyond the size cap", false, true});
      if (declares && !declare_namespaces())
        return fail(ExtractFailure{"XML namespaces beyond the size cap", false, true});
      seen_root_ = true;
      pos_ = end;
      pending_end_ = empty;
      return XmlEvent{empty ? XmlEventKind::EmptyTag : XmlEventKind::StartTag, name, {}};
    }
    if (i == space_start || !is_name_start(c)) return fail("bad attribute");
    size_t key_start = i;
    while (i < input_.size() && is_name_char(input_[i])) ++i;
    std::string_view key = input_.substr(key_start, i - key_start);
    while (i < input_.size() && is_xml_space(input_[i])) ++i;
    if (i >= input_.size()) return short_of_input("attribute without a value");
    if (input_[i] != '=') return fail("attribute without a value");
    ++i;
    while (i < input_.size() && is_xml_space(input_[i])) ++i;
    if (i >= input_.size()) return short_of_input("unquoted attribute");
    if (input_[i] != '"' && input_[i] != '\'') return fail("unquoted attribute");
    char quote = input_[i++];
    size_t close = input_.find(quote, i);
    if (close == std::string_view::npos) return short_of_input("unterminated attribute");
    std::string_view raw = input_.substr(i, close - i);
    if (raw.find('<') != std::string_view::npos || !unescape(raw)) return fail("bad attribute value");
    attributes_.emplace_back(key, raw);
    declares = declares || key.starts_with("xmlns");
    i = close + 1;
  }
}

}  // namespace tarnwick
