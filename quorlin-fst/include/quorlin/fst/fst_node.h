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

namespace detail {

// Reads `width` (0..8) little-endian bytes at p.
inline uint64_t unpack_uint(const uint8_t* p, uint8_t width) {
  uint64_t value = 0;
  for (uint8_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace detail

class FstNode {
 public:
  // The final node without transitions and with output 0 (address 0).
  FstNode() = default;

  uint64_t address() const { return address_; }
  bool is_final() const { return is_final_; }
  uint64_t final_output() const { return final_output_; }
  uint32_t transition_count() const { return ntrans_; }

  // Transition i in ascending input order. Precondition: i < transition_count().
  FstTransition transition(uint32_t i) const {
    check_index(i);
    if (kind_ != Kind::AnyTrans) return {one_input_, one_output_, pos_};
    // Inputs, deltas and outputs are stored from the last transition up.
    const uint64_t rev = ntrans_ - 1 - i;
    const uint64_t deltas_at = pos_ - uint64_t{ntrans_} * delta_width_;
    const uint64_t delta = detail::unpack_uint(data_ + deltas_at + rev * delta_width_, delta_width_);
    const uint64_t output =
        output_width_ == 0
            ? 0
            : detail::unpack_uint(data_ + deltas_at - uint64_t{ntrans_} * output_width_ + rev * output_width_,
                                  output_width_);
    return {data_[pos_ + rev], output, target_of(delta)};
  }
  // The input byte of transition i. Precondition: i < transition_count().
  uint8_t input(uint32_t i) const {
    check_index(i);
    return kind_ != Kind::AnyTrans ? one_input_ : data_[pos_ + (ntrans_ - 1 - i)];
  }
  // Index of the transition on `byte`, if any.
  std::optional<uint32_t> find_input(uint8_t byte) const;

 private:
  friend class Fst;
  enum class Kind : uint8_t { EmptyFinal, OneTransNext, OneTrans, AnyTrans };

  // A target that no node can have (Fst::node refuses it).
  static constexpr uint64_t kBadTarget = ~uint64_t{0};

  uint64_t target_of(uint64_t delta) const {
    if (delta == 0) return 0;
    return delta <= start_ ? start_ - delta : kBadTarget;
  }
  void check_index(uint32_t i) const {
    if (i >= ntrans_) [[unlikely]]
      index_out_of_range();
  }
  [[noreturn]] static void index_out_of_range();

  const uint8_t* data_ = nullptr;
  uint64_t address_ = 0;
  uint64_t start_ = 0;  // lowest byte of the node
  uint64_t final_output_ = 0;
  uint64_t one_output_ = 0;
  // Any-transitions kind: the lowest input byte (the index, when present,
  // lies just above the inputs; deltas and then outputs just below).
  // One-transition kinds: the target.
  uint64_t pos_ = 0;
  uint16_t ntrans_ = 0;
  Kind kind_ = Kind::EmptyFinal;
  bool is_final_ = true;
  bool has_index_ = false;
  uint8_t delta_width_ = 0;
  uint8_t output_width_ = 0;
  uint8_t one_input_ = 0;
};

}  // namespace quorlin
