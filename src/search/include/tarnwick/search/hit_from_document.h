// A search hit from a stored chunk document: its file name, path and
// containing folder, with the snippet left for the collector to fill.
//
// Both collectors call it for every stored document they read. Pure
// functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorlin/schema/document/document.h"
#include "quorlin/schema/field.h"
#include "tarnwick/core/search_hit.h"

namespace tarnwick {

// The first value of `field` in `doc` when it is a text; null otherwise.
// Borrowed from `doc`.
const std::string* first_text_value(const quorlin::Document& doc, quorlin::Field field);

// The hit of `doc`, snippet empty; none when the document's first file_path
// value is missing, not a text, or empty. A missing or non-text file_name
// gives an empty file name.
std::optional<SearchHit> hit_from_document(quorlin::Field file_name, quorlin::Field file_path,
                                           const quorlin::Document& doc);

// The folder that contains `path`: every component but the last, the root
// separator kept ("/a/b.txt" -> "/a", "/b.txt" -> "/"); empty for a bare
// name or for the root itself.
std::string parent_folder_text(std::string_view path);

}  // namespace tarnwick
