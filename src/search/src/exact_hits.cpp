#include "tarnwick/search/exact_hits.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "quorlin/query/weight.h"
#include "quorlin/schema/term.h"
#include "tarnwick/search/exact_snippet.h"
#include "tarnwick/search/hit_from_document.h"
#include "tarnwick/search/search_query.h"

namespace tarnwick {

namespace {

// A word of the passage with passage characters on both sides, and its
// token position counted from the first such word. The analyzer cuts
// words at characters that are not letters or digits, each judged alone,
// so a text holding the passage holds each such word as a whole token, at
// the same distances; the words at the passage's ends may be parts of
// longer words there.
struct InnerWord {
  std::string text;
  uint32_t position = 0;
};

std::expected<std::vector<InnerWord>, std::string> inner_words(const quorlin::Index& index, quorlin::Field field,
                                                               std::string_view passage) {
  auto analyzer = index.tokenizer_for_field(field);
  if (!analyzer) return std::unexpected(analyzer.error().to_string());
  std::vector<InnerWord> words;
  std::unique_ptr<quorlin::TokenStream> stream = analyzer->token_stream(passage);
  uint64_t first = 0;
  // The query was refused beyond this many tokens already.
  while (words.size() <= kMaxPassageTokens && stream->advance()) {
    const quorlin::Token& token = stream->token();
    if (token.text.empty() || token.offset_from == 0 || token.offset_to >= passage.size()) continue;
    if (words.empty()) first = token.position;
    words.push_back({token.text, static_cast<uint32_t>(token.position - first)});
  }
  return words;
}

// The inner words' cursors over one field of one segment, which tell from
// positions alone most candidates that cannot hold the passage, before
// their stored document is read and decompressed: the query only asks for
// each word somewhere in the document.
class WordSequence {
 public:
  // None when a word is absent from the field in this segment.
  static std::expected<std::optional<WordSequence>, std::string> open(const quorlin::SegmentReader& reader,
                                                                      quorlin::Field field,
                                                                      std::span<const InnerWord> words) {
    auto inverted = reader.inverted_index(field);
    if (!inverted) return std::unexpected(inverted.error().to_string());
    WordSequence sequence;
    for (const InnerWord& word : words) {
      auto postings = (*inverted)->read_postings(quorlin::Term::from_field_text(field, word.text),
                                                 quorlin::IndexRecordOption::WithFreqsAndPositions);
      if (!postings) return std::unexpected(postings.error().to_string());
      if (!*postings) return std::optional<WordSequence>();
      sequence.cursors_.push_back(std::move(**postings));
      sequence.offsets_.push_back(word.position);
    }
    sequence.positions_.resize(words.size());
    return std::optional<WordSequence>(std::move(sequence));
  }

  // False only when the positions show that `doc` does not hold the words
  // in order. Called with increasing doc ids. Where positions are missing
  // or damaged the stored text decides.
  bool may_hold(quorlin::DocId doc) {
    for (quorlin::SegmentPostings& cursor : cursors_) {
      if (cursor.doc() < doc) cursor.seek(doc);
      if (cursor.is_corrupted() || !cursor.has_positions()) return true;
      if (cursor.doc() != doc) return false;
    }
    size_t anchor = 0;
    for (size_t i = 0; i < cursors_.size(); ++i) {
      cursors_[i].positions(positions_[i]);
      if (positions_[i].empty()) return true;
      if (positions_[i].size() < positions_[anchor].size()) anchor = i;
    }
    for (const uint32_t at : positions_[anchor]) {
      // Positions wrap modulo 2^32 in the index too.
      const uint32_t start = at - offsets_[anchor];
      bool all = true;
      for (size_t i = 0; all && i < cursors_.size(); ++i) {
        all = i == anchor || std::ranges::binary_search(positions_[i], start + offsets_[i]);
      }
      if (all) return true;
    }
    return false;
  }

 private:
  std::vector<quorlin::SegmentPostings> cursors_;
  std::vector<uint32_t> offsets_;
  std::vector<std::vector<uint32_t>> positions_;  // reused per document
};

}  // namespace

std::expected<std::vector<SearchHit>, std::string> collect_exact_hits(const quorlin::Searcher& searcher,
                                                                      const quorlin::Weight& weight,
                                                                      const IndexFields& fields,
                                                                      std::string_view needle, uint64_t limit,
                                                                      const GenerationWatch& watch) {
  auto words = inner_words(searcher.index(), fields.body, needle);
  if (!words) return std::unexpected(std::move(words.error()));
  std::vector<SearchHit> hits;
  std::unordered_set<std::string> seen_paths;
  const auto& readers = searcher.segment_readers();
  for (uint32_t segment_ord = 0; segment_ord < readers.size(); ++segment_ord) {
    if (hits.size() >= limit || watch.moved()) break;
    const quorlin::SegmentReader& reader = readers[segment_ord];
    // A single inner word asks no more than the query does.
    const bool sequenced = words->size() >= 2;
    std::optional<WordSequence> in_body, in_name;
    if (sequenced) {
      auto body = WordSequence::open(reader, fields.body, *words);
      if (!body) return std::unexpected(std::move(body.error()));
      auto name = WordSequence::open(reader, fields.file_name, *words);
      if (!name) return std::unexpected(std::move(name.error()));
      if (!*body && !*name) continue;
      in_body = std::move(*body);
      in_name = std::move(*name);
    }
    auto may_hold = [&](quorlin::DocId doc) {
      return !sequenced || (in_body && in_body->may_hold(doc)) || (in_name && in_name->may_hold(doc));
    };
    auto scorer = weight.scorer(reader, 1.0F);
    if (!scorer) return std::unexpected(scorer.error().to_string());
    const std::optional<quorlin::AliveBitSet>& alive = reader.alive_bitset();
    quorlin::DocId doc = (*scorer)->doc();
    while (doc != quorlin::TERMINATED) {
      if (hits.size() >= limit || watch.moved()) break;
      if ((alive && alive->is_deleted(doc)) || !may_hold(doc)) {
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
