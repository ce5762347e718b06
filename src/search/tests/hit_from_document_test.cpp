/*
 * Checks how a search hit is built from a stored document. parent_folder_text cuts a path to its
 * folder. hit_from_document takes the first value of the name and path fields and refuses
 * documents whose path is missing, empty or not text.
 */
#include "tarnwick/search/hit_from_document.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using quorlin::Document;
using quorlin::Field;
using quorlin::OwnedValue;

constexpr Field kName = Field(0);
constexpr Field kPath = Field(1);

TEST(ParentFolderText, DropsTheLastComponent) {
  // A trailing slash and doubled slashes are skipped before the last component is dropped. A
  // top-level file keeps "/", while a bare name or the root itself gives "".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/cases/smith/lease.pdf", "/cases/smith"},
      {"/lease.pdf", "/"},
      {"lease.pdf", ""},
      {"/", ""},
      {"", ""},
      {"/cases/smith/", "/cases"},
      {"/cases//lease.pdf", "/cases"},
      {"cases/lease.pdf", "cases"},
  };
  for (auto [path, parent] : cases) EXPECT_EQ(parent_folder_text(path), parent) << path;
}

TEST(HitFromDocument, NeedsAFilePathTextAndTakesTheFirstValues) {
  Document full;
  full.add_text(kName, "lease.pdf");
  full.add_text(kPath, "/cases/lease.pdf");
  full.add_text(kPath, "/other/second.pdf");
  // Only the first path value is used; the second path is ignored. The parent folder comes from
  // the first path, and the snippet is left empty.
  EXPECT_EQ(hit_from_document(kName, kPath, full),
            (SearchHit{"lease.pdf", "/cases/lease.pdf", "/cases", ""}));

  Document nameless;
  // A non-text name gives an empty file name rather than refusing the hit.
  nameless.add_value(kName, OwnedValue::u64(3));
  nameless.add_text(kPath, "/cases/x.txt");
  ASSERT_TRUE(hit_from_document(kName, kPath, nameless).has_value());
  EXPECT_EQ(hit_from_document(kName, kPath, nameless)->file_name, "");

  Document empty_path;
  empty_path.add_text(kName, "a.txt");
  empty_path.add_text(kPath, "");
  Document numeric_path;
  // A numeric first path value refuses the hit even though a text path follows it.
  numeric_path.add_value(kPath, OwnedValue::u64(1));
  numeric_path.add_text(kPath, "/later.txt");
  const Document no_values;
  for (const Document* doc : std::initializer_list<const Document*>{&empty_path, &numeric_path, &no_values})
    EXPECT_FALSE(hit_from_document(kName, kPath, *doc).has_value());
}

}  // namespace
}  // namespace tarnwick
