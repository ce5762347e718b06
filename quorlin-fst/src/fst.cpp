// Fst: opening and exact lookup; node decoding (layout tables in
// fst_builder.cpp). Every decoded node lies inside the node area
// [16, length - 16); targets lie strictly below their node, so every walk
// ends after at most `length` steps.
#include "quorlin/fst/fst.h"

#include <cstring>

#include "fst_format.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/fst/fst_stream.h"

namespace quorlin {

using detail::unpack_uint;

// Aborts through panic when a transition index is not below the node's transition count, instead
// of reading past the node.
void FstNode::index_out_of_range() { panic("assertion failed: i < node.ntrans"); }

// Gives the transition's index in the builder's order. One-transition nodes match only their
// single input, indexed nodes read one table entry, and the others scan their inputs.
std::optional<uint32_t> FstNode::find_input(uint8_t byte) const {
  switch (kind_) {
    case Kind::EmptyFinal:
      return std::nullopt;
    case Kind::OneTransNext:
    case Kind::OneTrans:
      if (one_input_ == byte) return 0;
      return std::nullopt;
    case Kind::AnyTrans:
      break;
  }
  // Inputs are stored in reverse order, so transition i's input sits at pos_ + ntrans - 1 - i. The
  // 256-entry index lies right above the inputs, and the builder writes 255 for bytes that have no
  // transition.
  if (has_index_) {
    const uint32_t i = data_[pos_ + ntrans_ + byte];
    // Damaged bytes may index a transition on another byte: treat it as absent.
    if (i < ntrans_ && data_[pos_ + (ntrans_ - 1 - i)] == byte) return i;
    return std::nullopt;
  }
  const uint8_t* inputs = data_ + pos_;
  const void* hit = std::memchr(inputs, byte, ntrans_);
  if (hit == nullptr) return std::nullopt;
  // With transitions on a, b, c, the inputs are stored as c, b, a: byte c is found at offset 0 and
  // is transition 3 - 1 - 0 = 2.
  return ntrans_ - 1 - static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - inputs);
}

