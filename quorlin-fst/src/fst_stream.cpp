// FstStream: depth-first walk over the FST with one frame per node on the
// current path. Invariant: the key buffer holds one byte per frame below the
// top one, so popping a frame drops a byte unless it was the root's.
#include "quorlin/fst/fst_stream.h"

#include <algorithm>
#include <cstring>

namespace quorlin {
namespace {

FstBound bound(FstBound::Kind kind, std::span<const uint8_t> key) {
  return FstBound{kind, std::vector<uint8_t>(key.begin(), key.end())};
}

}  // namespace

FstStreamBuilder& FstStreamBuilder::ge(std::span<const uint8_t> key) {
  lower_ = bound(FstBound::Kind::Included, key);
  return *this;
}
FstStreamBuilder& FstStreamBuilder::gt(std::span<const uint8_t> key) {
  lower_ = bound(FstBound::Kind::Excluded, key);
  return *this;
}
FstStreamBuilder& FstStreamBuilder::le(std::span<const uint8_t> key) {
  upper_ = bound(FstBound::Kind::Included, key);
  return *this;
}
FstStreamBuilder& FstStreamBuilder::lt(std::span<const uint8_t> key) {
  upper_ = bound(FstBound::Kind::Excluded, key);
  return *this;
}

FstStreamBuilder& FstStreamBuilder::automaton(const Automaton& automaton) {
  // The unfiltered walk makes no automaton calls at all.
  automaton_ = dynamic_cast<const AlwaysMatch*>(&automaton) != nullptr ? nullptr : &automaton;
  return *this;
}

FstResult<FstStream> FstStreamBuilder::into_stream() const {
  FstStream stream(fst_, upper_, automaton_);
  QUORLIN_TRY(stream.seek_lower(lower_));
  return stream;
}

FstStream::FstStream(Fst fst, FstBound upper, const Automaton* automaton)
    : fst_(std::move(fst)), automaton_(automaton), upper_(std::move(upper)) {
  key_.reserve(128);
}

FstResult<void> FstStream::seek_lower(const FstBound& lower) {
  const FstNode& root = fst_.root();
  const AutomatonState start = automaton_ != nullptr ? automaton_->start() : 0;
  const bool empty_in_lower =
      lower.kind == FstBound::Kind::Unbounded || (lower.kind == FstBound::Kind::Included && lower.key.empty());
  const bool empty_excluded_above = upper_.kind == FstBound::Kind::Excluded && upper_.key.empty();
  if (empty_in_lower && !empty_excluded_above && root.is_final()) empty_output_ = root.final_output();

  if (lower.kind == FstBound::Kind::Unbounded || lower.key.empty()) {
    push_frame(root, 0, 0, start);
    return {};
  }
  FstNode node = root;
  uint64_t output = 0;
  AutomatonState state = start;
  for (const uint8_t byte : lower.key) {
    const std::optional<uint32_t> i = node.find_input(byte);
    if (!i) {
      // Resume at the first transition above the byte.
      uint32_t next = 0;
      while (next < node.transition_count() && node.input(next) < byte) ++next;
      push_frame(node, next, output, state);
      return {};
    }
    push_frame(node, *i + 1, output, state);
    if (automaton_ != nullptr) state = automaton_->accept(state, byte);
    key_.push_back(byte);
    const FstTransition t = node.transition(*i);
    output += t.output;
    auto target = fst_.node(t.target);
    if (!target) {
      end();
      return std::unexpected(std::move(target).error());
    }
    node = *target;
  }
  if (lower.kind == FstBound::Kind::Included) {
    // Take the last transition again so that the bound itself comes first.
    --stack_.back().next_transition;
    key_.pop_back();
  } else {
    push_frame(node, 0, output, state);
  }
  return {};
}

void FstStream::push_frame(const FstNode& node, uint32_t next_transition, uint64_t output, AutomatonState state) {
  Frame& frame = stack_.emplace_back(Frame{.node = node, .next_transition = next_transition, .output = output,
                                           .state = state});
  if (automaton_ == nullptr || node.transition_count() == 0) return;
  // A fuzzy walk's states past its last allowed edit admit one or two bytes,
  // while a node near the root has dozens of transitions: looking those
  // bytes up beats stepping the automaton over every transition (distance
  // 1 over the words of 2,000 text files, median walk 75 to 19 us, 80 to 28
  // us with prefixes).
  if (const auto live = automaton_->live_bytes(state); live && live->size() < node.transition_count()) {
    frame.live = live->data();
    frame.live_count = static_cast<uint16_t>(live->size());
  }
}

// Live bytes are increasing, so are the transitions they find; those below
// next_transition (a lower bound's resume point) were passed already.
uint32_t FstStream::next_live_transition(Frame& frame) {
  while (frame.live_next < frame.live_count) {
    const std::optional<uint32_t> i = frame.node.find_input(frame.live[frame.live_next++]);
    if (i && *i >= frame.next_transition) return *i;
  }
  return frame.node.transition_count();
}

bool FstStream::beyond_upper() const {
  if (upper_.kind == FstBound::Kind::Unbounded) return false;
  const auto order =
      std::lexicographical_compare_three_way(key_.begin(), key_.end(), upper_.key.begin(), upper_.key.end());
  return upper_.kind == FstBound::Kind::Included ? order > 0 : order >= 0;
}

FstResult<std::optional<FstEntry>> FstStream::next() {
  if (empty_output_) {
    const uint64_t value = *empty_output_;
    empty_output_.reset();
    if (automaton_ == nullptr || automaton_->is_match(automaton_->start())) {
      return FstEntry{std::span<const uint8_t>(key_.data(), 0), value};
    }
  }
  return automaton_ != nullptr ? step<true>() : step<false>();
}

template <bool kFiltered>
FstResult<std::optional<FstEntry>> FstStream::step() {
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (kFiltered && frame.live != nullptr) frame.next_transition = next_live_transition(frame);
    if (frame.next_transition >= frame.node.transition_count() ||
        (kFiltered && !automaton_->can_match(frame.state))) {
      stack_.pop_back();
      if (!stack_.empty()) key_.pop_back();
      continue;
    }
    const uint32_t i = frame.next_transition++;
    AutomatonState state = 0;
    bool match = true;
    if constexpr (kFiltered) {
      state = automaton_->accept(frame.state, frame.node.input(i));
      match = automaton_->is_match(state);
      // Most transitions of a fuzzy walk lead to a dead state: skip them
      // without decoding their target, which would be popped unvisited.
      if (!match && !automaton_->can_match(state)) continue;
    }
    const FstTransition t = frame.node.transition(i);
    const uint64_t output = frame.output + t.output;
    auto target = fst_.node(t.target);
    if (!target) {
      end();
      return std::unexpected(std::move(target).error());
    }
    key_.push_back(t.input);
    push_frame(*target, 0, output, state);
    if (beyond_upper()) {
      end();
      return std::nullopt;
    }
    if (target->is_final() && match) return FstEntry{key_, output + target->final_output()};
  }
  return std::nullopt;
}

}  // namespace quorlin
