/*
 * Builds Explanation trees of described values with child details and context notes.
 * to_pretty_json prints the tree as pretty JSON, with one object per node, written depth first by
 * write_explanation.
 */
#include "quorlin/query/explanation.h"

#include <string>

#include <fmt/format.h>

#include "quorlin/common/json_writer.h"

namespace quorlin {

void Explanation::add_detail(Explanation child) {
  // This flag, not the list's size, decides whether the details key is written.
  has_details_ = true;
  details_.push_back(std::move(child));
}

// A constant is a child with no details of its own.
void Explanation::add_const(std::string description, Score value) {
  add_detail(Explanation(std::move(description), value));
}

void Explanation::add_context(std::string text) {
  has_context_ = true;
  context_.push_back(std::move(text));
}

namespace {

void write_explanation(JsonWriter& writer, const Explanation& explanation) {
  writer.begin_object();
  // The writer prints doubles in their shortest form; going through the
  // float's own shortest text keeps 0.4f as 0.4 rather than 0.4000000059604645.
  writer.key("value").f64(std::stod(fmt::format("{}", explanation.value())));
  writer.key("description").string(explanation.description());
  // A node with no details or context prints only its value and description.
  if (explanation.has_details()) {
    writer.key("details").begin_array();
    for (const Explanation& child : explanation.details()) write_explanation(writer, child);
    writer.end_array();
  }
  if (explanation.has_context()) {
    writer.key("context").begin_array();
    for (const std::string& text : explanation.context()) writer.string(text);
    writer.end_array();
  }
  writer.end_object();
}

}  // namespace

std::string Explanation::to_pretty_json() const {
  std::string out;
  JsonWriter writer(out, JsonStyle::Pretty);
  write_explanation(writer, *this);
  return out;
}

}  // namespace quorlin
