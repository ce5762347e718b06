// The engine's DeleteApplier: a deletion's target is the weight of a term
// query with scoring off; it is run against a segment through a
// SegmentReader, and a committed segment's survivors are written as a new
// ".del" file (alive_bitset.h) named by the pass's target opstamp, together
// with a new delete record in its meta. A committed segment whose term
// dictionaries hold none of the pending terms is only looked up, not
// opened.
//
// Stateless; shared by the writer, its workers and the segment updater, and
// usable from any thread.
#pragma once

#include <memory>

#include "quorlin/indexer/delete_applier.h"

namespace quorlin {

std::shared_ptr<const DeleteApplier> make_term_delete_applier();

}  // namespace quorlin
