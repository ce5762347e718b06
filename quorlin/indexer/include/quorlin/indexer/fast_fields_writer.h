// FastFieldsWriter: the fast-field side of a segment writer: which fields
// have a column, under which name, with which analyzer, precision and
// expand-dots flag, and the ColumnarWriter that records every fast value of
// every document and writes the segment's ".fast" file.
//
// Values go to the column of their kind, whatever the field's type: numbers
// to the numerical column (forced to the declared type for numeric fields),
// text whole or token by token, dates cut to the field's precision, facets
// as their encoded path, arrays flattened, JSON objects leaf by leaf under
// their paths ("field" 0x01 "key" ...; 20 levels at most, deeper leaves are
// dropped). A value of another kind than the field's has a column of its
// kind under the field's name.
//
// Owned by one segment writer on its indexing thread; not synchronised.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/columnar/columnar_merge.h"
#include "quorlin/columnar/columnar_writer.h"
#include "quorlin/common/error.h"
#include "quorlin/common/json_path_writer.h"
#include "quorlin/indexer/doc_id_mapping.h"
#include "quorlin/schema/date_time.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/schema.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/tokenizer/text_analyzer.h"
#include "quorlin/tokenizer/tokenizer_manager.h"

namespace quorlin {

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

  // Whether the document can be recorded; nothing is recorded when it
  // cannot. Errors (InvalidArgument, naming the field): a number of another
  // kind than a u64, i64 or f64 fast field's type, whose column is forced
  // to it (arrays are looked into); a JSON key holding the 0 byte, which no
  // column name may hold. Facet, bytes, IP address and pre-tokenized leaves
  // of a JSON value have no column and are skipped.
  [[nodiscard]] Result<void> check_document(const Document& document) const;
  // Records a checked document as the next row.
  void add_document(const Document& document);

  // Rows recorded.
  uint32_t num_docs() const { return num_docs_; }

  // Allocated room, as the columnar writer counts it: each of its six
  // column maps' slots x 8 bytes and arena pages x 1 MiB, its shared
  // arena's pages, and each dictionary's slots x 8 bytes.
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
  [[nodiscard]] IoResult<void> serialize(ByteSink& output, std::optional<std::span<const DocId>> old_to_new);

 private:
  struct Column {
    std::string name;
    ColumnTypeCategory category;
    FieldTypeKind field_type;
  };
  struct PerField {
    std::optional<std::string> column_name;  // set for every fast field
    std::optional<TextAnalyzer> tokenizer;   // text and JSON fields with their own fast analyzer
    DateTimePrecision date_precision = DateTimePrecision::Seconds;
    bool expand_dots = false;
    FieldTypeKind field_type = FieldTypeKind::Str;
  };

  FastFieldsWriter() = default;

  void record_value(DocId doc, PerField& field, const OwnedValue& value);
  void record_text(DocId doc, std::string_view column, std::optional<TextAnalyzer>& analyzer, const OwnedValue& value);
  void record_json_object(DocId doc, const OwnedValue::Object& object, uint32_t depth,
                          std::optional<TextAnalyzer>& analyzer);
  void record_json_value(DocId doc, const OwnedValue& value, uint32_t depth, std::optional<TextAnalyzer>& analyzer);

  ColumnarWriter columnar_;
  std::vector<PerField> per_field_;  // index = field id
  std::vector<Column> columns_;      // in registration order
  JsonPathWriter json_path_;         // reused by every JSON walk
  uint32_t num_docs_ = 0;
};

}  // namespace quorlin
