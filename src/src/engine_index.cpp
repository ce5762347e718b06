#include "tarnwick/core/engine_index.h"

namespace tarnwick {

std::expected<std::shared_ptr<OpenedIndex>, std::string> IndexBackend::create_in_dir(const std::string& dir,
                                                                                     const quorlin::Schema& schema) {
  auto index = quorlin::Index::create_in_dir(dir, schema);
  if (!index) return std::unexpected(index.error().to_string());
  return std::make_shared<EngineIndex>(std::move(*index));
}

std::expected<std::shared_ptr<OpenedIndex>, std::string> IndexBackend::open_in_dir(const std::string& dir) {
  auto index = quorlin::Index::open_in_dir(dir);
  if (!index) return std::unexpected(index.error().to_string());
  return std::make_shared<EngineIndex>(std::move(*index));
}

}  // namespace tarnwick
