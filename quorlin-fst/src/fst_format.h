// Constants and packed-width rules shared by the FST writer and reader.
#pragma once

#include <array>
#include <cstdint>

namespace quorlin::detail {

inline constexpr uint64_t kFstVersion = 2;
inline constexpr uint64_t kFstType = 0;
inline constexpr uint64_t kHeaderLen = 16;
inline constexpr uint64_t kFooterLen = 16;
// The final node without transitions and with output 0; never written.
inline constexpr uint64_t kEmptyAddress = 0;
// "No address" while building; never a node.
inline constexpr uint64_t kNoneAddress = 1;
// Nodes with more transitions than this carry a 256-byte index.
inline constexpr uint32_t kIndexThreshold = 32;

// State byte: the two high bits choose the encoding.
inline constexpr uint8_t kStateOneTransNext = 0b11'000000;
inline constexpr uint8_t kStateOneTrans = 0b10'000000;
inline constexpr uint8_t kStateFinalBit = 0b01'000000;
inline constexpr uint8_t kStateLowMask = 0b00'111111;

// Input bytes by decreasing frequency in terms: a one-transition node names
// one of these with its code (position + 1) inside the state byte.
inline constexpr char kCommonInputs[] =
    "te/oasripcnw.hlm"
    "-du012g=:bf3y5&_"
    "4v9678k%?xCDASFI"
    "BEjPTzRNM+LOqHG";
static_assert(sizeof kCommonInputs == 64);

// code_of_input[b]: 1..63 for a common input, 0 for a byte stored explicitly.
inline constexpr std::array<uint8_t, 256> kCodeOfInput = [] {
  std::array<uint8_t, 256> codes{};
  uint8_t code = 0;
  for (const char* p = kCommonInputs; *p != '\0'; ++p) {
    codes[static_cast<uint8_t>(*p)] = ++code;
  }
  return codes;
}();
static_assert(kCodeOfInput['a'] == 5 && kCodeOfInput['b'] == 26 && kCodeOfInput['G'] == 63);
static_assert(kCodeOfInput['W'] == 0 && kCodeOfInput[0x80] == 0);

// input_of_code[c] for c in 1..63; entry 0 is unused.
inline constexpr std::array<uint8_t, 64> kInputOfCode = [] {
  std::array<uint8_t, 64> inputs{};
  for (int b = 0; b < 256; ++b) {
    if (kCodeOfInput[b] != 0) inputs[kCodeOfInput[b]] = static_cast<uint8_t>(b);
  }
  return inputs;
}();

// Smallest n in 1..8 with value < 256^n.
constexpr uint8_t pack_size(uint64_t value) {
  uint8_t n = 1;
  while (n < 8 && (value >> (8 * n)) != 0) ++n;
  return n;
}

}  // namespace quorlin::detail
