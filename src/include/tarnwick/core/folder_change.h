// FolderChange: what add_folder or remove_folder does to the folder list.
// The command hands it to its indexing run, which makes it only once it
// holds the index's writer, so that a command refused by another process's
// run has changed nothing, and reverses it when the run then fails.
//
// A value type; its two functions share what `apply` did, so a copy is the
// same change. Called on the run's thread, one at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

struct FolderChange {
  using Edit = std::function<void(std::vector<std::string>&)>;
  // Edits the list as the registry holds it, noting what it did.
  Edit apply;
  // Reverses exactly what `apply` did, on the list of a later moment (in
  // which other processes may have changed other entries).
  Edit undo;
  // What stays of the change when a failed run cannot take it back, for its
  // answer ("the folder stays on the list: ...").
  std::string not_taken_back;

  // reindex_folders changes nothing.
  explicit operator bool() const { return static_cast<bool>(apply); }
};

}  // namespace tarnwick
