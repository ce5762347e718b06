// EngineIndex and IndexBackend: the engine's own index handle behind
// setup's narrow backend interface. The indexing job and the search service
// take the handle from AppState's engine lock with engine_index().
//
// Used once by setup on the main thread; an EngineIndex is shared behind the
// engine lock afterwards.
#pragma once

#include "quorlin/index/index.h"
#include "tarnwick/core/engine_backend.h"

namespace tarnwick {

class EngineIndex final : public OpenedIndex {
 public:
  explicit EngineIndex(quorlin::Index index) : index_(std::move(index)) {}
  const quorlin::Schema& schema() const override { return index_.schema(); }
  quorlin::Index& index() { return index_; }

 private:
  quorlin::Index index_;
};

// The engine handle inside `opened`, or null when setup used another backend.
inline quorlin::Index* engine_index(OpenedIndex* opened) {
  auto* engine = dynamic_cast<EngineIndex*>(opened);
  return engine != nullptr ? &engine->index() : nullptr;
}

class IndexBackend final : public EngineBackend {
 public:
  std::expected<std::shared_ptr<OpenedIndex>, std::string> create_in_dir(const std::string& dir,
                                                                         const quorlin::Schema& schema) override;
  std::expected<std::shared_ptr<OpenedIndex>, std::string> open_in_dir(const std::string& dir) override;
};

}  // namespace tarnwick
