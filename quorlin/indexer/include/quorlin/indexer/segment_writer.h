// SegmentWriter: the in-memory builder of one new segment. An indexing
// worker creates one per segment with its memory budget, adds documents
// (terms into the arena-based postings writers, lengths into the field
// norms, stored values straight into the document store), watches
// mem_usage, and finishes it into the segment's complete set of files.
//
// Documents are checked before anything is recorded, so a refused document
// leaves the writer as it was:
//  - a value of the wrong kind for a typed indexed field: SchemaError
//    "Expected a <type> for field <quoted name>";
//  - a non-text value whose term would pass the term table's 65535-byte
//    key limit (two such values would become one term): InvalidArgument;
//  - a JSON key holding a 0 byte (it would collide with another key in the
//    term dictionary), or a facet, bytes, IP address or pre-tokenized leaf
//    inside an indexed JSON field (no term form for them): InvalidArgument;
//  - a fast value no column can take (fast_fields_writer.h): InvalidArgument.
// Text tokens over the limit are dropped, not refused.
//
// Used by the one worker thread that created it; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/json_path_writer.h"
#include "quorlin/fieldnorm/field_norms_writer.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment.h"
#include "quorlin/indexer/add_operation.h"
#include "quorlin/indexer/doc_id_mapping.h"
#include "quorlin/indexer/fast_fields_writer.h"
#include "quorlin/indexer/segment_serializer.h"
#include "quorlin/indexer/segment_writer_interface.h"
#include "quorlin/postings/indexing_context.h"
#include "quorlin/postings/per_field_postings_writer.h"
#include "quorlin/schema/schema.h"
#include "quorlin/schema/term.h"
#include "quorlin/tokenizer/text_analyzer.h"

namespace quorlin {

class SegmentWriter final : public SegmentWriterInterface {
 public:
  // A writer for the new segment `segment`, whose files it creates at once
  // (SegmentSerializer::open). The term table starts with the largest 2^k
  // slots, 10 <= k <= 19, taking under a third of `memory_budget`.
  // Errors: InvalidArgument "per thread memory budget (=<budget>) is too
  // small. Raise the memory budget or lower the number of threads." below
  // 24579 bytes (before any file exists); the serializer's; SchemaError
  // "Error getting tokenizer for field: <name>" when an indexed text or
  // JSON field's analyzer (or "default", for the other fields) is not
  // registered; the fast-field writer's.
  [[nodiscard]] static Result<std::unique_ptr<SegmentWriter>> create(uint64_t memory_budget, const Segment& segment);

  struct State;
  // Made by create; State is private.
  explicit SegmentWriter(std::unique_ptr<State> state);
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;
  ~SegmentWriter() override;

  // Adds the document as doc id max_doc(). Errors: the refusals listed
  // above (the writer is then unchanged); the store's I/O errors (the
  // writer must then be dropped).
  [[nodiscard]] Result<void> add_document(AddOperation operation) override;

  // Allocated room: the term table and both arenas, the field-norm
  // vectors, the fast-field writer and the store's current block.
  uint64_t mem_usage() const override;
  uint32_t max_doc() const override { return max_doc_; }

  // Writes the segment: field norms, then the postings of every field
  // (reading the norms back from ".fieldnorm"), ".fast", and closes the
  // store. With a sort field in the index settings, documents are
  // renumbered by it first and the store is copied from ".store.temp" in
  // the new order. Result: the add opstamps in (new) doc-id order.
  // Errors: InvalidArgument "field to sort index by not found: <quoted
  // name>", or for a sort field without a numerical or date column; the
  // files' I/O, open-read and open-write errors. Call once: the writer is
  // spent afterwards, whatever the outcome (a second call panics).
  [[nodiscard]] Result<std::vector<Opstamp>> finish() override;

 private:
  [[nodiscard]] Result<void> check_document(const Document& document) const;
  void index_document(const Document& document, DocId doc);

  std::unique_ptr<State> state_;  // null once finished
  uint32_t max_doc_ = 0;
};

// Makes a SegmentWriter per segment: what an IndexWriter uses unless told
// otherwise. Stateless; shared by every worker.
class DefaultSegmentWriterFactory final : public SegmentWriterFactory {
 public:
  [[nodiscard]] Result<std::unique_ptr<SegmentWriterInterface>> create(uint64_t memory_budget,
                                                                       const Segment& segment) const override;
};

}  // namespace quorlin
