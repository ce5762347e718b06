// Index folders of both kinds for the index handle's tests: a folder on the
// disk (opened through MmapDirectory) and a RamDirectory.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quorlin/directory/directory.h"
#include "quorlin/testing/ram_directory.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {

enum class FolderKind { Disk, Memory };

inline const char* folder_kind_name(FolderKind kind) { return kind == FolderKind::Disk ? "Disk" : "Memory"; }

class IndexFolder {
 public:
  explicit IndexFolder(FolderKind kind);

  FolderKind kind() const { return kind_; }
  // The folder's path; disk folders only.
  const std::string& path() const;

  // A fresh directory over the folder, as the index would open it.
  std::unique_ptr<Directory> open_directory() const;

  // The names in the folder, in byte order.
  std::vector<std::string> file_names() const;
  // The whole file, or "(missing)".
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& bytes) const;

 private:
  FolderKind kind_;
  std::unique_ptr<TempFolder> disk_;
  RamDirectory ram_;
};

}  // namespace quorlin
