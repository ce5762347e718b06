#include "quorlin/index/segment_component.h"

#include <fmt/format.h>

namespace quorlin {

std::string segment_component_path(const SegmentId& id, SegmentComponent component,
                                   std::optional<Opstamp> delete_opstamp) {
  std::string path = id.uuid_string();
  switch (component) {
    case SegmentComponent::Postings: return path + ".idx";
    case SegmentComponent::Positions: return path + ".pos";
    case SegmentComponent::FastFields: return path + ".fast";
    case SegmentComponent::FieldNorms: return path + ".fieldnorm";
    case SegmentComponent::Terms: return path + ".term";
    case SegmentComponent::Store: return path + ".store";
    case SegmentComponent::TempStore: return path + ".store.temp";
    case SegmentComponent::Delete: return fmt::format("{}.{}.del", path, delete_opstamp.value_or(0));
  }
  return path;
}

}  // namespace quorlin
