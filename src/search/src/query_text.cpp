#include "tarnwick/search/query_text.h"

#include "tarnwick/core/folder_registry.h"

namespace tarnwick {

namespace {

// Ends the keyword being collected: kept when something is left after
// trimming; the collector keeps its capacity for the next one.
void push_keyword(std::string& collector, std::vector<std::string>& keywords) {
  // Query texts arrive as JSON strings, so they are valid UTF-8; the raw text
  // is a safe fallback all the same.
  std::optional<std::string> trimmed = trim_unicode_white_space(collector);
  std::string keyword = trimmed ? std::move(*trimmed) : collector;
  if (!keyword.empty()) keywords.push_back(std::move(keyword));
  collector.clear();
}

}  // namespace

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Byte-wise: the two special characters are ASCII and never occur inside a
// multi-byte sequence, and an escaped character's bytes are copied in order.
std::vector<std::string> split_keywords(std::string_view query) {
  std::vector<std::string> keywords;
  std::string collector;
  for (size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (c == '"') {
      push_keyword(collector, keywords);
    } else if (c == '\\' && i + 1 < query.size()) {
      const char next = query[i + 1];
      if (next != '"' && next != '\\') collector.push_back('\\');
      collector.push_back(next);
      ++i;
    } else {
      collector.push_back(c);
    }
  }
  push_keyword(collector, keywords);
  return keywords;
}

}  // namespace tarnwick
