// SearchHit and SearchRequest: one result of search_documents and what the
// command hands to the search service.
//
// Plain value types; a request shares its generation counter with AppState.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct SearchHit {
  std::string file_name;
  std::string file_path;
  std::string parent_folder;
  std::string snippet;  // HTML: escaped text with <mark> highlights
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// The hits as one compact JSON array of objects with the keys "file_name",
// "file_path", "parent_folder", "snippet" in this order.
std::string search_hits_json(const std::vector<SearchHit>& hits);

struct SearchRequest {
  std::string query;
  std::vector<std::string> folders;
  std::optional<uint64_t> limit;  // absent: 25
  std::optional<bool> exact;      // absent: keyword mode
  std::shared_ptr<std::atomic<uint64_t>> generation;
  uint64_t noted = 0;  // the counter's value after this call's increment
};

inline constexpr uint64_t kDefaultSearchLimit = 25;

}  // namespace tarnwick
