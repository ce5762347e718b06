// TypedWords: whether documents of one segment hold keyword tokens as typed,
// in their body or their file name: the token itself, not only a word one
// typing error away or a longer word it starts, which the keyword clause
// accepts too. A document that holds every token so ranks above those that
// do not.
//
// The ranked collector makes one per segment and asks about documents in
// increasing doc id order. A token's postings in a field are opened when a
// document first needs them, so a segment none of whose documents could
// enter the best costs nothing, and the file name is looked at only for a
// document whose body lacks the token. One thread. Private to the search
// service.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/postings/segment_postings.h"
#include "quorlin/query/weight.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/term.h"

namespace tarnwick {

class TypedWords {
 public:
  // Borrows `reader` and `tokens`, which must outlive it.
  TypedWords(const quorlin::SegmentReader& reader, quorlin::Field body, quorlin::Field file_name,
             std::span<const std::string> tokens)
      : reader_(reader), body_(body), file_name_(file_name), tokens_(tokens), words_(tokens.size()) {}

  // Whether `doc` holds token `token` as typed. Per token, docs must not
  // decrease from one call to the next. A cursor that cannot be opened
  // answers false and leaves its error for `check`.
  bool holds(size_t token, quorlin::DocId doc) {
    Word& word = words_[token];
    return on(word.body, body_, token, doc) || on(word.file_name, file_name_, token, doc);
  }

  // Whether `doc` holds every token as typed; the same order applies.
  bool holds_all(quorlin::DocId doc) {
    for (size_t token = 0; token < words_.size(); ++token) {
      if (!holds(token, doc)) return false;
    }
    return true;
  }

  // The first error of opening a cursor; DataCorrupted when a cursor met
  // damaged postings. Either makes the answers given partial.
  [[nodiscard]] quorlin::Result<void> check() const {
    if (error_) return std::unexpected(*error_);
    bool damaged = false;
    for (const Word& word : words_) {
      damaged = damaged || (word.body.postings && word.body.postings->is_corrupted()) ||
                (word.file_name.postings && word.file_name.postings->is_corrupted());
    }
    return quorlin::check_not_corrupted(damaged);
  }

 private:
  struct Cursor {
    bool opened = false;
    std::optional<quorlin::SegmentPostings> postings;  // none: no document holds the token
  };
  struct Word {
    Cursor body;
    Cursor file_name;
  };

  bool on(Cursor& cursor, quorlin::Field field, size_t token, quorlin::DocId doc) {
    if (!cursor.opened) {
      cursor.opened = true;
      auto opened = open(field, tokens_[token]);
      if (opened) {
        cursor.postings = std::move(*opened);
      } else if (!error_) {
        error_ = std::move(opened.error());
      }
    }
    return cursor.postings && cursor.postings->seek(doc) == doc;
  }

  quorlin::Result<std::optional<quorlin::SegmentPostings>> open(quorlin::Field field, const std::string& token) const {
    const auto index = QUORLIN_TRY(reader_.inverted_index(field));
    return index->read_postings(quorlin::Term::from_field_text(field, token), quorlin::IndexRecordOption::Basic);
  }

  const quorlin::SegmentReader& reader_;
  quorlin::Field body_;
  quorlin::Field file_name_;
  std::span<const std::string> tokens_;
  std::vector<Word> words_;
  std::optional<quorlin::EngineError> error_;
};

}  // namespace tarnwick
