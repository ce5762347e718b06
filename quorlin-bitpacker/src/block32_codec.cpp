/*
 * Packs and unpacks one block of 32 values at a fixed bit width, using the one-lane kernels with
 * no deltas. Two tables built at compile time map each width 0..32 to its kernel. Each entry point
 * checks the width and the buffer size, calls the kernel and returns the bytes the block takes.
 */
#include "quorlin/bitpacker/block32_codec.h"

#include "pack_kernel.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

using Lane = detail::ScalarLanes<1>;
using detail::Delta;

template <size_t... B>
constexpr std::array<detail::PackFn, 33> pack_table(std::index_sequence<B...>) {
  return {&detail::pack_kernel<Lane, B, Delta::kNone>...};
}

template <size_t... B>
constexpr std::array<detail::UnpackFn, 33> unpack_table(std::index_sequence<B...>) {
  return {&detail::unpack_kernel<Lane, B, Delta::kNone>...};
}

constinit const auto kPack = pack_table(std::make_index_sequence<33>{});
constinit const auto kUnpack = unpack_table(std::make_index_sequence<33>{});

}  // namespace

size_t pack_block32(std::span<const uint32_t, kBlock32Size> values, std::span<uint8_t> output,
                    uint8_t num_bits) {
  QUORLIN_ASSERT(num_bits <= 32);
  // One lane of 32 values at b bits fills b words of 4 bytes, e.g. width 7 takes 28 bytes and
  // width 0 takes none.
  const size_t len = 4 * size_t{num_bits};
  QUORLIN_ASSERT(output.size() >= len);
  // The last argument is the initial value, which kernels without deltas never read.
  kPack[num_bits](values.data(), output.data(), 0);
  return len;
}

size_t unpack_block32(std::span<const uint8_t> input, std::span<uint32_t, kBlock32Size> output,
                      uint8_t num_bits) {
  QUORLIN_ASSERT(num_bits <= 32);
  const size_t len = 4 * size_t{num_bits};
  QUORLIN_ASSERT(input.size() >= len);
  kUnpack[num_bits](input.data(), output.data(), 0);
  return len;
}

}  // namespace quorlin