FstResult<FstNode> Fst::node(uint64_t address) const {
  if (address == detail::kEmptyAddress) return FstNode();
  const auto corrupt = [address] { return std::unexpected(FstError::corrupt_node(address)); };
  const uint64_t len = bytes_.len();
  if (address < detail::kHeaderLen || address >= len - detail::kFooterLen) return corrupt();
  // Bytes that may lie below the state byte: the node must not reach the header.
  const uint64_t room = address - detail::kHeaderLen;
  const uint8_t* d = bytes_.data();
  const uint8_t state = d[address];

  FstNode n;
  n.data_ = d;
  n.address_ = address;
  n.is_final_ = false;

  if ((state & 0b1100'0000) == detail::kStateOneTransNext ||
      (state & 0b1100'0000) == detail::kStateOneTrans) {
    const uint8_t code = state & detail::kStateLowMask;
    // Code 0 means the input is not one of the common inputs and is stored in the byte just below
    // the state; e counts that byte.
    const uint64_t e = code == 0 ? 1 : 0;
    if (room < e) return corrupt();
    n.ntrans_ = 1;
    n.one_input_ = code != 0 ? detail::kInputOfCode[code] : d[address - 1];
    if ((state & 0b1100'0000) == detail::kStateOneTransNext) {
      n.kind_ = FstNode::Kind::OneTransNext;
      n.start_ = address - e;
      // The target's state byte is the last byte of the node written before, just below this node,
      // so pos_ is the target address itself.
      n.pos_ = n.start_ - 1;  // the node written just before
      return n;
    }
    n.kind_ = FstNode::Kind::OneTrans;
    if (room < e + 1) return corrupt();
    const uint8_t sizes = d[address - 1 - e];
    const uint8_t w = sizes >> 4;
    const uint8_t o = sizes & 0x0F;
    // Widths come from pack_size and never exceed 8; a larger nibble, or a node reaching into the
    // header, marks the node as damaged.
    if (w > 8 || o > 8 || room < e + 1 + w + o) return corrupt();
    n.delta_width_ = w;
    n.output_width_ = o;
    n.start_ = address - e - 1 - w - o;
    n.one_output_ = o == 0 ? 0 : unpack_uint(d + n.start_, o);
    n.pos_ = n.target_of(unpack_uint(d + address - e - 1 - w, w));
    return n;
  }

  n.kind_ = FstNode::Kind::AnyTrans;
  n.is_final_ = (state & detail::kStateFinalBit) != 0;
  uint32_t count = state & detail::kStateLowMask;
  const uint64_t e = count == 0 ? 1 : 0;
  if (room < e + 1) return corrupt();
  if (count == 0) {
    count = d[address - 1];
    // Counts 1 to 63 fit in the state byte. Otherwise the byte below holds the count, with 256
    // written as 1.
    if (count == 1) count = 256;
  }
  const uint8_t sizes = d[address - 1 - e];
  const uint8_t w = sizes >> 4;
  const uint8_t o = sizes & 0x0F;
  if (w > 8 || o > 8) return corrupt();
  n.ntrans_ = static_cast<uint16_t>(count);
  n.delta_width_ = w;
  n.output_width_ = o;
  // Version 1 files never carry the index, whatever the node's transition count.
  n.has_index_ = version_ >= 2 && count > detail::kIndexThreshold;
  const uint64_t x = n.has_index_ ? 256 : 0;
  // The bytes below the state are the count byte, the sizes byte and the index, then an input, a
  // delta and an output per transition, plus the final output. Example: 3 transitions, w 1, o 0,
  // not final, count in the state gives 1 + 3 * 2 = 7.
  const uint64_t below = e + 1 + x + count * (1 + uint64_t{w} + o) + (n.is_final_ ? o : 0);
  if (room < below) return corrupt();
  n.pos_ = address - e - 1 - x - count;
  n.start_ = address - below;
  n.final_output_ = n.is_final_ && o > 0 ? unpack_uint(d + n.start_, o) : 0;
  return n;
}

FstResult<Fst> Fst::open(SharedBytes bytes) {
  const uint64_t len = bytes.len();
  if (len < detail::kHeaderLen + detail::kFooterLen) return std::unexpected(FstError::bad_format());
  const uint8_t* d = bytes.data();
  const uint64_t version = load_u64_le(d);
  // Both versions are read; the error names the version this library writes as the expected one.
  if (version != 1 && version != 2) {
    return std::unexpected(FstError::version_mismatch(detail::kFstVersion, version));
  }
  const uint64_t root_address = load_u64_le(d + len - 8);
  // The builder writes the root last, right before the footer; a root of 0
  // means the FST holds only the empty key with value 0 and has no node bytes.
  const uint64_t last_node = len - detail::kFooterLen - 1;
  if (root_address == detail::kEmptyAddress ? len != detail::kHeaderLen + detail::kFooterLen
                                            : root_address != last_node) {
    return std::unexpected(FstError::bad_format());
  }
  Fst fst(std::move(bytes));
  fst.version_ = version;
  fst.type_ = load_u64_le(d + 8);
  fst.key_count_ = load_u64_le(d + len - 16);
  auto root = fst.node(root_address);
  if (!root) return std::unexpected(FstError::bad_format());
  fst.root_ = *root;
  return fst;
}

FstResult<std::optional<uint64_t>> Fst::get(std::span<const uint8_t> key) const {
  FstNode node = root_;
  uint64_t total = 0;
  // The value is the sum of the outputs along the path plus the last node's final output. A
  // missing transition, or a last node that is not final, means the key is absent.
  for (const uint8_t byte : key) {
    const std::optional<uint32_t> i = node.find_input(byte);
    if (!i) return std::nullopt;
    const FstTransition t = node.transition(*i);
    total += t.output;
    node = QUORLIN_TRY(this->node(t.target));
  }
  if (!node.is_final()) return std::nullopt;
  return total + node.final_output();
}

FstResult<std::optional<uint64_t>> Fst::get(std::string_view key) const { return get(key_bytes(key)); }

FstResult<bool> Fst::contains_key(std::span<const uint8_t> key) const {
  const std::optional<uint64_t> value = QUORLIN_TRY(get(key));
  return value.has_value();
}

FstResult<bool> Fst::contains_key(std::string_view key) const { return contains_key(key_bytes(key)); }

FstResult<std::optional<uint64_t>> Fst::find_lower_bound(std::span<const uint8_t> key) const {
  FstStream stream = QUORLIN_TRY(FstStreamBuilder(*this).ge(key).into_stream());
  const std::optional<FstEntry> first = QUORLIN_TRY(stream.next());
  // Gives the value of the smallest key not below `key`, or none when every key is smaller.
  if (!first) return std::nullopt;
  return first->value;
}

}  // namespace quorlin
