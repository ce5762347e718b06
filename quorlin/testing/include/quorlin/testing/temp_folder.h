// TempFolder: a fresh folder on the disk for one test, removed with its
// content when the object goes.
// Not thread-safe to destroy while others use the folder. Move-only.
#pragma once

#include <string>

namespace quorlin {

class TempFolder {
 public:
  // Creates "<$TMPDIR or /tmp>/quorlin-test-XXXXXX". Panics when it cannot.
  TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();

  // The folder's absolute path.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace quorlin
