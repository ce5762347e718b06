/*
 * Maps each segment component to a file name and recognizes names of that shape. A name is the
 * id's 32 hex digits followed by a fixed extension, or by ".<opstamp>.del" for Delete.
 */
#include "quorlin/index/segment_component.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace quorlin {

namespace {

// The extension of every component but Delete, whose name carries an opstamp.
std::string_view fixed_extension(SegmentComponent component) {
  switch (component) {
    case SegmentComponent::Postings: return ".idx";
    case SegmentComponent::Positions: return ".pos";
    case SegmentComponent::FastFields: return ".fast";
    case SegmentComponent::FieldNorms: return ".fieldnorm";
    case SegmentComponent::Terms: return ".term";
    case SegmentComponent::Store: return ".store";
    case SegmentComponent::TempStore: return ".store.temp";
    case SegmentComponent::Delete: break;
  }
  // Delete has no fixed extension and yields an empty view here; both callers handle Delete before
  // relying on this.
  return {};
}

constexpr size_t kUuidDigits = 32;

}  // namespace

std::string segment_component_path(const SegmentId& id, SegmentComponent component,
                                   std::optional<Opstamp> delete_opstamp) {
  if (component == SegmentComponent::Delete) {
    // With no opstamp the name ends in ".0.del", for example "<32 hex digits>.0.del".
    return fmt::format("{}.{}.del", id.uuid_string(), delete_opstamp.value_or(0));
  }
  return id.uuid_string() + std::string(fixed_extension(component));
}

bool is_segment_component_path(std::string_view path) {
  // At least one character must follow the id, and only lowercase hex is accepted, matching what
  // uuid_string produces.
  if (path.size() <= kUuidDigits) return false;
  const bool hex = std::ranges::all_of(path.substr(0, kUuidDigits),
                                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!hex) return false;
  const std::string_view extension = path.substr(kUuidDigits);
  if (std::ranges::any_of(kAllSegmentComponents, [&](SegmentComponent c) {
        return c != SegmentComponent::Delete && extension == fixed_extension(c);
      }))
    return true;
  constexpr std::string_view kDeleteEnd = ".del";
  // The shortest delete extension is ".0.del", which is a dot, one digit and ".del", giving 2 + 4
  // = 6 characters.
  if (extension.size() < 2 + kDeleteEnd.size() || extension[0] != '.' || !extension.ends_with(kDeleteEnd)) return false;
  const std::string_view digits = extension.substr(1, extension.size() - 1 - kDeleteEnd.size());
  // Leading zeros are refused so only canonically formatted numbers match: ".07.del" fails while
  // ".0.del" passes.
  if (digits.size() > 1 && digits[0] == '0') return false;
  Opstamp opstamp = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), opstamp);
  // from_chars fails on a value too large for Opstamp, and a stray character such as in ".1.2.del"
  // stops end short of the digits' end.
  return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace quorlin
