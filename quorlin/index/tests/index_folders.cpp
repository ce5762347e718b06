/*
 * Gives the index tests one interface over two kinds of folder: a temporary folder on disk, opened
 * through MmapDirectory, or an in-memory RamDirectory. Each method checks the kind. It then either
 * delegates to the RamDirectory member or works on the disk path with the standard library, so a
 * test can run the same steps against both kinds.
 */
#include "index_folders.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "quorlin/common/panic.h"
#include "quorlin/directory/mmap_directory.h"

namespace quorlin {

IndexFolder::IndexFolder(FolderKind kind) : kind_(kind) {
  // Only disk folders get a temporary folder; memory folders leave disk_ null, which path()
  // asserts against.
  if (kind == FolderKind::Disk) disk_ = std::make_unique<TempFolder>();
}

const std::string& IndexFolder::path() const {
  QUORLIN_ASSERT_MSG(disk_ != nullptr, "a memory folder has no path");
  return disk_->path();
}

std::unique_ptr<Directory> IndexFolder::open_directory() const {
  // A memory folder hands out a clone of its RamDirectory; files written through the clone show up
  // in file_names and read here.
  if (kind_ == FolderKind::Memory) return ram_.box_clone();
  auto directory = MmapDirectory::open(path());
  QUORLIN_ASSERT_MSG(directory.has_value(), "the test folder opens");
  return std::move(*directory);
}

std::vector<std::string> IndexFolder::file_names() const {
  if (kind_ == FolderKind::Memory) return ram_.file_names();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path())) names.push_back(entry.path().filename());
  // Directory iteration order is unspecified, so disk names are sorted to give the same byte order
  // as the memory kind.
  std::ranges::sort(names);
  return names;
}

std::string IndexFolder::read(const std::string& name) const {
  if (kind_ == FolderKind::Memory) {
    const auto bytes = ram_.atomic_read(name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(missing)";
  }
  std::ifstream in(disk_->join(name), std::ios::binary);
  // An absent or unopenable file reads as the text "(missing)" rather than failing, so a test
  // compares it like any content.
  if (!in) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void IndexFolder::write(const std::string& name, const std::string& bytes) const {
  if (kind_ == FolderKind::Memory) {
    ram_.overwrite_for_test(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return;
  }
  // Opening with trunc replaces any earlier content of the file whole.
  std::ofstream(disk_->join(name), std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace quorlin
