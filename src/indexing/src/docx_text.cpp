#include "tarnwick/indexing/docx_text.h"

#include "tarnwick/indexing/extract_text.h"
#include "tarnwick/indexing/xml_pull_reader.h"
#include "tarnwick/indexing/zip_archive.h"

namespace tarnwick {
namespace {

// Word's "w:t", and the text elements of Office Math and DrawingML ("m:t",
// "a:t"); an unprefixed "t" is not one.
bool is_text_element(std::string_view name) { return name.size() > 2 && name.ends_with(":t"); }

}  // namespace

ExtractResult<std::string> extract_docx_bytes(std::string_view package) {
  auto archive = ZipArchive::open(package);
  if (!archive) return std::unexpected(archive.error());
  auto xml = archive->read("word/document.xml");
  if (!xml) return std::unexpected(xml.error());

  XmlPullReader reader(*xml, true);
  // The text never outgrows its markup; reserving it whole spares the
  // copies of a growing string, which for a part at the extraction bound
  // would hold it one and a half times.
  std::string out;
  out.reserve(xml->size());
  bool inside_text = false;
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    switch (event->kind) {
      case XmlEventKind::StartTag:
        if (is_text_element(event->name)) inside_text = true;
        break;
      case XmlEventKind::EndTag:
        if (is_text_element(event->name)) inside_text = false;
        break;
      case XmlEventKind::Text:
        if (inside_text) {
          out.append(event->text);
          out += ' ';
        }
        break;
      case XmlEventKind::End:
        return out;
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
