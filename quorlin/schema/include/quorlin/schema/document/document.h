// Document: the values of one document, an ordered list of (field, value).
//
// Values stay in the order in which they were added; a field may appear
// any number of times and in any order; there is no index by field. The
// application's indexing job builds one Document per chunk of a file and
// hands it to the index writer; Searcher::doc gives stored documents back.
// Value type; not synchronised (thread-safe to share once built).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorlin/schema/document/owned_value.h"
#include "quorlin/schema/field.h"

namespace quorlin {

struct FieldValue {
  Field field;
  OwnedValue value;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

class Document {
 public:
  Document() = default;

  // Appends {field, Str(text)}; an empty text gives an empty Str.
  void add_text(Field field, std::string_view text) { add_value(field, OwnedValue::str(std::string(text))); }
  // Appends {field, value} at the end.
  void add_value(Field field, OwnedValue value) { field_values_.push_back({field, std::move(value)}); }

  // The values in order; borrowed, valid until the next change.
  const std::vector<FieldValue>& field_values() const { return field_values_; }
  size_t len() const { return field_values_.size(); }
  bool is_empty() const { return field_values_.empty(); }
  auto begin() const { return field_values_.begin(); }
  auto end() const { return field_values_.end(); }

  // Reserves room for `count` more values.
  void reserve(size_t count) { field_values_.reserve(field_values_.size() + count); }

  friend bool operator==(const Document&, const Document&) = default;

 private:
  std::vector<FieldValue> field_values_;
};

}  // namespace quorlin
