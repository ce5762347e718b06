/*
 * Formats a DocAddress for debug output; the doubled braces print as literal braces.
 */
#include "quorlin/core/doc_address.h"

#include <fmt/format.h>

namespace quorlin {

std::string DocAddress::debug() const {
  return fmt::format("DocAddress {{ segment_ord: {}, doc_id: {} }}", segment_ord, doc_id);
}

}  // namespace quorlin
