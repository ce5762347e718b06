#include "tarnwick/search/exact_hits.h"

#include <unordered_set>

#include "quorlin/query/weight.h"
#include "tarnwick/search/exact_snippet.h"
#include "tarnwick/search/hit_from_document.h"

namespace tarnwick {

std::expected<std::vector<SearchHit>, std::string> collect_exact_hits(const quorlin::Searcher& searcher,
                                                                      const quorlin::Weight& weight,
                                                                      const IndexFields& fields,
                                                                      std::string_view needle, uint64_t limit,
                                                                      const GenerationWatch& watch) {
  std::vector<SearchHit> hits;
  std::unordered_set<std::string> seen_paths;
  const auto& readers = searcher.segment_readers();
  for (uint32_t segment_ord = 0; segment_ord < readers.size(); ++segment_ord) {
    if (hits.size() >= limit || watch.moved()) break;
    const quorlin::SegmentReader& reader = readers[segment_ord];
    auto scorer = weight.scorer(reader, 1.0F);
    if (!scorer) return std::unexpected(scorer.error().to_string());
    const std::optional<quorlin::AliveBitSet>& alive = reader.alive_bitset();
    quorlin::DocId doc = (*scorer)->doc();
    while (doc != quorlin::TERMINATED) {
      if (hits.size() >= limit || watch.moved()) break;
      if (alive && alive->is_deleted(doc)) {
        doc = (*scorer)->advance();
        continue;
      }
      auto stored = searcher.doc({segment_ord, doc});
      if (!stored) return std::unexpected(stored.error().to_string());
      doc = (*scorer)->advance();

      std::optional<SearchHit> hit = hit_from_document(fields.file_name, fields.file_path, *stored);
      if (!hit || seen_paths.contains(hit->file_path)) continue;
      const std::string* body = first_text_value(*stored, fields.body);
      const std::string_view text = body != nullptr ? std::string_view(*body) : std::string_view();
      if (contains_exact(text, needle)) {
        hit->snippet = exact_snippet(text, needle);
      } else if (contains_exact(hit->file_name, needle)) {
        hit->snippet = exact_snippet(hit->file_name, needle);
      } else {
        continue;
      }
      seen_paths.insert(hit->file_path);
      hits.push_back(std::move(*hit));
    }
    if (doc == quorlin::TERMINATED) {
      if (auto whole = quorlin::check_not_corrupted(**scorer); !whole) return std::unexpected(whole.error().to_string());
    }
    if (hits.size() >= limit || watch.moved()) break;
  }
  if (watch.moved()) return std::vector<SearchHit>{};
  return hits;
}

}  // namespace tarnwick
