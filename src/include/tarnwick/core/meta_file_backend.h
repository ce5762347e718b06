// MetaFileBackend: the engine backend that setup uses until the index handle
// is available: it creates an index folder holding the "meta.json" of a new,
// empty index (default settings, the given schema, no segments) and opens
// one by loading its "meta.json" with the engine's own reader.
//
// Used once, by setup, on the main thread.
#pragma once

#include "tarnwick/core/engine_backend.h"

namespace tarnwick {

class MetaFileBackend final : public EngineBackend {
 public:
  std::expected<std::shared_ptr<OpenedIndex>, std::string> create_in_dir(const std::string& dir,
                                                                         const quorlin::Schema& schema) override;
  std::expected<std::shared_ptr<OpenedIndex>, std::string> open_in_dir(const std::string& dir) override;
};

}  // namespace tarnwick
