// Explanation: the tree that explains a score. Each node has a value, a
// description, optional children (absent until the first is added) and
// optional context texts (absent until the first is added).
//
// Built by Weight::explain and Query::explain; shown to people and tests.
// A plain value: copies (and clone) are deep; one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/query/scorer.h"

namespace quorlin {

class Explanation {
 public:
  // A node with `description` and `value`, no children, no context.
  Explanation(std::string description, Score value) : description_(std::move(description)), value_(value) {}

  Score value() const { return value_; }
  const std::string& description() const { return description_; }
  // The children in insertion order; empty when none was added.
  const std::vector<Explanation>& details() const { return details_; }
  bool has_details() const { return has_details_; }
  // The context texts in insertion order; empty when none was added.
  const std::vector<std::string>& context() const { return context_; }
  bool has_context() const { return has_context_; }

  void add_detail(Explanation child);
  // Adds a child with `description` and `value` and nothing below it.
  void add_const(std::string description, Score value);
  void add_context(std::string text);

  // A deep copy.
  Explanation clone() const { return *this; }

  // The tree as indented JSON: {"value": v, "description": d, "details":
  // [...], "context": [...]}, the last two only when present. Values print
  // as the shortest decimal that reads back to the same f32.
  std::string to_pretty_json() const;

 private:
  std::string description_;
  Score value_;
  bool has_details_ = false;
  bool has_context_ = false;
  std::vector<Explanation> details_;
  std::vector<std::string> context_;
};

}  // namespace quorlin
