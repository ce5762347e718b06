#include "tarnwick/indexing/docx_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tarnwick/indexing/extract_text.h"
#include "tarnwick/indexing/xml_pull_reader.h"
#include "tarnwick/indexing/zip_archive.h"
#include "xml_part.h"

namespace tarnwick {
namespace {

// The vocabularies of a Word body that its reading turns on, told by
// namespace, whatever prefix a writer bound to it.
enum class Vocabulary : uint8_t { Word, Math, Drawing, Compatibility, Other };

struct NamespaceVocabulary {
  std::string_view uri;
  Vocabulary vocabulary;
};

// Transitional and strict Office Open XML ("mc" has one namespace for both).
constexpr NamespaceVocabulary kNamespaces[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Vocabulary::Word},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", Vocabulary::Word},
    {"http://schemas.openxmlformats.org/officeDocument/2006/math", Vocabulary::Math},
    {"http://purl.oclc.org/ooxml/officeDocument/math", Vocabulary::Math},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", Vocabulary::Drawing},
    {"http://purl.oclc.org/ooxml/drawingml/main", Vocabulary::Drawing},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", Vocabulary::Compatibility},
};

// The prefixes Office writes for them stand for them where nothing
// declares them, so that a body that leaves them undeclared is still read.
constexpr std::pair<std::string_view, Vocabulary> kUsualPrefixes[] = {
    {"w", Vocabulary::Word}, {"m", Vocabulary::Math}, {"a", Vocabulary::Drawing}, {"mc", Vocabulary::Compatibility}};

struct ElementName {
  Vocabulary vocabulary = Vocabulary::Other;
  std::string_view local;

  bool is(Vocabulary v, std::string_view name) const { return vocabulary == v && local == name; }
};

// The local names of the elements that the reading turns on (a run, "r",
// only as the parent of a character). Only these are looked up among the
// namespaces in scope: looking every name up cost a Word body 11% more
// instructions (BM_ExtractDocx).
constexpr std::string_view kNamesRead[] = {
    "t",      "p",       "tc", "del",     "moveFrom",      "rt",         "br",
    "tab",    "ptab",    "cr", "fldChar", "noBreakHyphen", "softHyphen", "AlternateContent",
    "Choice", "Fallback"};

// `qualified` resolved by the namespace that `namespace_of` finds for it
// where the reader stands; with `all_names` off, only a name of kNamesRead.
template <typename NamespaceOf>
ElementName element_name(std::string_view qualified, NamespaceOf namespace_of, bool all_names) {
  const size_t colon = qualified.find(':');
  ElementName name{Vocabulary::Other, colon == std::string_view::npos ? qualified : qualified.substr(colon + 1)};
  if (!all_names && std::find(std::begin(kNamesRead), std::end(kNamesRead), name.local) == std::end(kNamesRead))
    return name;
  if (const std::optional<std::string_view> uri = namespace_of()) {
    for (const NamespaceVocabulary& known : kNamespaces)
      if (known.uri == *uri) name.vocabulary = known.vocabulary;
  } else if (colon != std::string_view::npos) {
    for (const auto& [prefix, vocabulary] : kUsualPrefixes)
      if (prefix == qualified.substr(0, colon)) name.vocabulary = vocabulary;
  }
  return name;
}

// The name of the element of the last tag.
ElementName element_name(const XmlPullReader& reader, std::string_view qualified) {
  const auto namespace_of = [&] { return reader.namespace_of(qualified); };
  return element_name(qualified, namespace_of, false);
}

// The name of the element that holds it, after a start or empty-element
// tag.
ElementName parent_name(const XmlPullReader& reader) {
  const auto namespace_of = [&] { return reader.parent_namespace(); };
  return element_name(reader.parent(), namespace_of, true);
}

// Word's "w:t", and the text elements of Office Math and DrawingML ("m:t",
// "a:t").
bool is_text_element(const ElementName& name) {
  return name.local == "t" && (name.vocabulary == Vocabulary::Word || name.vocabulary == Vocabulary::Math ||
                               name.vocabulary == Vocabulary::Drawing);
}

// What a character element of a run stands for; none for an element that
// is not one. The same names inside paragraph properties ("w:tabs" holds
// "w:tab" tab stops) are settings, not characters.
std::optional<std::string_view> run_character(const ElementName& name) {
  if (name.vocabulary != Vocabulary::Word) return std::nullopt;
  if (name.local == "tab" || name.local == "ptab") return "\t";
  if (name.local == "br" || name.local == "cr") return "\n";
  if (name.local == "noBreakHyphen") return "-";
  if (name.local == "softHyphen") return "";
  return std::nullopt;
}

// Whether the content of the element that starts is left out whole:
// deleted text, text moved away (it is read where it moved to), the guide
// text of a ruby (a reading printed above its base, not part of the line),
// and the content that an alternate content gives again after its first
// choice (a text box repeated for older readers).
// `choice_taken` tells, per open "mc:AlternateContent", whether a choice
// was read.
bool skips_content(const ElementName& name, const std::vector<bool>& choice_taken) {
  if (name.is(Vocabulary::Word, "del") || name.is(Vocabulary::Word, "moveFrom") || name.is(Vocabulary::Word, "rt"))
    return true;
  const bool repeated = !choice_taken.empty() && choice_taken.back();
  return repeated && (name.is(Vocabulary::Compatibility, "Choice") || name.is(Vocabulary::Compatibility, "Fallback"));
}

// Fields nest; the text of a field's code, between "begin" and "separate",
// is not the document's text, its result after "separate" is.
class FieldCodes {
 public:
  void mark(std::string_view type) {
    if (type == "begin") {
      in_code_.push_back(true);
      ++open_codes_;
    } else if (type == "separate" && !in_code_.empty() && in_code_.back()) {
      in_code_.back() = false;
      --open_codes_;
    } else if (type == "end" && !in_code_.empty()) {
      if (in_code_.back()) --open_codes_;
      in_code_.pop_back();
    }
  }

