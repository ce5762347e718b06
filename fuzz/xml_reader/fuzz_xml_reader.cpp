// Fuzz target: the XML pull reader in both text modes, with attribute and
// namespace look-ups, and the same input pulled in small pieces: in a
// window that holds it all it must give the same events and the same
// failure; in a small window it may only add a failure beyond the bound
// (text runs joined, since a source may cut them).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/indexing/xml_pull_reader.h"

namespace {

using tarnwick::ExtractFailure;
using tarnwick::ExtractResult;
using tarnwick::XmlEventKind;
using tarnwick::XmlPullReader;

struct Outcome {
  std::vector<std::string> events;
  std::optional<ExtractFailure> failure;
};

Outcome read_all(XmlPullReader& reader) {
  Outcome out;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      out.failure = event.error();
      return out;
    }
    if (event->kind == XmlEventKind::End) return out;
    if (event->kind == XmlEventKind::Reference) (void)tarnwick::resolve_reference(event->name);
    std::string line(1, static_cast<char>('A' + static_cast<int>(event->kind)));
    if (event->kind == XmlEventKind::Text) {
      if (!out.events.empty() && out.events.back()[0] == line[0])
        out.events.back() += event->text;
      else
        out.events.push_back(line.append(event->text));
      continue;
    }
    line.append(event->name).append(1, '\0').append(event->text);
    line += " depth " + std::to_string(reader.depth());
    const bool opens = event->kind == XmlEventKind::StartTag || event->kind == XmlEventKind::EmptyTag;
    if (opens || event->kind == XmlEventKind::EndTag)
      line.append(" ns ").append(reader.namespace_of(event->name).value_or("-"));
    if (opens) {
      line.append(" in ").append(reader.parent()).append(" ").append(reader.parent_namespace().value_or("-"));
      line += " r=" + reader.attribute("r").value_or("-") + " :id=" + reader.prefixed_attribute("id").value_or("-");
    }
    out.events.push_back(std::move(line));
  }
}

// `xml` in pieces of 1 to 7 bytes, in a pattern that `seed` picks.
tarnwick::XmlSource pieces(std::string_view xml, size_t seed) {
  return [xml, seed, at = size_t{0}, call = size_t{0}](std::string& out, size_t max) mutable -> ExtractResult<size_t> {
    const size_t n = std::min({1 + (seed + call++ * 3) % 7, max, xml.size() - at});
    out.append(xml.substr(at, n));
    at += n;
    return n;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  for (bool trim : {true, false}) {
    XmlPullReader reader(xml, trim);
    const Outcome whole = read_all(reader);

    XmlPullReader roomy(pieces(xml, size), trim, size + 1);
    const Outcome pulled = read_all(roomy);
    if (pulled.events != whole.events || pulled.failure.has_value() != whole.failure.has_value()) __builtin_trap();
    if (whole.failure && pulled.failure->reason != whole.failure->reason) __builtin_trap();

    XmlPullReader tight(pieces(xml, size + 1), trim, 64);
    const Outcome windowed = read_all(tight);
    if (!windowed.failure && (whole.failure || windowed.events != whole.events)) __builtin_trap();
    if (windowed.failure && !windowed.failure->beyond_bound && !whole.failure) __builtin_trap();
  }
  return 0;
}
