// The 32-value sequential codec: 32 unsigned 32-bit values packed at one bit
// width b (0..32) into 4·b bytes.
//
// Byte layout: b little-endian u32 words forming one bit stream, each word read
// from its least significant bit; value i occupies stream bits i·b .. i·b + b - 1.
// This is the bit order of BitUnpacker, so a run of 32 values starting on a byte
// boundary of a BitUnpacker array can be decoded here in one step.
//
// Used by BitUnpacker::get_batch. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorlin {

inline constexpr size_t kBlock32Size = 32;

// Packs the values at width `num_bits` into the first 4·num_bits bytes of
// `output` and returns that count. Bits of a value at or above num_bits are
// dropped. Preconditions: num_bits <= 32, output large enough (panics).
size_t pack_block32(std::span<const uint32_t, kBlock32Size> values, std::span<uint8_t> output,
                    uint8_t num_bits);

// Unpacks 32 values of width `num_bits` from the first 4·num_bits bytes of
// `input` and returns that count; reads nothing past them. Preconditions:
// num_bits <= 32, input holds them (panics).
size_t unpack_block32(std::span<const uint8_t> input, std::span<uint32_t, kBlock32Size> output,
                      uint8_t num_bits);

}  // namespace quorlin
