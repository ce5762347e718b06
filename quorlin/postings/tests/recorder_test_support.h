// Test doubles for the in-memory postings: a serializer that records the
// calls it gets, a model of what a term's postings should replay to, and
// token streams built from plain lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorlin/common/io_error.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/tokenizer/tokenized_string.h"

namespace quorlin::test {

struct DocCall {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> deltas;
  friend bool operator==(const DocCall&, const DocCall&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const DocCall& call) {
  os << "write_doc(" << call.doc << ", " << call.term_freq << ", [";
  for (size_t i = 0; i < call.deltas.size(); ++i) os << (i ? ", " : "") << call.deltas[i];
  return os << "])";
}

struct TermCall {
  std::string term;
  uint32_t term_doc_freq;
  bool record_term_freq;
  std::vector<DocCall> docs;
  friend bool operator==(const TermCall&, const TermCall&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const TermCall& call) {
  os << "new_term(\"" << call.term << "\", " << call.term_doc_freq << ", " << call.record_term_freq << ")";
  for (const DocCall& doc : call.docs) os << " " << doc;
  return os;
}

// A FieldSerializer double: records every call; new_term can be made to
// fail at the n-th term.
class RecordingSink {
 public:
  IoResult<uint64_t> new_term(std::span<const uint8_t> term, uint32_t term_doc_freq, bool record_term_freq) {
    EXPECT_FALSE(open_) << "new_term while a term is open";
    if (fail_at_term_ && *fail_at_term_ == terms.size()) {
      return std::unexpected(IoError(IoErrorKind::Other, "refused"));
    }
    open_ = true;
    terms.push_back({std::string(term.begin(), term.end()), term_doc_freq, record_term_freq, {}});
    return terms.size() - 1;
  }
  void write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> deltas) {
    EXPECT_TRUE(open_) << "write_doc outside a term";
    if (!terms.empty()) terms.back().docs.push_back({doc, term_freq, {deltas.begin(), deltas.end()}});
  }
  IoResult<void> close_term() {
    EXPECT_TRUE(open_) << "close_term without a term";
    open_ = false;
    return {};
  }

  void fail_at_term(size_t index) { fail_at_term_ = index; }

  std::vector<TermCall> terms;

 private:
  bool open_ = false;
  std::optional<size_t> fail_at_term_;
};

// What the postings of one term must replay to: per document its positions
// in the order recorded.
using TermModel = std::map<DocId, std::vector<uint32_t>>;

// The calls a term of `model` must produce for a recorder that records
// frequencies (`freqs`) and positions (`positions`), optionally renumbered.
inline std::vector<DocCall> expected_docs(const TermModel& model, bool freqs, bool positions,
                                          const std::vector<DocId>* old_to_new = nullptr) {
  std::map<DocId, DocCall> by_doc;
  for (const auto& [doc, occurrences] : model) {
    DocCall call{doc, freqs ? static_cast<uint32_t>(occurrences.size()) : 0, {}};
    if (positions) {
      uint32_t previous = 0;
      for (const uint32_t position : occurrences) {
        call.deltas.push_back(position - previous);
        previous = position;
      }
    }
    if (old_to_new != nullptr) call.doc = (*old_to_new)[doc];
    by_doc[call.doc] = std::move(call);
  }
  std::vector<DocCall> calls;
  for (auto& [doc, call] : by_doc) calls.push_back(std::move(call));
  return calls;
}

// A stream over tokens given as (text, position, position length).
struct TokenSpec {
  std::string text;
  uint64_t position;
  uint64_t position_length = 1;
};

inline PreTokenizedStream token_stream(const std::vector<TokenSpec>& specs) {
  PreTokenizedString value;
  for (const TokenSpec& spec : specs) {
    Token token;
    token.text = spec.text;
    token.position = spec.position;
    token.position_length = spec.position_length;
    value.tokens.push_back(std::move(token));
  }
  return PreTokenizedStream(std::move(value));
}

}  // namespace quorlin::test
