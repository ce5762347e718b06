#include "xml_part.h"

#include <algorithm>

namespace tarnwick::detail {

ExtractResult<std::unique_ptr<XmlPart>> XmlPart::open(const ZipArchive& archive, std::string_view name,
                                                      bool trim_text, ExtractionBudget& budget,
                                                      ExtractionBudget& inflation) {
  const ZipEntry* entry = archive.find(name);
  if (entry == nullptr) return extract_failure("no entry named " + std::string(name));
  auto stream = archive.stream(*entry, inflation.left());
  if (!stream) return std::unexpected(stream.error());
  std::unique_ptr<XmlPart> part(new XmlPart(std::move(*stream), budget, inflation));
  // No token may be longer than what is left; the reader's memory is paid
  // as it pulls.
  const size_t window = static_cast<size_t>(std::min<uint64_t>(budget.left(), SIZE_MAX));
  part->reader_.emplace([raw = part.get()](std::string& out, size_t max) { return raw->pull(out, max); }, trim_text,
                        window);
  return part;
}

ExtractResult<size_t> XmlPart::pull(std::string& out, size_t max) {
  // The reader has made room for what it asks: its window, and the names
  // it opened since the last pull, are paid before more is inflated.
  const uint64_t held = reader_->held();
  if (held > held_) {
    if (!budget_.pay(held - held_)) return bound_failure("part beyond the size cap");
    held_ = held;
  }
  auto pulled = entry_.read_more(out, max);
  if (pulled && !inflation_.pay(*pulled)) return bound_failure("parts beyond the size cap");
  return pulled;
}

}  // namespace tarnwick::detail
