// Schema: the fields of an index, each with its kind and options, and
// SchemaBuilder, which assembles one.
//
// A schema is built once (by the application at start-up or by the JSON
// reader of "meta.json") and then shared unchanged by the index handle,
// every reader and every writer. `Schema` is a handle on shared immutable
// data: copying it never copies the entries. A built schema is safe to read
// from any number of threads; a builder belongs to the thread that fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/field_entry.h"

namespace quorlin {

namespace detail {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct SchemaData {
  std::vector<FieldEntry> entries;  // index = field id
  std::unordered_map<std::string, Field, StringHash, std::equal_to<>> by_name;
};

}  // namespace detail

// One field of `Schema::fields`: its id and its entry (borrowed from the schema).
struct FieldAndEntry {
  Field field;
  const FieldEntry& entry;
};

class Schema {
 public:
  // The schema with no fields.
  Schema();

  // The field with exactly this name (byte comparison, no case folding).
  // Errors: FieldDoesNotExist carrying the name.
  [[nodiscard]] Result<Field> get_field(std::string_view name) const;

  // The entry of a field this schema issued. An id at or beyond
  // num_fields() is a broken invariant and panics; for ids of unknown origin
  // (read from a file) use find_field_entry. The entry lives as long as any
  // handle on this schema.
  const FieldEntry& get_field_entry(Field field) const;
  // The entry of `field`, or null when the id is out of range.
  const FieldEntry* find_field_entry(Field field) const;

  size_t num_fields() const { return data_->entries.size(); }
  // The entries in id order (index = field id).
  std::span<const FieldEntry> field_entries() const { return data_->entries; }

  // The entries in id order with their ids: for (auto [field, entry] : schema.fields()).
  class FieldsView {
   public:
    class Iterator {
     public:
      using value_type = FieldAndEntry;
      using difference_type = std::ptrdiff_t;
      Iterator() = default;
      Iterator(const FieldEntry* base, uint32_t index) : base_(base), index_(index) {}
      FieldAndEntry operator*() const { return {Field(index_), base_[index_]}; }
      Iterator& operator++() {
        ++index_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator old = *this;
        ++index_;
        return old;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

     private:
      const FieldEntry* base_ = nullptr;
      uint32_t index_ = 0;
    };

    explicit FieldsView(std::span<const FieldEntry> entries) : entries_(entries) {}
    Iterator begin() const { return {entries_.data(), 0}; }
    Iterator end() const { return {entries_.data(), static_cast<uint32_t>(entries_.size())}; }
    size_t size() const { return entries_.size(); }

   private:
    std::span<const FieldEntry> entries_;
  };
  // Borrows from this schema's shared data; valid while any handle on it lives.
  FieldsView fields() const { return FieldsView(data_->entries); }

  // Same fields, names, kinds and options in the same order.
  friend bool operator==(const Schema& a, const Schema& b);

 private:
  friend class SchemaBuilder;
  explicit Schema(std::shared_ptr<const detail::SchemaData> data) : data_(std::move(data)) {}

  std::shared_ptr<const detail::SchemaData> data_;  // never null
};

class SchemaBuilder {
 public:
  SchemaBuilder() = default;

  // Appends the entry and returns its id (the number of entries before the
  // call). Precondition: the name is new to the builder; a duplicate panics
  // with "Field already exists in schema <name>". Callers adding names of
  // unknown origin test has_field first.
  Field add_field(FieldEntry entry);

  Field add_text_field(std::string name, TextOptions options);
  Field add_u64_field(std::string name, NumericOptions options);
  Field add_i64_field(std::string name, NumericOptions options);
  Field add_f64_field(std::string name, NumericOptions options);
  Field add_bool_field(std::string name, NumericOptions options);
  Field add_date_field(std::string name, DateOptions options);
  Field add_facet_field(std::string name, FacetOptions options);
  Field add_bytes_field(std::string name, BytesOptions options);
  Field add_json_field(std::string name, JsonObjectOptions options);
  Field add_ip_addr_field(std::string name, IpAddrOptions options);

  bool has_field(std::string_view name) const { return data_.by_name.contains(name); }
  size_t num_fields() const { return data_.entries.size(); }

  // Freezes the fields into a shared schema; the builder is consumed.
  [[nodiscard]] Schema build() &&;

 private:
  detail::SchemaData data_;
};

}  // namespace quorlin
