// The page's files as compiled into the program, and the policy they are
// served with.
//
// Pure functions over constant data; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Scripts only from the page's own origin (no inline script, no eval), no
// plugins: the page inserts snippets as HTML.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "img-src 'self' data:; style-src 'self'";

struct PageAsset {
  std::string mime;
  std::string bytes;  // decompressed
};

// The file under `path` ("/index.html"), decompressed; none for an unknown
// path or a table entry that does not decompress to its recorded size.
std::optional<PageAsset> load_page_asset(std::string_view path);

// The keys of the table, in build order.
std::vector<std::string> page_asset_paths();

}  // namespace tarnwick
