#include "tarnwick/indexing/docx_text.h"

#include "tarnwick/indexing/extract_text.h"
#include "tarnwick/indexing/xml_pull_reader.h"
#include "tarnwick/indexing/zip_archive.h"

namespace tarnwick {
namespace {

// Word's "w:t", and the text elements of Office Math and DrawingML ("m:t",
// "a:t"); an unprefixed "t" is not one.
bool is_text_element(std::string_view name) { return name.size() > 2 && name.ends_with(":t"); }

// Gathers the text of the runs: a run is the character data between two
// pieces of markup, its text and references joined as written, trimmed of
// white space at both ends; each run that keeps a character is followed by
// one space. References belong to the run they stand in, so "Smith &amp;
// Jones" stays one run, "Smith & Jones".
class RunText {
 public:
  explicit RunText(size_t capacity) { out_.reserve(capacity); }

  void add(std::string_view piece) {
    if (!open_) {
      while (!piece.empty() && is_xml_space(piece.front())) piece.remove_prefix(1);
      if (piece.empty()) return;
      open_ = true;
    }
    out_.append(piece);
  }

  void end_run() {
    if (!open_) return;
    while (is_xml_space(out_.back())) out_.pop_back();  // the run starts with a character that is not
    out_ += ' ';
    open_ = false;
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool open_ = false;  // a run with a character is being gathered
};

}  // namespace

ExtractResult<std::string> extract_docx_bytes(std::string_view package) {
  auto archive = ZipArchive::open(package);
  if (!archive) return std::unexpected(archive.error());
  // The archive's list of entries and the part share the bound.
  auto xml = archive->read("word/document.xml", extraction_limit() - archive->cost());
  if (!xml) return std::unexpected(xml.error());

  // Untrimmed: the white space next to a reference is part of the run.
  XmlPullReader reader(*xml, false);
  // The text never outgrows its markup (a reference is shorter than what
  // it stands for, a run's space is paid by the tag that ends it);
  // reserving it whole spares the copies of a growing string, which for a
  // part at the extraction bound would hold it one and a half times.
  RunText text(xml->size());
  bool inside_text = false;
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    if (event->kind == XmlEventKind::Text) {
      if (inside_text) text.add(event->text);
      continue;
    }
    if (event->kind == XmlEventKind::Reference) {
      if (inside_text) text.add(resolve_reference(event->name).value_or(""));
      continue;
    }
    text.end_run();
    switch (event->kind) {
      case XmlEventKind::StartTag:
        if (is_text_element(event->name)) inside_text = true;
        break;
      case XmlEventKind::EndTag:
        if (is_text_element(event->name)) inside_text = false;
        break;
      case XmlEventKind::End:
        return text.take();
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
