// XmlPullReader: a small pull reader of XML held in memory, for the parts of
// .docx and .xlsx packages.
//
// One event per call to `next`: start tag, end tag, empty-element tag, text
// run, CDATA section, comment, XML declaration, processing instruction,
// document type, entity or character reference, end of input. References
// are never folded into text: "a &lt; b" gives the text "a ", the reference
// "lt" and the text " b" (`resolve_reference` gives a reference's
// character). With `trim_text`, space, tab, CR and LF are trimmed from both
// ends of every text run and white-space-only runs give no event.
//
// Namespace declarations ("xmlns", "xmlns:p") are kept while their element
// is open, so that a name's prefix can be resolved to its namespace URI.
//
// Malformed markup, a mismatched or missing end tag, an unknown entity, a
// malformed character reference, text outside the root element, and bytes
// that are not valid UTF-8 give a failure; the reader then keeps returning
// it. A well-formed character reference to a number that is no character
// (0, a surrogate, past U+10FFFF) stands for U+FFFD.
// No recursion: nesting depth costs one name per level.
//
// The reader borrows `input`; events and names point into it and live as
// long as it does, but for `parent()` and namespace URIs, which live until
// the next call to `next`. One thread at a time.
//
// A reader may instead pull its input in pieces from an `XmlSource`, for a
// part too large to hold at once: it then holds only a window from the
// start of the current token on, of at most `max_window` bytes, and an
// event's views (and `parent()`, and the attributes of the last tag) live
// until the next call to `next`. Events are the same as for the whole
// input, but for text: without `trim_text` a long text run may come as
// several Text events (cut between characters, never inside one). A token
// (tag, comment, CDATA section, reference; with `trim_text` a text run too)
// that does not fit the window fails as beyond the bound (`beyond_bound`).
// A failure of the source is the reader's failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarnwick/indexing/extract_result.h"

namespace tarnwick {

enum class XmlEventKind : uint8_t {
  StartTag,
  EndTag,
  EmptyTag,
  Text,
  CData,
  Comment,
  Declaration,
  ProcessingInstruction,
  DocType,
  Reference,
  End,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::End;
  // Tags: the qualified name (prefix included). Reference: the text between
  // "&" and ";" ("amp", "#38", "#x26"). Processing instruction: its target.
  std::string_view name;
  // Text, CDATA, comment, declaration, processing instruction and document
  // type: their content, without the markup around it.
  std::string_view text;
};

// Appends at most `max` (> 0) more bytes of XML to `out` and says how
// many; 0 at the end of the input.
using XmlSource = std::function<ExtractResult<size_t>(std::string& out, size_t max)>;

class XmlPullReader {
 public:
  XmlPullReader(std::string_view input, bool trim_text);
  XmlPullReader(XmlSource source, bool trim_text, size_t max_window);

  // The next event, or the failure that stopped the reader.
  ExtractResult<XmlEvent> next();

  // The unescaped value of attribute `name` of the last start or
  // empty-element tag, or none.
  std::optional<std::string> attribute(std::string_view name) const;

  // The unescaped value of the first attribute named "<any prefix>:`local`"
  // of the last start or empty-element tag, or none.
  std::optional<std::string> prefixed_attribute(std::string_view local) const;

  // Open elements after the last event.
  size_t depth() const { return open_ends_.size(); }

  // The qualified name of the element that holds the element of the last
  // start or empty-element tag; empty for the root element.
  std::string_view parent() const { return depth() >= 2 ? open_name(depth() - 2) : std::string_view(); }

  // The namespace URI that the prefix of `qualified_name` ("w" of "w:t";
  // for a name without one, the default namespace) is bound to where the
  // last tag stands: by the nearest declaration on that tag's element or on
  // an element holding it ("xml" is always bound). None when the prefix is
  // not bound, or bound to "" (which takes the default namespace away).
  std::optional<std::string_view> namespace_of(std::string_view qualified_name) const {
    return namespace_in_scope(qualified_name, declared_.size());
  }

  // `namespace_of(parent())` where the parent stands, after a start or
  // empty-element tag: the declarations of the last tag's own element do
  // not count.
  std::optional<std::string_view> parent_namespace() const;

  // The memory the reader holds, in bytes: its window, the names of the
  // open elements and the namespaces they declare. A part read as it
  // inflates can nest as deep as its size allows, so whoever bounds the
  // reader's memory must count the names too.
  size_t held() const {
    // A prefix of the index is held again as its key: at most the text.
    return window_.capacity() + names_capacity_ + open_ends_.capacity() * sizeof(uint32_t) +
           attributes_.capacity() * sizeof(attributes_[0]) + 2 * declared_text_.capacity() +
           declared_.capacity() * sizeof(Declaration) + innermost_.bucket_count() * sizeof(void*) +
           innermost_.size() * (sizeof(PrefixIndex::value_type) + 2 * sizeof(void*));
  }

