// PostingsWriter: the in-memory postings of one field while a segment is
// built, and their replay into the field's FieldSerializer when the segment
// is finished.
//
// Every occurrence of a term goes through subscribe: one lookup in the
// segment's term table (IndexingContext) updates the term's recorder in
// place (recorder.h), so a known term costs no allocation. index_text turns
// one text value into terms and positions. serialize replays the recorders
// of the field's terms, given in term order, into the serializer.
//
// Kinds: SpecializedPostingsWriter<BasicRecorder | WithFreqsRecorder |
// WithFreqsAndPositionsRecorder> for every field but JSON fields, which get
// a JsonPostingsWriter (json_postings_writer.h); PerFieldPostingsWriter
// chooses them from the schema.
//
// A writer belongs to one segment writer on one thread; no locking.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quorlin/common/error.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/postings/indexing_context.h"
#include "quorlin/postings/inverted_index_serializer.h"
#include "quorlin/postings/recorder.h"
#include "quorlin/postings/term_lookahead.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/term.h"
#include "quorlin/stacker/memory_arena.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

// Tokens longer than this are dropped: 65535 (the longest key of the term
// table) minus the 5 bytes of field id and type code.
inline constexpr size_t kMaxTokenLen = 65530;

// The caller's state of one text field (or JSON path) within one document.
struct IndexingPosition {
  uint32_t num_tokens = 0;    // tokens indexed so far
  uint32_t end_position = 0;  // where the next value's positions start
};

// One term of a field, as the finishing of a segment hands it to serialize.
struct TermEntry {
  // The term table key without its header: the value bytes, or for a JSON
  // field the leaf's type code and value (after the path id). Points into the
  // term table's arena.
  std::span<const uint8_t> value_bytes;
  Field field;
  // The rank of the term's JSON path among the segment's paths; 0 elsewhere.
  uint32_t path_id = 0;
  // Arena address of the recorder, in the term table's arena.
  ArenaAddr recorder_addr = kNullAddr;
};

// What serialize drives: FieldSerializer, or a test double.
template <class S>
concept TermSink = DocSink<S> && requires(S& sink, std::span<const uint8_t> term, uint32_t doc_freq, bool freqs) {
  { sink.new_term(term, doc_freq, freqs) } -> std::same_as<IoResult<uint64_t>>;
  { sink.close_term() } -> std::same_as<IoResult<void>>;
};

namespace detail {

// One term: new_term, the recorder's documents, close_term.
template <class R, TermSink Sink>
[[nodiscard]] IoResult<void> replay_term(std::span<const uint8_t> term, ArenaAddr recorder_addr,
                                         OldToNewDocIds old_to_new, const IndexingContext& ctx,
                                         RecorderReplayBuffers& buffers, Sink& sink) {
  const R recorder = ctx.term_index.read_value<R>(recorder_addr);
  if (auto opened = sink.new_term(term, recorder.term_doc_freq(), R::kRecordsFreqs); !opened) {
    return std::unexpected(std::move(opened).error());
  }
  recorder.replay(ctx.arena, old_to_new, buffers, sink);
  return sink.close_term();
}

// Terms are replayed in term order, which visits their recorders and lists
// at random places of the arenas: fetch the recorder of the term
// 2 x kReplayAhead terms on, and the first and last blocks of the list of
// the term kReplayAhead on, whose recorder has arrived by then.
inline constexpr size_t kReplayAhead = 8;

inline void prefetch_replay(std::span<const TermEntry> terms, size_t i, const IndexingContext& ctx) {
  if (i + 2 * kReplayAhead < terms.size()) {
    const TermEntry& later = terms[i + 2 * kReplayAhead];
    const uint8_t* record = ctx.term_index.arena().data(later.recorder_addr);
    __builtin_prefetch(record);
    __builtin_prefetch(record + sizeof(BlockList) - 1);
  }
  if (i + kReplayAhead < terms.size()) {
    // Every recorder starts with its list.
    const BlockList list = ctx.term_index.read_value<BlockList>(terms[i + kReplayAhead].recorder_addr);
    if (list.head != kNullAddr) {
      __builtin_prefetch(ctx.arena.data(list.head));
      __builtin_prefetch(ctx.arena.data(list.tail));
    }
  }
}

}  // namespace detail

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;

  // Records one occurrence of `term` (the whole term: header and value) in
  // document `doc` at `position` (used only where positions are recorded)
  // and counts one token. Documents reach a segment in increasing order.
  virtual void subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term, IndexingContext& ctx) = 0;

  // Indexes every token of `stream` as a term of document `doc`: the term is
  // `term_buffer` (holding the field's term prefix: header, and for JSON the
  // path part) followed by the token text, and its position is
  // pos.end_position + the token's position. Tokens over kMaxTokenLen bytes
  // are skipped without moving positions. Afterwards pos.num_tokens has
  // grown by the tokens indexed and pos.end_position is one past the largest
  // token end (so the next value of the field starts after a gap of one),
  // and `term_buffer` holds its prefix again.
  virtual void index_text(DocId doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                          IndexingPosition& pos) = 0;

  // Replays the recorders of `terms` (this field's, sorted by path id then
  // value bytes) into `serializer`: per term new_term, write_doc by
  // increasing (new) doc id, close_term. `ordered_paths` gives the path text
  // of each ordered path id (JSON fields only). With `old_to_new`, doc ids
  // are renumbered through it (an id outside it is a broken invariant).
  // Errors: the serializer's, which end the replay.
  [[nodiscard]] virtual IoResult<void> serialize(std::span<const TermEntry> terms,
                                                 std::span<const std::string_view> ordered_paths,
                                                 OldToNewDocIds old_to_new, const IndexingContext& ctx,
                                                 FieldSerializer& serializer) const = 0;

  // The number of subscribe calls (for a JSON writer, of both its writers).
  virtual uint64_t total_num_tokens() const = 0;

 protected:
  PostingsWriter() = default;
  PostingsWriter(const PostingsWriter&) = default;
  PostingsWriter& operator=(const PostingsWriter&) = default;
};

