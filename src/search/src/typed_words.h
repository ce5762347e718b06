// TypedWords: whether documents of one segment hold keyword tokens as typed,
// in their body or their file name: the token itself, not only a word one
// typing error away or a longer word it starts, which the keyword clause
// accepts too. A document that holds every token so ranks above those that
// do not.
//
// The ranked collector opens one per segment and asks about documents in
// increasing doc id order; each answer seeks the tokens' own postings, so
// documents it never asks about cost nothing. One thread. Private to the
// search service.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/postings/segment_postings.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/term.h"

namespace tarnwick {

class TypedWords {
 public:
  // Cursors on `tokens` in the `body` and `file_name` fields of `reader`.
  // Errors: those of opening the fields' indexes and postings.
  static quorlin::Result<TypedWords> open(const quorlin::SegmentReader& reader, quorlin::Field body,
                                          quorlin::Field file_name, std::span<const std::string> tokens) {
    TypedWords words;
    const auto body_index = QUORLIN_TRY(reader.inverted_index(body));
    const auto name_index = QUORLIN_TRY(reader.inverted_index(file_name));
    for (const std::string& token : tokens) {
      Word& word = words.words_.emplace_back();
      word.body = QUORLIN_TRY(
          body_index->read_postings(quorlin::Term::from_field_text(body, token), quorlin::IndexRecordOption::Basic));
      word.file_name = QUORLIN_TRY(name_index->read_postings(quorlin::Term::from_field_text(file_name, token),
                                                             quorlin::IndexRecordOption::Basic));
    }
    return words;
  }

  size_t size() const { return words_.size(); }

  // Whether `doc` holds token `token` as typed. Per token, docs must not
  // decrease from one call to the next.
  bool holds(size_t token, quorlin::DocId doc) {
    Word& word = words_[token];
    return on(word.body, doc) || on(word.file_name, doc);
  }

  // Whether `doc` holds every token as typed; the same order applies.
  bool holds_all(quorlin::DocId doc) {
    for (size_t token = 0; token < words_.size(); ++token) {
      if (!holds(token, doc)) return false;
    }
    return true;
  }

  // Whether a cursor met damaged postings, which makes its answers partial.
  bool is_corrupted() const {
    for (const Word& word : words_) {
      if ((word.body && word.body->is_corrupted()) || (word.file_name && word.file_name->is_corrupted())) return true;
    }
    return false;
  }

 private:
  struct Word {
    std::optional<quorlin::SegmentPostings> body;  // none: no document holds it
    std::optional<quorlin::SegmentPostings> file_name;
  };

  static bool on(std::optional<quorlin::SegmentPostings>& cursor, quorlin::DocId doc) {
    return cursor && cursor->seek(doc) == doc;
  }

  std::vector<Word> words_;
};

}  // namespace tarnwick
