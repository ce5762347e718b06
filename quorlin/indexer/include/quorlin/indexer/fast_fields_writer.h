// FastFieldsWriter: the fast-field side of a segment writer: which fields
// have a column, under which name, with which analyzer, precision and
// expand-dots flag, and the columns registered for them.
//
// Recording values into columns is not built yet: a document that carries
// a value for a fast field is refused (check_document), so every segment's
// ".fast" file is the columnar of no column, written by serialize. The
// column registry and the memory figure are already those of the columnar
// writer this will hold, so budgets and sort-field look-ups stay right.
//
// Owned by one segment writer on its indexing thread; not synchronised.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/indexer/doc_id_mapping.h"
#include "quorlin/schema/date_time.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/schema.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/tokenizer/text_analyzer.h"
#include "quorlin/tokenizer/tokenizer_manager.h"

namespace quorlin {

// The kinds of column a field registers, in the order of the columnar
// writer's maps.
enum class FastColumnKind : uint8_t { Numerical, DateTime, Bool, IpAddr, Bytes, Str };

class FastFieldsWriter {
 public:
  // Registers the column of every fast field of `schema` in field order
  // (text: string column, facet: string column sorted within a document,
  // numbers: numerical, bool, date, IP address, bytes; JSON fields register
  // none, their columns appear per path). Errors: InvalidArgument "Tokenizer
  // <quoted name> not found" for a fast text or JSON field whose analyzer
  // `fast_field_tokenizers` lacks.
  [[nodiscard]] static Result<FastFieldsWriter> from_schema(const Schema& schema,
                                                           const TokenizerManager& fast_field_tokenizers);

  FastFieldsWriter(FastFieldsWriter&&) noexcept = default;
  FastFieldsWriter& operator=(FastFieldsWriter&&) noexcept = default;

  // Whether the document can be recorded. Error: InvalidArgument naming the
  // first fast field that carries a value (null values and empty arrays
  // or objects carry none).
  [[nodiscard]] Result<void> check_document(const Document& document) const;
  // Records a checked document as the next row.
  void add_document(const Document& document);

  // Rows recorded.
  uint32_t num_docs() const { return num_docs_; }

  // Allocated room, as the columnar writer counts it: each of its six
  // column maps 4 slots x 8 bytes plus a page of 1 MiB, its shared arena's
  // page, and 4 slots x 8 bytes per dictionary of a bytes or string column.
  uint64_t mem_usage() const;

  // The values of the numerical or date column named `field_name`, for
  // sorting the segment; none when no such column is registered.
  struct SortColumn {
    uint64_t missing_key = 0;  // the key of 0 in the column's type
    std::vector<RecordedSortValue> values;
  };
  std::optional<SortColumn> sort_column(std::string_view field_name) const;

  // Writes the columnar file of num_docs() rows to `output`, renumbered by
  // `old_to_new` when given. Errors: the output's.
  [[nodiscard]] IoResult<void> serialize(ByteSink& output, std::optional<std::span<const DocId>> old_to_new) const;

 private:
  struct Column {
    std::string name;
    FastColumnKind kind;
    FieldTypeKind field_type;
  };
  struct PerField {
    std::optional<std::string> column_name;  // set for every fast field
    std::optional<TextAnalyzer> tokenizer;   // text and JSON fields with their own fast analyzer
    DateTimePrecision date_precision = DateTimePrecision::Seconds;
    bool expand_dots = false;
  };

  FastFieldsWriter() = default;

  std::vector<PerField> per_field_;  // index = field id
  std::vector<Column> columns_;      // in registration order
  uint32_t num_docs_ = 0;
};

}  // namespace quorlin
