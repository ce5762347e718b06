// IndexSettings: the settings chosen when an index is created and stored in
// "meta.json": an optional sort field and the document store's compression,
// compressor thread and block size.
//
// Value types; thread-safe to share.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorlin {

// Written in "meta.json" as "Asc" / "Desc".
enum class Order : uint8_t { Asc = 0, Desc = 1 };

// The document store's block compression, written as "none" / "lz4".
enum class Compressor : uint8_t { None = 0, Lz4 = 1 };

std::string_view order_name(Order order);
std::string_view compressor_name(Compressor compressor);

// Documents ordered by a fast field while segments are written and merged.
struct IndexSortByField {
  std::string field;  // a schema field's name
  Order order = Order::Asc;
  friend bool operator==(const IndexSortByField&, const IndexSortByField&) = default;
};

struct IndexSettings {
  static constexpr uint64_t kDefaultDocstoreBlocksize = 16384;

  std::optional<IndexSortByField> sort_by_field;  // none: documents are not sorted
  Compressor docstore_compression = Compressor::Lz4;
  bool docstore_compress_dedicated_thread = true;
  // Bytes of documents gathered before a store block is compressed.
  uint64_t docstore_blocksize = kDefaultDocstoreBlocksize;

  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

inline std::ostream& operator<<(std::ostream& os, Order order) { return os << order_name(order); }
inline std::ostream& operator<<(std::ostream& os, Compressor compressor) { return os << compressor_name(compressor); }

}  // namespace quorlin
