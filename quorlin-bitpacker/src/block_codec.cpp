/*
 * Encodes and decodes fixed-size blocks of u32 values at a given bit width: as they are, as
 * differences from the previous value, or as differences minus one for strictly increasing values.
 * A BlockCodec takes one kernel table at construction, either portable four-lane or SSE2, and
 * every method indexes that table by delta kind and width. The num_bits methods return the width
 * of the widest value or delta, which callers pass to the matching compress method. Decoding needs
 * the same width, delta kind and initial value that encoding used.
 */
#include "quorlin/bitpacker/block_codec.h"

#include <bit>

#include "pack_kernel.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

using detail::Delta;

constinit const detail::Kernels kScalarKernels = detail::make_kernels<detail::ScalarLanes<4>>();
#if QUORLIN_BITPACKER_HAS_SSE
constinit const detail::Kernels kSseKernels = detail::make_kernels<detail::SseLanes>();
#endif

constexpr size_t index_of(Delta d) { return static_cast<size_t>(d); }

// No initial value stands for 2^32 - 1, so that d[0] = v[0] - (2^32 - 1) - 1 = v[0].
constexpr uint32_t strict_initial(std::optional<uint32_t> initial) { return initial.value_or(UINT32_MAX); }

// Returns null for kSse when the build lacks SSE2; the constructor asserts against that, and
// is_available reports it.
const detail::Kernels* kernels_for(BlockCodecImpl impl) {
  switch (impl) {
    case BlockCodecImpl::kScalar:
      return &kScalarKernels;
    case BlockCodecImpl::kSse:
#if QUORLIN_BITPACKER_HAS_SSE
      return &kSseKernels;
#else
      break;
#endif
  }
  return nullptr;
}

// The OR of a block's values is as wide as its widest value, e.g. OR 0b1011 gives 4; an OR of 0
// gives width 0, so the block packs into no bytes.
uint8_t width_of(uint32_t bits) { return static_cast<uint8_t>(std::bit_width(bits)); }

}  // namespace

// Prefers the SSE2 kernels whenever they are compiled in.
BlockCodec::BlockCodec() : BlockCodec(QUORLIN_BITPACKER_HAS_SSE ? BlockCodecImpl::kSse : BlockCodecImpl::kScalar) {}

BlockCodec::BlockCodec(BlockCodecImpl impl) : kernels_(kernels_for(impl)), impl_(impl) {
  QUORLIN_ASSERT(kernels_ != nullptr);
}

bool BlockCodec::is_available(BlockCodecImpl impl) { return kernels_for(impl) != nullptr; }

uint8_t BlockCodec::num_bits(Block values) const {
  return width_of(kernels_->or_values[index_of(Delta::kNone)](values.data(), 0));
}

// initial is the value before values[0], so d[0] = values[0] - initial, modulo 2^32.
uint8_t BlockCodec::num_bits_sorted(uint32_t initial, Block values) const {
  return width_of(kernels_->or_values[index_of(Delta::kSorted)](values.data(), initial));
}

uint8_t BlockCodec::num_bits_strictly_sorted(std::optional<uint32_t> initial, Block values) const {
  return width_of(kernels_->or_values[index_of(Delta::kStrict)](values.data(), strict_initial(initial)));
}

namespace {

size_t pack(const detail::Kernels& k, Delta d, uint32_t initial, BlockCodec::Block values,
            std::span<uint8_t> output, uint8_t num_bits) {
  QUORLIN_ASSERT(num_bits <= 32);
  // With four lanes the kernel writes 4·4·num_bits bytes, e.g. 80 at width 5, so output must hold
  // at least that many.
  const size_t len = BlockCodec::compressed_block_size(num_bits);
  QUORLIN_ASSERT(output.size() >= len);
  // For width 0 the kernel body is empty, so a zero-length output is accepted and nothing is
  // written.
  k.pack[index_of(d)][num_bits](values.data(), output.data(), initial);
  return len;
}

size_t unpack(const detail::Kernels& k, Delta d, uint32_t initial, std::span<const uint8_t> input,
              BlockCodec::OutputBlock output, uint8_t num_bits) {
  QUORLIN_ASSERT(num_bits <= 32);
  const size_t len = BlockCodec::compressed_block_size(num_bits);
  QUORLIN_ASSERT(input.size() >= len);
  // Width 0 reads no bytes: plain blocks decode to zeros, sorted blocks repeat initial, and strict
  // blocks give initial + 1, initial + 2, and so on.
  k.unpack[index_of(d)][num_bits](input.data(), output.data(), initial);
  return len;
}

}  // namespace

size_t BlockCodec::compress(Block values, std::span<uint8_t> output, uint8_t num_bits) const {
  // Passes 0 as the initial value; the kNone kernels never read it.
  return pack(*kernels_, Delta::kNone, 0, values, output, num_bits);
}

size_t BlockCodec::compress_sorted(uint32_t initial, Block values, std::span<uint8_t> output,
                                   uint8_t num_bits) const {
  return pack(*kernels_, Delta::kSorted, initial, values, output, num_bits);
}

size_t BlockCodec::compress_strictly_sorted(std::optional<uint32_t> initial, Block values,
                                            std::span<uint8_t> output, uint8_t num_bits) const {
  return pack(*kernels_, Delta::kStrict, strict_initial(initial), values, output, num_bits);
}

size_t BlockCodec::decompress(std::span<const uint8_t> input, OutputBlock output, uint8_t num_bits) const {
  return unpack(*kernels_, Delta::kNone, 0, input, output, num_bits);
}

size_t BlockCodec::decompress_sorted(uint32_t initial, std::span<const uint8_t> input, OutputBlock output,
                                     uint8_t num_bits) const {
  return unpack(*kernels_, Delta::kSorted, initial, input, output, num_bits);
}

size_t BlockCodec::decompress_strictly_sorted(std::optional<uint32_t> initial, std::span<const uint8_t> input,
                                              OutputBlock output, uint8_t num_bits) const {
  return unpack(*kernels_, Delta::kStrict, strict_initial(initial), input, output, num_bits);
}

}  // namespace quorlin
