// FstNode: the decoded view of one node of an opened FST, read in place.
//
// Obtained from `Fst::root` and `Fst::node`, which check that every byte the
// node's fields name lies inside the node area of the FST; the accessors
// below then read without further checks. A node borrows the FST's bytes and
// must not outlive the `Fst` (or a copy of it) that produced it.
// Immutable; safe to use from several threads.
#pragma once

#include <cstdint>
#include <optional>

namespace quorlin {

struct FstTransition {
  uint8_t input;
  uint64_t output;
  // Address of the node it leads to; always below the address of its node, or
  // 0 (the final node without transitions). Corrupt deltas give an address
  // that `Fst::node` refuses.
  uint64_t target;
};

class FstNode {
 public:
  // The final node without transitions and with output 0 (address 0).
  FstNode() = default;

  uint64_t address() const { return address_; }
  bool is_final() const { return is_final_; }
  uint64_t final_output() const { return final_output_; }
  uint32_t transition_count() const { return ntrans_; }

  // Transition i in ascending input order. Precondition: i < transition_count().
  FstTransition transition(uint32_t i) const;
  // The input byte of transition i. Precondition: i < transition_count().
  uint8_t input(uint32_t i) const;
  // Index of the transition on `byte`, if any.
  std::optional<uint32_t> find_input(uint8_t byte) const;

 private:
  friend class Fst;
  enum class Kind : uint8_t { EmptyFinal, OneTransNext, OneTrans, AnyTrans };

  uint64_t target_of(uint64_t delta) const;

  const uint8_t* data_ = nullptr;
  uint64_t address_ = 0;
  uint64_t start_ = 0;  // lowest byte of the node
  Kind kind_ = Kind::EmptyFinal;
  bool is_final_ = true;
  bool has_index_ = false;
  uint8_t delta_width_ = 0;
  uint8_t output_width_ = 0;
  uint32_t ntrans_ = 0;
  uint64_t final_output_ = 0;
  // One-transition kinds: the transition, decoded.
  uint8_t one_input_ = 0;
  uint64_t one_output_ = 0;
  uint64_t one_target_ = 0;
  // Any-transitions kind: lowest byte of each block (the blocks hold the last
  // transition lowest).
  uint64_t inputs_at_ = 0;
  uint64_t deltas_at_ = 0;
  uint64_t outputs_at_ = 0;
  uint64_t index_at_ = 0;
};

}  // namespace quorlin
