#include "tarnwick/indexing/docx_text.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "tarnwick/indexing/extract_text.h"
#include "tarnwick/indexing/xml_pull_reader.h"
#include "tarnwick/indexing/zip_archive.h"
#include "xml_part.h"

namespace tarnwick {
namespace {

// The local name of a qualified name: what follows its prefix. An
// unprefixed name has no local name here, so "t" is not Word's "w:t".
std::string_view local_name(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos || colon == 0 ? std::string_view() : name.substr(colon + 1);
}

// Word's "w:t", and the text elements of Office Math and DrawingML ("m:t",
// "a:t").
bool is_text_element(std::string_view name) { return local_name(name) == "t"; }

// What a character element of a run stands for; none for an element that
// is not one. The same names inside paragraph properties ("w:tabs" holds
// "w:tab" tab stops) are settings, not characters.
std::optional<std::string_view> run_character(std::string_view name) {
  const std::string_view local = local_name(name);
  if (local == "tab" || local == "ptab") return "\t";
  if (local == "br" || local == "cr") return "\n";
  if (local == "noBreakHyphen") return "-";
  if (local == "softHyphen") return "";
  return std::nullopt;
}

// Whether the content of the element that starts is left out whole:
// deleted text, text moved away (it is read where it moved to), and the
// content that an alternate content gives again
// after its first choice (a text box repeated for older readers).
// `choice_taken` tells, per open "mc:AlternateContent", whether a choice
// was read.
bool skips_content(std::string_view name, const std::vector<bool>& choice_taken) {
  if (name == "w:del" || name == "w:moveFrom") return true;
  const bool repeated = !choice_taken.empty() && choice_taken.back();
  return repeated && (name == "mc:Choice" || name == "mc:Fallback");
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
        const std::string_view name = event->name;
        if (is_text_element(name)) {
          inside_text = event->kind == XmlEventKind::StartTag;
          break;
        }
        if (event->kind == XmlEventKind::StartTag && skips_content(name, choice_taken)) {
          skipping = true;
          skip_to_depth = reader.depth() - 1;
          break;
        }
        if (name == "mc:Choice" && !choice_taken.empty()) choice_taken.back() = true;
        if (name == "mc:AlternateContent" && event->kind == XmlEventKind::StartTag) choice_taken.push_back(false);
        if (event->kind == XmlEventKind::EmptyTag && local_name(name) == "p") {
          text += '\n';  // an empty paragraph is an empty line
        } else if (local_name(name) == "fldChar") {
          fields.mark(reader.prefixed_attribute("fldCharType").value_or(""));
        } else if (local_name(reader.parent()) == "r" && !fields.inside_code()) {
          if (auto character = run_character(name)) text += *character;
        } else if (name == "a:br" && !fields.inside_code()) {
          text += '\n';  // drawing text breaks lines between its runs
        }
        break;
      }
      case XmlEventKind::EndTag: {
        const std::string_view name = event->name;
        if (is_text_element(name)) inside_text = false;
        else if (name == "mc:AlternateContent" && !choice_taken.empty()) choice_taken.pop_back();
        else if (local_name(name) == "p" || local_name(name) == "tc") {
          // A cell ends its last paragraph's line, unless it had none.
          if (local_name(name) == "p" || (!text.empty() && text.back() != '\n')) text += '\n';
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
