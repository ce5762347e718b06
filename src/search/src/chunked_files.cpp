#include "tarnwick/search/chunked_files.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <thread>
#include <utility>

#include "quorlin/index/executor.h"
#include "quorlin/query/weight.h"
#include "quorlin/termdict/term_merger.h"
#include "tarnwick/core/file_parts.h"

namespace tarnwick {

namespace {

using quorlin::Result;

quorlin::EngineError damaged_postings() {
  return quorlin::DataCorruption::comment_only("postings of the file_path field hold a doc id past max_doc");
}

uint64_t value_hash(std::string_view value) { return std::hash<std::string_view>{}(value); }

// Every document of `reader` in the postings of `info`, deleted ones too.
Result<std::vector<quorlin::DocId>> docs_of(const quorlin::SegmentReader& reader,
                                            const quorlin::InvertedIndexReader& index, const quorlin::TermInfo& info) {
  quorlin::SegmentPostings postings =
      QUORLIN_TRY(index.open_postings_for_term(info, quorlin::IndexRecordOption::Basic));
  std::vector<quorlin::DocId> docs;
  for (quorlin::DocId doc = postings.doc(); doc != quorlin::TERMINATED; doc = postings.advance()) {
    if (doc >= reader.max_doc()) return std::unexpected(damaged_postings());
    docs.push_back(doc);
  }
  QUORLIN_TRY(quorlin::check_not_corrupted(postings));
  return docs;
}

// The documents of `reader` holding `value`, or none when no term is it.
Result<std::optional<std::vector<quorlin::DocId>>> docs_holding(const quorlin::SegmentReader& reader,
                                                                quorlin::Field field, std::string_view value) {
  const auto index = QUORLIN_TRY(reader.inverted_index(field));
  const std::optional<quorlin::TermInfo> info = QUORLIN_TRY(index->terms().get(value));
  if (!info) return std::nullopt;
  return QUORLIN_TRY(docs_of(reader, *index, *info));
}

constexpr int kFilterProbes = 6;
constexpr uint64_t kFilterBitsPerValue = 16;

}  // namespace

ChunkedFilesCache::ValueFilter::ValueFilter(uint64_t values)
    : words_(std::bit_ceil(std::max<uint64_t>(values * kFilterBitsPerValue, 64)) / 64),
      mask_(words_.size() * 64 - 1) {}

// Double hashing: the probes step through the bits by the hash's upper half.
void ChunkedFilesCache::ValueFilter::add(uint64_t hash) {
  const uint64_t step = (hash >> 32) | 1;
  for (int probe = 0; probe < kFilterProbes; ++probe, hash += step) {
    words_[(hash & mask_) / 64] |= uint64_t{1} << (hash % 64);
  }
}

bool ChunkedFilesCache::ValueFilter::may_hold(uint64_t hash) const {
  const uint64_t step = (hash >> 32) | 1;
  for (int probe = 0; probe < kFilterProbes; ++probe, hash += step) {
    if ((words_[(hash & mask_) / 64] & (uint64_t{1} << (hash % 64))) == 0) return false;
  }
  return true;
}

void ChunkedFiles::add_file(std::span<const std::pair<uint32_t, quorlin::DocId>> chunks) {
  for (const auto& [segment_ord, doc] : chunks) {
    // Files come in path order; a handful of chunks each, so kept in doc
    // order as they come.
    std::vector<Chunk>& segment = by_segment_[segment_ord];
    const auto at = std::upper_bound(segment.begin(), segment.end(), doc,
                                     [](quorlin::DocId value, const Chunk& chunk) { return value < chunk.doc; });
    segment.insert(at, Chunk{doc, file_count_});
  }
  ++file_count_;
}

Result<std::shared_ptr<const ChunkedFiles>> ChunkedFilesCache::files(
    std::span<const quorlin::SegmentReader> segment_readers, quorlin::Field file_path, quorlin::Field file_stamp) {
  auto locked = state_.lock();
  const bool poisoned = !locked.has_value();
  quorlin::MutexGuard<State> state = poisoned ? std::move(locked.error()).into_inner() : std::move(*locked);
  // A failure thrown midway may have left it half-changed.
  const std::pair<quorlin::Field, quorlin::Field> fields{file_path, file_stamp};
  if (poisoned || state->fields != fields) {
    *state = State{.fields = fields};
    state_.clear_poison();
  }

  std::vector<SegmentState> segments;
  segments.reserve(segment_readers.size());
  for (const quorlin::SegmentReader& reader : segment_readers) {
    segments.emplace_back(reader.segment_id(), reader.delete_opstamp());
  }
  if (state->answer != nullptr && state->answered == segments) return state->answer;

  std::unordered_set<quorlin::SegmentId> read;
  for (const auto& [id, deletes] : segments) read.insert(id);
  std::erase_if(state->segments, [&](const auto& entry) { return !read.contains(entry.first); });
  QUORLIN_TRY(learn(*state, segment_readers, file_path, file_stamp, values_per_range_));
  state->answer = assemble(*state, segment_readers);
  state->answered = std::move(segments);
  return state->answer;
}

Result<ChunkedFilesCache::SegmentMarks> ChunkedFilesCache::read_marks(const quorlin::SegmentReader& reader,
                                                                     quorlin::Field file_stamp) {
  const auto index = QUORLIN_TRY(reader.inverted_index(file_stamp));
  SegmentMarks marks;
  const std::optional<quorlin::TermInfo> marked = QUORLIN_TRY(index->terms().get(kMarkedDocument));
  marks.whole = marked && marked->doc_freq == reader.max_doc();
  quorlin::TermStreamerBuilder range = index->terms().range();
  range.ge(kPartsMarkPrefix);
  range.lt(kPartsMarkEnd);
  quorlin::TermStreamer mark = QUORLIN_TRY(range.into_stream());
  while (QUORLIN_TRY(mark.advance())) {
    const std::string_view value(reinterpret_cast<const char*>(mark.key().data()), mark.key().size());
    marks.parts.emplace(value.substr(kPartsMarkPrefix.size()), QUORLIN_TRY(docs_of(reader, *index, mark.value())));
  }
  return marks;
}

void ChunkedFilesCache::add_docs(DocsByValue& repeated, std::string value, std::vector<quorlin::DocId> docs) {
  auto [at, added] = repeated.try_emplace(std::move(value), std::move(docs));
  if (added) return;
  std::vector<quorlin::DocId> both;
  std::set_union(at->second.begin(), at->second.end(), docs.begin(), docs.end(), std::back_inserter(both));
  at->second = std::move(both);
}

Result<void> ChunkedFilesCache::learn(State& state, std::span<const quorlin::SegmentReader> segment_readers,
                                      quorlin::Field file_path, quorlin::Field file_stamp,
                                      uint64_t values_per_range) {
  // Gathered first and kept at the end, so that a failure keeps nothing.
  Walk walk{.segment_readers = segment_readers, .file_path = file_path};
  std::vector<std::pair<uint32_t, SegmentValues>> marked;  // by the reader's ordinal
  std::vector<DocsByValue> walked_marks;                   // those of walk.unknown, by index there
  for (uint32_t ord = 0; ord < segment_readers.size(); ++ord) {
    auto found = state.segments.find(segment_readers[ord].segment_id());
    if (found != state.segments.end()) {
      // A file's chunks lie in several segments only where an older writer
      // left them: among the segments not wholly marked.
      if (found->second.values) walk.known.emplace_back(ord, &found->second);
      continue;
    }
    SegmentMarks marks = QUORLIN_TRY(read_marks(segment_readers[ord], file_stamp));
    if (marks.whole) {
      marked.emplace_back(ord, SegmentValues{.repeated = std::move(marks.parts)});
    } else {
      walk.unknown.push_back(ord);
      walked_marks.push_back(std::move(marks.parts));
    }
  }
  if (!walk.unknown.empty()) QUORLIN_TRY(walk_values(walk, values_per_range));
  for (auto& [ord, values] : marked) state.segments.emplace(segment_readers[ord].segment_id(), std::move(values));
  for (size_t i = 0; i < walk.unknown.size(); ++i) {
    // The chunks of a file a marking writer wrote in this segment, as merged
    // with an older writer's: its other chunks may lie in marked segments.
    for (auto& [value, docs] : walked_marks[i]) add_docs(walk.learned[i].repeated, value, std::move(docs));
    state.segments.emplace(segment_readers[walk.unknown[i]].segment_id(), std::move(walk.learned[i]));
  }
  return {};
}

Result<void> ChunkedFilesCache::walk_values(Walk& walk, uint64_t values_per_range) {
  uint64_t new_values = 0;
  size_t largest = 0;  // the segment of most values, whose keys cut the ranges
  uint64_t largest_values = 0;
  for (size_t i = 0; i < walk.unknown.size(); ++i) {
    const quorlin::SegmentReader& reader = walk.segment_readers[walk.unknown[i]];
    walk.indexes.push_back(QUORLIN_TRY(reader.inverted_index(walk.file_path)));
    // Every document has one file_path value, so a segment with as many
    // values as documents repeats none of them.
    walk.repeats.push_back(walk.indexes.back()->terms().num_terms() < reader.max_doc());
    // A dictionary of more values than documents is damaged: the documents
    // bound the filter all the same.
    const uint64_t value_count = std::min<uint64_t>(walk.indexes.back()->terms().num_terms(), reader.max_doc());
    walk.learned.push_back({.values = ValueFilter(value_count)});
    new_values += value_count;
    if (value_count > largest_values) largest = i, largest_values = value_count;
  }

  // The first search over a large index walks every value of it: cut into
  // ranges of values, walked on threads of their own (8 threads: 25 ms at
  // 50,000 files became 10 to 13, and starting them 3 to 4 more). Where a
  // thread cannot start, the ranges are walked in turn.
  const uint64_t range_count =
      std::clamp<uint64_t>(new_values / std::max<uint64_t>(values_per_range, 1), 1, kMaxWalkRanges);
  const quorlin::TermDictionary& guide = walk.indexes[largest]->terms();
  std::vector<ValueRange> ranges = value_ranges(guide.fst(), guide.num_terms(), range_count);
  const auto threads = std::min<size_t>({ranges.size(), std::max(1U, std::thread::hardware_concurrency()), 8});
  auto pool = threads >= 2 ? quorlin::Executor::multi_thread(threads, "chunked-walk")
                           : quorlin::Result<quorlin::Executor>(quorlin::Executor::single_thread());
  const quorlin::Executor executor = pool ? std::move(*pool) : quorlin::Executor::single_thread();
  std::vector<RangeRepeats> found =
      QUORLIN_TRY(executor.map([&walk](const ValueRange& range) { return walk_range(walk, range); }, ranges));

  // Added here, so that the threads write nothing they share.
  for (RangeRepeats& range : found) {
    for (size_t i = 0; i < range.hashes.size(); ++i) {
      for (const uint64_t hash : range.hashes[i]) walk.learned[i].values->add(hash);
    }
    for (auto& [i, value, docs] : range.learned) add_docs(walk.learned[i].repeated, std::move(value), std::move(docs));
    for (auto& [i, value, docs] : range.known) {
      add_docs(walk.known[i].second->repeated, std::move(value), std::move(docs));
    }
  }
  return {};
}

std::vector<ChunkedFilesCache::ValueRange> ChunkedFilesCache::value_ranges(const quorlin::Fst& fst, uint64_t keys,
                                                                           uint64_t count) {
  // A term dictionary's values are the terms' ordinals, which grow with the
  // keys: the key of the n-th ordinal is found by going down from the root
  // along the last transition whose output does not pass n. Only a guide:
  // any increasing keys cut the values into whole ranges, so a damaged node
  // ends the descent where it stands (the walk itself reports it).
  std::vector<std::string> cuts;
  for (uint64_t n = 1; n < count; ++n) {
    const uint64_t target = keys / count * n;
    std::string key;
    quorlin::FstNode node = fst.root();
    uint64_t reached = 0;
    while (node.transition_count() > 0 && !(node.is_final() && reached + node.final_output() >= target)) {
      uint32_t chosen = 0;
      for (uint32_t t = 1; t < node.transition_count() && reached + node.transition(t).output <= target; ++t) {
        chosen = t;
      }
      const quorlin::FstTransition transition = node.transition(chosen);
      auto next = fst.node(transition.target);
      if (!next) break;
      reached += transition.output;
      key.push_back(static_cast<char>(transition.input));
      node = *next;
    }
    if (!key.empty() && (cuts.empty() || cuts.back() < key)) cuts.push_back(std::move(key));
  }
  std::vector<ValueRange> ranges;
  std::optional<std::string> from;
  for (std::string& cut : cuts) {
    ranges.push_back({from, cut});
    from = std::move(cut);
  }
  ranges.push_back({std::move(from), std::nullopt});
  return ranges;
}

Result<ChunkedFilesCache::RangeRepeats> ChunkedFilesCache::walk_range(const Walk& walk, const ValueRange& range) {
  std::vector<quorlin::TermStreamer> streams;
  for (const auto& index : walk.indexes) {
    quorlin::TermStreamerBuilder bounded = index->terms().range();
    if (range.from) bounded.ge(*range.from);
    if (range.to) bounded.lt(*range.to);
    streams.push_back(QUORLIN_TRY(bounded.into_stream()));
  }
  // The new segments' values met together, in one pass.
  quorlin::FstTermMerger values = QUORLIN_TRY(quorlin::FstTermMerger::create(std::move(streams)));
  RangeRepeats found{.hashes = std::vector<std::vector<uint64_t>>(walk.unknown.size())};
  std::vector<size_t> also_known;
  while (QUORLIN_TRY(values.advance())) {
    const std::string_view value(reinterpret_cast<const char*>(values.key().data()), values.key().size());
    const uint64_t hash = value_hash(value);
    const std::span<const quorlin::MatchingSegment> holders = values.matching_segments();
    for (const quorlin::MatchingSegment& holder : holders) found.hashes[holder.segment_ord].push_back(hash);
    also_known.clear();
    for (size_t i = 0; i < walk.known.size(); ++i) {
      if (walk.known[i].second->values->may_hold(hash)) also_known.push_back(i);
    }
    bool repeated = holders.size() >= 2;
    if (!repeated && walk.repeats[holders.front().segment_ord]) {
      const size_t i = holders.front().segment_ord;
      repeated = QUORLIN_TRY(walk.indexes[i]->terms().term_info_from_ord(holders.front().term_ord)).doc_freq >= 2;
    }
    // The filter of an older segment may be wrong: its dictionary says.
    for (const size_t i : also_known) {
      const auto& [ord, older] = walk.known[i];
      if (older->repeated.contains(value)) {
        repeated = true;
        continue;
      }
      auto docs = QUORLIN_TRY(docs_holding(walk.segment_readers[ord], walk.file_path, value));
      if (!docs) continue;
      repeated = true;
      found.known.emplace_back(i, std::string(value), std::move(*docs));
    }
    if (!repeated) continue;
    for (const quorlin::MatchingSegment& holder : holders) {
      const size_t i = holder.segment_ord;
      const quorlin::TermInfo info = QUORLIN_TRY(walk.indexes[i]->terms().term_info_from_ord(holder.term_ord));
      found.learned.emplace_back(
          i, std::string(value), QUORLIN_TRY(docs_of(walk.segment_readers[walk.unknown[i]], *walk.indexes[i], info)));
    }
  }
  return found;
}

std::shared_ptr<const ChunkedFiles> ChunkedFilesCache::assemble(
    const State& state, std::span<const quorlin::SegmentReader> segment_readers) {
  // The repeated values of every segment, in byte order.
  std::map<std::string_view, std::vector<std::pair<uint32_t, const std::vector<quorlin::DocId>*>>> holders;
  for (uint32_t ord = 0; ord < segment_readers.size(); ++ord) {
    for (const auto& [value, docs] : state.segments.at(segment_readers[ord].segment_id()).repeated) {
      holders[value].emplace_back(ord, &docs);
    }
  }
  auto files = std::make_shared<ChunkedFiles>(segment_readers.size());
  std::vector<std::pair<uint32_t, quorlin::DocId>> live;
  for (const auto& [value, held] : holders) {
    live.clear();
    for (const auto& [ord, docs] : held) {
      const std::optional<quorlin::AliveBitSet>& alive = segment_readers[ord].alive_bitset();
      for (const quorlin::DocId doc : *docs) {
        if (!alive || alive->is_alive(doc)) live.emplace_back(ord, doc);
      }
    }
    if (live.size() >= 2) files->add_file(live);
  }
  return files;
}

}  // namespace tarnwick
