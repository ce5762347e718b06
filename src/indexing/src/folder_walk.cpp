/*
 * Walks a file or a folder tree depth-first with an explicit stack, calling the visitor for each
 * regular file in each folder's listing order. Entries that are hidden, symbolic links, devices or
 * anything else that is neither a folder nor a regular file are skipped. A folder that cannot be
 * opened yields no entries and is passed over without an error. A false from the visitor stops the
 * walk at once.
 */
#include "tarnwick/indexing/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "quorlin/common/utf8.h"

namespace tarnwick {
namespace {

enum class EntryKind : uint8_t { Folder, RegularFile, Other };

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Entry {
  std::string name;
  EntryKind kind;
};

EntryKind kind_of(const std::string& path) {
  struct stat info {};
  // lstat never follows a symbolic link, so a link is Other; a failed lstat also gives Other,
  // which drops the entry.
  if (::lstat(path.c_str(), &info) != 0) return EntryKind::Other;
  if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
  return S_ISREG(info.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  // "a" and "b" give "a/b", while "/" and "b" give "/b".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The visible entries of `folder` in listing order. The whole listing is read
// and the folder closed before its entries are handled, so that a deep tree
// holds one open folder at a time, not one per level.
std::vector<Entry> list_folder(const std::string& folder) {
  std::vector<Entry> entries;
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || is_hidden_entry(name)) continue;
    EntryKind kind;
    switch (entry->d_type) {
      case DT_DIR: kind = EntryKind::Folder; break;
      case DT_REG: kind = EntryKind::RegularFile; break;
      // Some file systems leave d_type unset, and then lstat decides.
      case DT_UNKNOWN: kind = kind_of(join(folder, name)); break;
      default: kind = EntryKind::Other; break;
    }
    if (kind != EntryKind::Other) entries.push_back({std::string(name), kind});
  }
  return entries;
}

}  // namespace

// Trailing slashes are trimmed and only the last component is tested, so "docs/.git/" is hidden; a
// dot name that is not valid UTF-8 is not counted as hidden.
bool is_hidden_entry(std::string_view path) {
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos && name.size() > 1) {
    name.remove_prefix(slash + 1);
  }
  return name.starts_with('.') && quorlin::is_valid_utf8(name);
}

void walk_regular_files(const std::string& root, const std::function<bool(const std::string& path)>& visit) {
  if (is_hidden_entry(root)) return;
  const EntryKind root_kind = kind_of(root);
  if (root_kind == EntryKind::RegularFile) {
    // The visitor's result is ignored here, since there is nothing further to walk.
    visit(root);
    return;
  }
  if (root_kind != EntryKind::Folder) return;

  struct Level {
    std::string folder;
    std::vector<Entry> entries;
    size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({root, list_folder(root)});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    // next is advanced before any push, so when a child's level is popped its parent resumes at
    // the following entry.
    const Entry& entry = level.entries[level.next++];
    std::string path = join(level.folder, entry.name);
    if (entry.kind == EntryKind::RegularFile) {
      if (!visit(path)) return;
    } else {
      // level is not used after the push, which may reallocate the stack and leave that reference
      // dangling.
      std::vector<Entry> inner = list_folder(path);
      stack.push_back({std::move(path), std::move(inner)});
    }
  }
}

}  // namespace tarnwick
