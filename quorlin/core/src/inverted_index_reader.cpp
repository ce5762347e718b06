/*
 * Implements InvertedIndexReader, which holds one field's term dictionary and postings and
 * positions slices and passes them to the postings openers. Term lookups go through a memo shared
 * by copies of the reader. get_term_info checks the memo under a mutex, asks the dictionary
 * outside the lock and then stores the answer. doc_freq and read_postings are both built on
 * get_term_info.
 */
#include "quorlin/core/inverted_index_reader.h"

#include "quorlin/common/mutex.h"

#include <string>
#include <unordered_map>

namespace quorlin {

// Keyed by the term's value bytes. Bounded: a reader may live for many
// searches; the cap holds the terms of any one search's lookups in a field
// (an exact passage of a few hundred words), and is dropped whole past it.
struct InvertedIndexReader::TermInfoMemo {
  static constexpr size_t kMaxTerms = 512;
  // Absent terms are stored as empty optionals, so a repeated miss also skips the dictionary.
  Mutex<std::unordered_map<std::string, std::optional<TermInfo>>> infos;
};

// Each constructed reader starts an empty memo; copies share it through the shared pointer.
InvertedIndexReader::InvertedIndexReader(TermDictionary terms, FileSlice postings_data, FileSlice positions_data,
                                         IndexRecordOption record_option, uint64_t total_num_tokens)
    : terms_(std::move(terms)),
      postings_data_(std::move(postings_data)),
      positions_data_(std::move(positions_data)),
      record_option_(record_option),
      total_num_tokens_(total_num_tokens),
      memo_(std::make_shared<TermInfoMemo>()) {}

InvertedIndexReader InvertedIndexReader::empty(IndexRecordOption option) {
  return InvertedIndexReader(TermDictionary::empty(), FileSlice::empty(), FileSlice::empty(), option, 0);
}

Result<std::optional<TermInfo>> InvertedIndexReader::get_term_info(const Term& term) const {
  const std::span<const uint8_t> bytes = term.value_bytes();
  std::string key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  {
    // The lock is released before the dictionary lookup, so other lookups don't wait on the
    // dictionary; two threads may both miss on the same term and both look it up.
    auto infos = memo_->infos.lock_ignoring_poison();
    if (auto found = infos->find(key); found != infos->end()) return found->second;
  }
  // A dictionary error returns here, before anything is stored, so a later call tries again.
  const std::optional<TermInfo> info = QUORLIN_TRY(terms_.get(bytes));
  auto infos = memo_->infos.lock_ignoring_poison();
  // With 512 terms held, the next new term clears the map and becomes its only entry.
  if (infos->size() >= TermInfoMemo::kMaxTerms) infos->clear();
  // emplace keeps an entry another thread stored meanwhile; both answers come from the same
  // dictionary.
  infos->emplace(std::move(key), info);
  return info;
}

Result<uint32_t> InvertedIndexReader::doc_freq(const Term& term) const {
  const std::optional<TermInfo> info = QUORLIN_TRY(get_term_info(term));
  return info ? info->doc_freq : 0;
}

Result<SegmentPostings> InvertedIndexReader::open_postings_for_term(const TermInfo& info,
                                                                    IndexRecordOption option) const {
  return quorlin::open_postings_for_term(info, postings_data_, positions_data_, record_option_, option);
}

Result<BlockSegmentPostings> InvertedIndexReader::open_block_postings_for_term(const TermInfo& info,
                                                                              IndexRecordOption option) const {
  return quorlin::open_block_postings_for_term(info, postings_data_, record_option_, option);
}

Result<std::optional<SegmentPostings>> InvertedIndexReader::read_postings(const Term& term,
                                                                          IndexRecordOption option) const {
  const std::optional<TermInfo> info = QUORLIN_TRY(get_term_info(term));
  // A missing term is an empty optional, not an error.
  if (!info) return std::optional<SegmentPostings>();
  SegmentPostings postings = QUORLIN_TRY(open_postings_for_term(*info, option));
  return std::optional<SegmentPostings>(std::move(postings));
}

}  // namespace quorlin
