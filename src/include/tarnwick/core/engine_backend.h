// EngineBackend: the narrow view of the full-text engine that setup needs:
// create a new index in a folder, or open the one that is there.
//
// OpenedIndex is the opened index as AppState keeps it; the indexing job and
// the search service reach the engine's own handle through it.
// Implementations are used by one thread at a time (setup runs once).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "quorlin/schema/schema.h"

namespace tarnwick {

class OpenedIndex {
 public:
  virtual ~OpenedIndex() = default;
  // The schema stored with the index. Lives as long as this object.
  virtual const quorlin::Schema& schema() const = 0;
};

class EngineBackend {
 public:
  virtual ~EngineBackend() = default;
  // A new, empty index in the existing folder `dir`. Error: the engine
  // error's display text.
  virtual std::expected<std::shared_ptr<OpenedIndex>, std::string> create_in_dir(const std::string& dir,
                                                                                 const quorlin::Schema& schema) = 0;
  // The index in `dir`. Error: any text (setup only rebuilds on it).
  virtual std::expected<std::shared_ptr<OpenedIndex>, std::string> open_in_dir(const std::string& dir) = 0;
};

}  // namespace tarnwick
