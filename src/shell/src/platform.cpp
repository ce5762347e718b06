/*
 * Platform pieces for this desktop: the setup failure message, the data directory resolved from
 * XDG_DATA_HOME and HOME, and opening a path with its default program through GIO. std::getenv
 * returns null for an unset variable, and both nulls are passed on.
 */
#include <gio/gio.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "tarnwick/core/setup.h"
#include "tarnwick/shell/shell.h"

namespace tarnwick {

std::string setup_failure_text(std::string_view error) {
  return fmt::format("Failed to setup app: error encountered during setup hook: {}", error);
}

std::optional<std::string> default_app_data_dir() {
  return resolve_app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::expected<void, std::string> open_with_default_program(const std::string& path) {
  // The unique_ptrs release the GFile and the URI string on every return path.
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), &g_object_unref);
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return {};
  // GIO may report failure without filling `error`, so a fixed text is used then.
  std::string text = error != nullptr ? error->message : "the default program could not be started";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

}  // namespace tarnwick