 private:
  ExtractResult<XmlEvent> fail(ExtractFailure failure);
  ExtractResult<XmlEvent> fail(std::string reason) { return fail(ExtractFailure{std::move(reason)}); }
  ExtractResult<XmlEvent> short_of_input(const char* reason);
  ExtractResult<XmlEvent> read_event();
  ExtractResult<XmlEvent> read_markup();
  ExtractResult<XmlEvent> read_tag();
  ExtractResult<XmlEvent> read_reference();
  ExtractResult<void> pull();
  [[nodiscard]] bool open_element(std::string_view name);
  void close_element();
  [[nodiscard]] bool declare_namespaces();
  void drop_closed_declarations();
  std::string_view declared_prefix(size_t k) const {
    const size_t start = k == 0 ? 0 : declared_[k - 1].uri_end;
    return std::string_view(declared_text_).substr(start, declared_[k].prefix_end - start);
  }
  std::optional<std::string_view> namespace_in_scope(std::string_view qualified_name, size_t declarations) const;
  bool within_valid(size_t end) const { return end <= first_invalid_; }
  bool grow_names(size_t size);
  std::string_view open_name(size_t level) const {
    size_t start = level == 0 ? 0 : open_ends_[level - 1];
    return std::string_view(open_names_.get() + start, open_ends_[level] - start);
  }

  std::string_view input_;  // the whole input, or the window of a source
  bool trim_text_;
  size_t pos_ = 0;
  size_t first_invalid_;  // offset of the first byte of invalid UTF-8
  // The names of the open elements, one after another, and where each ends:
  // a level costs its name and four bytes, and names outlive the window.
  std::unique_ptr<char[]> open_names_;
  size_t names_capacity_ = 0;
  std::vector<uint32_t> open_ends_;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;  // raw values
  // The namespace declarations of the open elements (and of the element
  // that the last end tag closed, until the next event), each a prefix
  // then its unescaped URI in `declared_text_`, in document order.
  struct Declaration {
    uint32_t depth;       // of the element that declares it
    uint32_t prefix_end;  // in declared_text_; the prefix starts where the previous URI ends
    uint32_t uri_end;
    uint32_t hides;  // 1 + the index of the declaration of its prefix that it hides; 0 for none
  };
  std::string declared_text_;
  std::vector<Declaration> declared_;
  size_t declaring_depth_ = 0;  // of the innermost declaration; 0 for none
  uint64_t declaration_changes_ = 0;
  // The last look-up, good while the declarations stay as they are: most
  // names of a part share one prefix, and Word declares some thirty.
  struct Lookup {
    uint64_t changes = UINT64_MAX;  // declaration_changes_ when it was made
    size_t declarations = 0;
    uint8_t prefix_size = 0;
    char prefix[15];
    bool declared = false;   // the prefix, in the declarations looked at
    uint32_t uri_start = 0;  // in declared_text_
    uint32_t uri_end = 0;
  };
  mutable Lookup last_lookup_;
  // The innermost declaration of each prefix in scope, by its index in
  // declared_: a name is resolved without a walk through the declarations,
  // which a hostile part can make a million.
  struct PrefixHash {
    using is_transparent = void;
    size_t operator()(std::string_view prefix) const noexcept { return std::hash<std::string_view>{}(prefix); }
  };
  using PrefixIndex = std::unordered_map<std::string, uint32_t, PrefixHash, std::equal_to<>>;
  PrefixIndex innermost_;
  bool seen_root_ = false;
  bool pending_end_ = false;  // an empty-element tag closes right away
  std::optional<ExtractFailure> failure_;

  // Reading from a source: `input_` views `window_`, which holds the input
  // from the current token on.
  XmlSource source_;
  std::string window_;
  size_t window_size_ = 0;  // what the window is filled to; grows for a large token
  size_t max_window_ = 0;
  bool source_done_ = true;  // nothing more to pull
  bool short_ = false;       // the token at `pos_` may go on past the window
  bool checked_bom_ = true;
};

// The text a reference stands for: "amp", "lt", "gt", "quot", "apos", or a
// character reference "#N" / "#xH" (decimal or hexadecimal digits, any
// number of them): the character, or U+FFFD when the number is 0, a
// surrogate or past U+10FFFF. None for anything else.
std::optional<std::string> resolve_reference(std::string_view name);

// Space, tab, CR or LF: the white space that `trim_text` removes.
bool is_xml_space(char c);

// `text` without the XML white space at either end.
std::string_view trim_xml_space(std::string_view text);

// The offset of the first byte of `text` that is not part of valid UTF-8,
// or text.size() when it is all valid.
size_t first_invalid_utf8(std::string_view text);

}  // namespace tarnwick
