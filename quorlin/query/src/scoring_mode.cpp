/*
 * Builds scoring modes: enabled takes the schema and statistics from a searcher, while disabled
 * needs only a schema.
 */
#include "quorlin/query/scoring_mode.h"

#include "quorlin/reader/searcher.h"

namespace quorlin {

ScoringMode ScoringMode::enabled(const Searcher& searcher) { return ScoringMode(true, &searcher.schema(), &searcher); }

ScoringMode ScoringMode::disabled(const Schema& schema, const Searcher* searcher) {
  return ScoringMode(false, &schema, searcher);
}

}  // namespace quorlin
