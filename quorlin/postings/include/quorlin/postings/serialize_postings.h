// serialize_postings: writes every field's in-memory postings of a finished
// segment through the segment's InvertedIndexSerializer.
//
// The term table is not kept sorted while indexing: here its keys are
// gathered once as compact TermEntry values pointing into the arena (no term
// bytes copied), sorted by field, JSON path rank and value bytes, and cut
// into one run per field. Each field that has terms gets its sub-files in
// ".term", ".idx" and ".pos"; a field without terms gets none.
//
// Runs on the thread that finishes the segment; borrows everything it is given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/postings/indexing_context.h"
#include "quorlin/postings/inverted_index_serializer.h"
#include "quorlin/postings/per_field_postings_writer.h"
#include "quorlin/postings/postings_writer.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

// Every term of the table, sorted by field, then ordered path id, then value
// bytes (byte order, a prefix first). `unordered_to_ordered` maps the path
// ids of JSON terms (PathToUnorderedId::ordered_paths). The entries point
// into ctx's term table arena. Preconditions (panics): every key holds its
// header (9 bytes for a JSON field), names a schema field, and a path id
// below unordered_to_ordered's size.
std::vector<TermEntry> sorted_term_entries(const IndexingContext& ctx, const Schema& schema,
                                           std::span<const uint32_t> unordered_to_ordered);

// For each field with terms, in increasing field order: its fieldnorm reader
// when `fieldnorm_readers` has a sub-file for it, new_field with the
// writer's token count, the writer's serialize (renumbered through
// `old_to_new` when given), then the field serializer's close.
// Errors: the fieldnorm reader's; the I/O errors of the serializer.
[[nodiscard]] Result<void> serialize_postings(const IndexingContext& ctx, const Schema& schema,
                                              const PerFieldPostingsWriter& writers, OldToNewDocIds old_to_new,
                                              const FieldNormReaders& fieldnorm_readers,
                                              InvertedIndexSerializer& serializer);

}  // namespace quorlin
