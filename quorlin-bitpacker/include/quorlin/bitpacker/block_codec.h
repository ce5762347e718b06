// BlockCodec: packs blocks of 128 unsigned 32-bit values at one bit width, the
// packed-block layout of the postings (".idx") and positions (".pos") files.
//
// Byte layout of a block packed at width b (0..32): 16·b bytes, read as 4·b
// little-endian u32 words w[0 .. 4b-1].
//
//   | lane j (0..3) | values v[j], v[4+j], ..., v[124+j]                 |
//   | stream of j   | words w[j], w[4+j], ..., w[4(b-1)+j], LSB first    |
//   | v[4k+j]       | stream bits k·b .. k·b + b - 1 (may straddle words) |
//
// Width 0 takes no bytes; width 32 stores v[i] as w[i].
//
// Delta variants, applied before packing and undone after unpacking, modulo
// 2^32, with an initial value p standing before v[0]:
//   plain   d[i] = v[i]
//   sorted  d[i] = v[i] - v[i-1]           (v[-1] = p)
//   strict  d[i] = v[i] - v[i-1] - 1       (v[-1] = p; no p means p = 2^32 - 1,
//                                           so that d[0] = v[0])
// The postings writer passes no initial value when its previous doc is 0, and
// the reader does the same when the previous block's last doc is 0.
//
// Used by the postings serializer and readers and by the position serializer
// and reader. A BlockCodec is a small immutable value (a pointer to static
// kernel tables); share or copy it freely between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorlin {

namespace detail {
struct Kernels;
}  // namespace detail

// Number of values in a packed block.
inline constexpr size_t kCompressionBlockSize = 128;

// The two implementations; their output is identical byte for byte.
enum class BlockCodecImpl : uint8_t {
  kScalar = 0,  // portable C++
  kSse = 1,     // SSE2 (x86-64 only)
};

class BlockCodec {
 public:
  using Block = std::span<const uint32_t, kCompressionBlockSize>;
  using OutputBlock = std::span<uint32_t, kCompressionBlockSize>;

  // The fastest implementation built into this program.
  BlockCodec();
  // A given implementation. Precondition: is_available(impl).
  explicit BlockCodec(BlockCodecImpl impl);

  // Whether `impl` was compiled into this program (SSE only on x86-64).
  static bool is_available(BlockCodecImpl impl);

  BlockCodecImpl impl() const { return impl_; }

  // Bytes taken by a block of width `num_bits`.
  static constexpr size_t compressed_block_size(uint8_t num_bits) { return 16 * size_t{num_bits}; }

  // Bit width (0..32) needed for the values, or for their deltas.
  uint8_t num_bits(Block values) const;
  uint8_t num_bits_sorted(uint32_t initial, Block values) const;
  uint8_t num_bits_strictly_sorted(std::optional<uint32_t> initial, Block values) const;

  // Pack the values (or their deltas) at width `num_bits` into the first
  // compressed_block_size(num_bits) bytes of `output`; returns that count.
  // Preconditions: num_bits <= 32 and output is large enough (panics
  // otherwise). Bits of a value (delta) at or above num_bits are dropped, so
  // pass the width the matching num_bits* function returned.
  size_t compress(Block values, std::span<uint8_t> output, uint8_t num_bits) const;
  size_t compress_sorted(uint32_t initial, Block values, std::span<uint8_t> output, uint8_t num_bits) const;
  size_t compress_strictly_sorted(std::optional<uint32_t> initial, Block values, std::span<uint8_t> output,
                                  uint8_t num_bits) const;

  // Unpack 128 values of width `num_bits` from the start of `input` and undo
  // the deltas; returns the bytes consumed (compressed_block_size(num_bits)).
  // Reads no byte past them. Preconditions: num_bits <= 32 and input holds the
  // whole block (panics otherwise): the reader of a file checks the width and
  // the remaining length first and reports damage as a value.
  size_t decompress(std::span<const uint8_t> input, OutputBlock output, uint8_t num_bits) const;
  size_t decompress_sorted(uint32_t initial, std::span<const uint8_t> input, OutputBlock output,
                           uint8_t num_bits) const;
  size_t decompress_strictly_sorted(std::optional<uint32_t> initial, std::span<const uint8_t> input,
                                    OutputBlock output, uint8_t num_bits) const;

 private:
  const detail::Kernels* kernels_;
  BlockCodecImpl impl_;
};

}  // namespace quorlin
