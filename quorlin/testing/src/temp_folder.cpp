/*
 * Creates a uniquely named test folder under TMPDIR, or under /tmp when TMPDIR is unset or empty,
 * and removes it with everything inside when destroyed. A moved-from TempFolder holds an empty
 * path and removes nothing.
 */
#include "quorlin/testing/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "quorlin/common/panic.h"

namespace quorlin {

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorlin-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp rewrites the trailing XXXXXX in place, so `name` holds the created path afterwards.
  QUORLIN_ASSERT_MSG(::mkdtemp(name.data()) != nullptr, "cannot create a temporary folder for a test");
  path_ = name.data();
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;  // a test that left the folder unremovable has failed already
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorlin
