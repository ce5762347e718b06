/*
 * Checks that every path from page_asset_paths, which must include the four core page files, loads
 * bytes identical to its file under the source "ui" folder, with the MIME type its extension calls
 * for. Also checks that paths not on that list load nothing and that the content security policy
 * forbids any "unsafe" source.
 */
#include "tarnwick/shell/page_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick {
namespace {

const std::filesystem::path kUi = std::filesystem::path(TARNWICK_SOURCE_DIR) / "ui";

TEST(PageAssets, ServesEachPageFileDecompressedAndWhole) {
  const std::vector<std::string> paths = page_asset_paths();
  for (const char* required : {"/index.html", "/main.js", "/styles.css", "/assets/javascript.svg"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), required), paths.end()) << required;
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // substr(1) drops the leading slash; appending an absolute path would replace kUi instead of
    // joining onto it.
    std::ifstream file(kUi / path.substr(1), std::ios::binary);
    std::stringstream on_disk;
    on_disk << file.rdbuf();
    auto asset = load_page_asset(path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, on_disk.str());
  }
  EXPECT_EQ(load_page_asset("/index.html")->mime, "text/html");
  EXPECT_EQ(load_page_asset("/main.js")->mime, "text/javascript");
  EXPECT_EQ(load_page_asset("/styles.css")->mime, "text/css");
  EXPECT_EQ(load_page_asset("/assets/javascript.svg")->mime, "image/svg+xml");
}

TEST(PageAssets, UnknownPathsAreNotServed) {
  // Near misses of served paths, missing slash, traversal and root must all be refused.
  for (const char* path : {"/", "", "/index.htm", "index.html", "/../ui/index.html", "/tests/page_tests.js"}) {
    EXPECT_FALSE(load_page_asset(path).has_value()) << path;
  }
}

TEST(PageAssets, PolicyAllowsOwnScriptsOnly) {
  EXPECT_NE(kContentSecurityPolicy.find("script-src 'self'"), std::string_view::npos);
  EXPECT_NE(kContentSecurityPolicy.find("object-src 'none'"), std::string_view::npos);
  // Rules out every "unsafe" keyword at once, such as 'unsafe-inline' and 'unsafe-eval'.
  EXPECT_EQ(kContentSecurityPolicy.find("unsafe"), std::string_view::npos);
}

}  // namespace
}  // namespace tarnwick