  bool inside_code() const { return open_codes_ > 0; }

 private:
  std::vector<bool> in_code_;  // per open field: its code is being read
  size_t open_codes_ = 0;
};

}  // namespace

ExtractResult<std::string> extract_docx_bytes(std::string_view package) {
  auto archive = ZipArchive::open(package);
  if (!archive) return std::unexpected(archive.error());
  // The body is parsed as it inflates: the archive's list of entries and
  // the reader's window share the bound, the text has a bound of its own,
  // and the bytes inflated are bounded at a few times it.
  const uint64_t limit = extraction_limit();
  ExtractionBudget budget(limit - std::min(limit, archive->cost()));
  ExtractionBudget inflation(limit > UINT64_MAX / 4 ? UINT64_MAX : 4 * limit);
  // Untrimmed: the white space of a text element is the document's.
  auto part = detail::XmlPart::open(*archive, "word/document.xml", false, budget, inflation);
  if (!part) return std::unexpected(part.error());
  XmlPullReader& reader = (*part)->reader();
  std::string text;
  bool inside_text = false;
  size_t skip_to_depth = 0;  // while set, the depth at which skipping ends
  bool skipping = false;
  std::vector<bool> choice_taken;  // per open "mc:AlternateContent"
  FieldCodes fields;
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    if (text.size() > limit) return bound_failure("document text beyond the extraction bound");
    if (event->kind == XmlEventKind::End) return text;
    if (skipping) {
      if (event->kind == XmlEventKind::EndTag && reader.depth() == skip_to_depth) skipping = false;
      continue;
    }
    const bool reading = inside_text && !fields.inside_code();
    switch (event->kind) {
      case XmlEventKind::Text:
      case XmlEventKind::CData:
        if (reading) text += event->text;
        break;
      case XmlEventKind::Reference:
        if (reading) text += resolve_reference(event->name).value_or("");
        break;
      case XmlEventKind::StartTag:
      case XmlEventKind::EmptyTag: {
        const ElementName name = element_name(reader, event->name);
        if (is_text_element(name)) {
          inside_text = event->kind == XmlEventKind::StartTag;
          break;
        }
        if (event->kind == XmlEventKind::StartTag && skips_content(name, choice_taken)) {
          skipping = true;
          skip_to_depth = reader.depth() - 1;
          break;
        }
        if (name.is(Vocabulary::Compatibility, "Choice") && !choice_taken.empty()) choice_taken.back() = true;
        if (name.is(Vocabulary::Compatibility, "AlternateContent") && event->kind == XmlEventKind::StartTag)
          choice_taken.push_back(false);
        if (event->kind == XmlEventKind::EmptyTag &&
            (name.is(Vocabulary::Word, "p") || name.is(Vocabulary::Drawing, "p"))) {
          text += '\n';  // an empty paragraph is an empty line
        } else if (name.is(Vocabulary::Word, "fldChar")) {
          fields.mark(reader.prefixed_attribute("fldCharType").value_or(""));
        } else if (fields.inside_code()) {
          break;
        } else if (const auto character = run_character(name)) {
          const ElementName run = parent_name(reader);
          if (run.is(Vocabulary::Word, "r") || run.is(Vocabulary::Math, "r")) text += *character;
        } else if (name.is(Vocabulary::Drawing, "br")) {
          text += '\n';  // drawing text breaks lines between its runs
        }
        break;
      }
      case XmlEventKind::EndTag: {
        const ElementName name = element_name(reader, event->name);
        if (is_text_element(name)) {
          inside_text = false;
        } else if (name.is(Vocabulary::Compatibility, "AlternateContent") && !choice_taken.empty()) {
          choice_taken.pop_back();
        } else if (name.is(Vocabulary::Word, "p") || name.is(Vocabulary::Drawing, "p") ||
                   name.is(Vocabulary::Word, "tc")) {
          // A cell ends its last paragraph's line, unless it had none.
          if (name.local == "p" || (!text.empty() && text.back() != '\n')) text += '\n';
        }
        break;
      }
      default:
        break;
    }
  }
}

ExtractResult<std::string> extract_docx(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return extract_docx_bytes(*bytes);
}

}  // namespace tarnwick
