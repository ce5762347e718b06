// Fuzz target: the XML pull reader in both text modes, with attribute look-ups.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnwick/indexing/xml_pull_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  for (bool trim : {true, false}) {
    tarnwick::XmlPullReader reader(xml, trim);
    for (;;) {
      auto event = reader.next();
      if (!event || event->kind == tarnwick::XmlEventKind::End) break;
      if (event->kind == tarnwick::XmlEventKind::StartTag) (void)reader.attribute("r");
      if (event->kind == tarnwick::XmlEventKind::Reference) (void)tarnwick::resolve_reference(event->name);
    }
  }
  return 0;
}
