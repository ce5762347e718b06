// ScoringMode: how a query builds its weight. Scoring enabled: with the
// searcher, which supplies the schema and the BM25 statistics. Scoring
// disabled: with a schema and, optionally, a searcher; every match then
// scores a constant.
//
// A small value that borrows: the searcher (and the schema) must outlive the
// mode and every weight built from it.
#pragma once

namespace quorlin {

class Schema;
class Searcher;

class ScoringMode {
 public:
  static ScoringMode enabled(const Searcher& searcher);
  static ScoringMode disabled(const Schema& schema, const Searcher* searcher = nullptr);

  bool is_scoring_enabled() const { return scoring_enabled_; }
  // The searcher's schema when enabled.
  const Schema& schema() const { return *schema_; }
  // Never null when enabled; null when disabled without a searcher.
  const Searcher* searcher() const { return searcher_; }

 private:
  ScoringMode(bool scoring_enabled, const Schema* schema, const Searcher* searcher)
      : scoring_enabled_(scoring_enabled), schema_(schema), searcher_(searcher) {}

  bool scoring_enabled_;
  const Schema* schema_;  // never null
  const Searcher* searcher_;
};

}  // namespace quorlin