template <class Recorder>
class SpecializedPostingsWriter final : public PostingsWriter {
 public:
  void subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term, IndexingContext& ctx) override {
    if (term.size() > SharedArenaHashMap::kMaxKeyLen) term = term.first(SharedArenaHashMap::kMaxKeyLen);
    subscribe_hashed(doc, position, term, ArenaHashMap::hash_of(term), ctx);
  }

  // Terms pass through a look-ahead window (term_lookahead.h) that fetches
  // their table memory before they are recorded; the recorded result is the
  // same as subscribing each term in turn.
  void index_text(DocId doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                  IndexingPosition& pos) override {
    const uint32_t start = pos.end_position;
    uint32_t end = start;
    uint32_t count = 0;
    auto record = [&](const detail::TermLookahead::Pending& pending) {
      subscribe_hashed(doc, pending.position, pending.key(), pending.hash, ctx, pending.record);
    };
    lookahead_.start(term_buffer.serialized_term());
    stream.process([&](const Token& token) {
      if (token.text.size() > kMaxTokenLen) return;
      // Positions wrap modulo 2^32 like every u32 position of the index.
      const uint32_t position = start + static_cast<uint32_t>(token.position);
      end = std::max(end, position + static_cast<uint32_t>(token.position_length));
      lookahead_.push(token.text, position, ctx, record);
      ++count;
    });
    lookahead_.drain(ctx, record);
    pos.end_position = end + 1;
    pos.num_tokens += count;
  }

  [[nodiscard]] IoResult<void> serialize(std::span<const TermEntry> terms,
                                         std::span<const std::string_view> /*ordered_paths*/,
                                         OldToNewDocIds old_to_new, const IndexingContext& ctx,
                                         FieldSerializer& serializer) const override {
    return serialize_to(terms, old_to_new, ctx, serializer);
  }

  // serialize into any TermSink.
  template <TermSink Sink>
  [[nodiscard]] IoResult<void> serialize_to(std::span<const TermEntry> terms, OldToNewDocIds old_to_new,
                                            const IndexingContext& ctx, Sink& sink) const {
    RecorderReplayBuffers buffers;
    for (size_t i = 0; i < terms.size(); ++i) {
      detail::prefetch_replay(terms, i, ctx);
      const TermEntry& entry = terms[i];
      if (auto done = detail::replay_term<Recorder>(entry.value_bytes, entry.recorder_addr, old_to_new, ctx, buffers, sink);
          !done) {
        return done;
      }
    }
    return {};
  }

  uint64_t total_num_tokens() const override { return total_num_tokens_; }

 private:
  // subscribe of a key of at most 65535 bytes whose table hash is known;
  // `likely` is the key record the look-ahead guessed, or kNullAddr.
  void subscribe_hashed(DocId doc, uint32_t position, std::span<const uint8_t> term, uint32_t hash,
                        IndexingContext& ctx, ArenaAddr likely = kNullAddr) {
    ++total_num_tokens_;
    const SharedArenaHashMap::Lookup lookup =
        ctx.term_index.find_or_insert_hashed(term, hash, static_cast<uint32_t>(sizeof(Recorder)), likely);
    uint8_t* const at = ctx.term_index.value_bytes(lookup.value_addr);
    // Loaded and stored field by field (recorder.h): passed through an
    // optional to an updater, the recorder was copied in and out whole and
    // each token waited twice on store forwarding.
    if (lookup.found) {
      Recorder recorder = Recorder::load(at);
      recorder.record(doc, position, ctx.arena);
      recorder.store(at);
    } else {
      Recorder::new_term(doc, position, ctx.arena).store(at);
    }
  }

  uint64_t total_num_tokens_ = 0;
  detail::TermLookahead lookahead_;
};

using BasicPostingsWriter = SpecializedPostingsWriter<BasicRecorder>;
using FreqsPostingsWriter = SpecializedPostingsWriter<WithFreqsRecorder>;
using PositionsPostingsWriter = SpecializedPostingsWriter<WithFreqsAndPositionsRecorder>;

}  // namespace quorlin
