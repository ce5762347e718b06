// EngineBackend: the narrow view of the full-text engine that setup needs:
// create a new index in a folder, or open the one that is there.
//
// OpenedIndex is the opened index as AppState keeps it; the indexing job and
// the search service reach the engine's own handle through it, and the
// commands ask it the two questions below. Its queries are called under the
// engine lock; implementations are used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"

namespace tarnwick {

class OpenedIndex {
 public:
  virtual ~OpenedIndex() = default;
  // The schema stored with the index. Lives as long as this object.
  virtual const quorlin::Schema& schema() const = 0;
  // Whether a live document holds `text` as a whole term of `field` (a raw
  // field such as file_path). Error: the engine error's display text.
  // An index that cannot be searched holds nothing.
  virtual std::expected<bool, std::string> holds_term(quorlin::Field field, std::string_view text) const;
  // The distinct terms of `field` that live documents hold, in term order.
  // Error: the engine error's display text.
  virtual std::expected<std::vector<std::string>, std::string> live_terms(quorlin::Field field) const;
  // Reads every index file whole and checks it against the checksum it was
  // written with. Error: the engine error's display text (data corruption
  // for a file that fails).
  virtual std::expected<void, std::string> verify_files() const;
};

class EngineBackend {
 public:
  virtual ~EngineBackend() = default;
  // A new, empty index in the existing folder `dir`. Error: the engine
  // error's display text.
  virtual std::expected<std::shared_ptr<OpenedIndex>, std::string> create_in_dir(const std::string& dir,
                                                                                 const quorlin::Schema& schema) = 0;
  // The index in `dir`, each of its segments opened once so that a damaged
  // file is found here rather than by every later search. Error: any text
  // (setup only rebuilds on it).
  virtual std::expected<std::shared_ptr<OpenedIndex>, std::string> open_in_dir(const std::string& dir) = 0;
};

}  // namespace tarnwick
