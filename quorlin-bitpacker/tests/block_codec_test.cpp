#include "quorlin/bitpacker/block_codec.h"

#include <array>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pack_model.h"

namespace quorlin {
namespace {

using model::model_num_bits;
using model::model_pack;
using model::panic_text;

using Block = std::array<uint32_t, kCompressionBlockSize>;

enum class Kind { kPlain, kSorted, kStrict };

std::vector<BlockCodec> all_codecs() {
  std::vector<BlockCodec> codecs{BlockCodec(BlockCodecImpl::kScalar)};
  if (BlockCodec::is_available(BlockCodecImpl::kSse)) codecs.emplace_back(BlockCodecImpl::kSse);
  return codecs;
}

const char* impl_name(const BlockCodec& c) { return c.impl() == BlockCodecImpl::kSse ? "sse" : "scalar"; }

// The strict model's stand-in for "no initial value".
uint32_t model_initial(std::optional<uint32_t> p) { return p.value_or(UINT32_MAX); }

// d[i] = v[i] - v[i-1] (- 1 for strict), modulo 2^32, with v[-1] = p.
std::vector<uint32_t> model_deltas(Kind kind, uint32_t p, const Block& v) {
  std::vector<uint32_t> d(v.begin(), v.end());
  if (kind == Kind::kPlain) return d;
  uint32_t prev = p;
  for (size_t i = 0; i < v.size(); ++i) {
    d[i] = v[i] - prev - (kind == Kind::kStrict ? 1 : 0);
    prev = v[i];
  }
  return d;
}

// Values whose deltas from p are random below 2^bits, the widest one exactly
// `bits` wide; sums wrap modulo 2^32.
Block make_block(std::mt19937_64& rng, Kind kind, uint32_t p, uint32_t bits) {
  Block v{};
  uint32_t prev = p;
  const size_t widest = rng() % v.size();
  for (size_t i = 0; i < v.size(); ++i) {
    auto d = static_cast<uint32_t>(model::random_below_pow2(rng, bits));
    if (i == widest && bits > 0) d |= 1u << (bits - 1);
    v[i] = kind == Kind::kPlain ? d : prev + d + (kind == Kind::kStrict ? 1 : 0);
    prev = v[i];
  }
  return v;
}

size_t compress(const BlockCodec& c, Kind kind, std::optional<uint32_t> p, const Block& v, std::span<uint8_t> out,
                uint8_t bits) {
  switch (kind) {
    case Kind::kPlain:
      return c.compress(v, out, bits);
    case Kind::kSorted:
      return c.compress_sorted(*p, v, out, bits);
    case Kind::kStrict:
      return c.compress_strictly_sorted(p, v, out, bits);
  }
  return 0;
}

size_t decompress(const BlockCodec& c, Kind kind, std::optional<uint32_t> p, std::span<const uint8_t> in,
                  Block& out, uint8_t bits) {
  switch (kind) {
    case Kind::kPlain:
      return c.decompress(in, out, bits);
    case Kind::kSorted:
      return c.decompress_sorted(*p, in, out, bits);
    case Kind::kStrict:
      return c.decompress_strictly_sorted(p, in, out, bits);
  }
  return 0;
}

uint8_t num_bits(const BlockCodec& c, Kind kind, std::optional<uint32_t> p, const Block& v) {
  switch (kind) {
    case Kind::kPlain:
      return c.num_bits(v);
    case Kind::kSorted:
      return c.num_bits_sorted(*p, v);
    case Kind::kStrict:
      return c.num_bits_strictly_sorted(p, v);
  }
  return 0;
}

// Width 5, four values placed by hand from the layout: lane 0 words 0 and 4,
// lane 1 word 1, lane 3 word 19; v[24] straddles words 0 and 4 of lane 0.
TEST(BlockCodec, HandPackedLayout) {
  Block v{};
  v[0] = 1;    // lane 0, stream bits 0..4    -> word 0 bits 0..4
  v[4] = 2;    // lane 0, stream bits 5..9    -> word 0 bits 5..9
  v[1] = 3;    // lane 1, stream bits 0..4    -> word 1
  v[24] = 23;  // lane 0, stream bits 30..34  -> word 0 bits 30..31, word 4 bits 0..2
  v[124] = 31; // lane 0, stream bits 155..159 -> word 16 bits 27..31
  v[127] = 17; // lane 3, stream bits 155..159 -> word 19 bits 27..31
  std::vector<uint8_t> expected(80, 0);
  const auto put = [&](size_t word, std::array<uint8_t, 4> bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + 4 * word);
  };
  put(0, {0x41, 0x00, 0x00, 0xC0});
  put(1, {0x03, 0x00, 0x00, 0x00});
  put(4, {0x05, 0x00, 0x00, 0x00});
  put(16, {0x00, 0x00, 0x00, 0xF8});
  put(19, {0x00, 0x00, 0x00, 0x88});
  ASSERT_EQ(model_pack({v.begin(), v.end()}, 4, 5), expected);
  for (const BlockCodec& c : all_codecs()) {
    SCOPED_TRACE(impl_name(c));
    std::vector<uint8_t> out(80);
    EXPECT_EQ(c.num_bits(v), 5);
    EXPECT_EQ(c.compress(v, out, 5), 80u);
    EXPECT_EQ(out, expected);
    Block back{};
    EXPECT_EQ(c.decompress(expected, back, 5), 80u);
    EXPECT_EQ(back, v);
  }
}

// Every width, every delta kind, random blocks with wrapping sums: the bytes
// equal the bit-by-bit model, the width equals the model's, and decoding an
// input of exactly the block's size gives the values back.
TEST(BlockCodec, MatchesModelAtEveryWidth) {
  struct Case {
    const char* name;
    Kind kind;
    std::optional<uint32_t> initial;
  };
  const Case cases[] = {
      {"plain", Kind::kPlain, 0},
      {"sorted from 0", Kind::kSorted, 0},
      {"sorted wrapping", Kind::kSorted, UINT32_MAX - 1000},
      {"strict without initial", Kind::kStrict, std::nullopt},
      {"strict from 77", Kind::kStrict, 77},
      {"strict wrapping", Kind::kStrict, UINT32_MAX - 5},
  };
  std::mt19937_64 rng(42);
  for (const Case& tc : cases) {
    for (uint32_t bits = 0; bits <= 32; ++bits) {
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(::testing::Message() << tc.name << " width " << bits << " round " << round);
        const uint32_t p = model_initial(tc.initial);
        const Block v = make_block(rng, tc.kind, p, bits);
        const std::vector<uint8_t> expected = model_pack(model_deltas(tc.kind, p, v), 4, bits);
        const auto width = static_cast<uint8_t>(bits);
        ASSERT_EQ(model_num_bits(model_deltas(tc.kind, p, v)), width);
        for (const BlockCodec& c : all_codecs()) {
          SCOPED_TRACE(impl_name(c));
          EXPECT_EQ(num_bits(c, tc.kind, tc.initial, v), width);
          std::vector<uint8_t> out(BlockCodec::compressed_block_size(width) + 3, 0xEE);
          ASSERT_EQ(compress(c, tc.kind, tc.initial, v, out, width), expected.size());
          EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + expected.size()), expected);
          EXPECT_EQ(std::vector<uint8_t>(out.end() - 3, out.end()), std::vector<uint8_t>(3, 0xEE));
          Block back{};
          back.fill(0xDEADBEEF);
          ASSERT_EQ(decompress(c, tc.kind, tc.initial, expected, back, width), expected.size());
          EXPECT_EQ(back, v);
        }
      }
    }
  }
}

// Bits of a value above the width are dropped identically by both paths, and
// never reach the neighbouring values.
TEST(BlockCodec, TooWideValuesAreMasked) {
  std::mt19937_64 rng(7);
  Block v{};
  for (auto& x : v) x = static_cast<uint32_t>(rng());
  for (uint32_t bits = 0; bits <= 32; ++bits) {
    SCOPED_TRACE(bits);
    std::vector<uint32_t> masked(v.begin(), v.end());
    for (auto& x : masked) x = bits == 32 ? x : x & ((1u << bits) - 1);
    const std::vector<uint8_t> expected = model_pack(masked, 4, bits);
    for (const BlockCodec& c : all_codecs()) {
      std::vector<uint8_t> out(BlockCodec::compressed_block_size(static_cast<uint8_t>(bits)));
      c.compress(v, out, static_cast<uint8_t>(bits));
      EXPECT_EQ(out, expected) << impl_name(c);
    }
  }
}

// Doc ids 0..127 of a term's first block: every strict delta is 0, the width
// is 0, no byte is written, and the reader's missing initial value (2^32 - 1)
// brings them back; the first doc id 0 decodes as 0.
TEST(BlockCodec, FirstBlockOfConsecutiveDocs) {
  Block docs{};
  for (uint32_t i = 0; i < docs.size(); ++i) docs[i] = i;
  for (const BlockCodec& c : all_codecs()) {
    SCOPED_TRACE(impl_name(c));
    EXPECT_EQ(c.num_bits_strictly_sorted(std::nullopt, docs), 0);
    std::vector<uint8_t> none;
    EXPECT_EQ(c.compress_strictly_sorted(std::nullopt, docs, none, 0), 0u);
    Block back{};
    EXPECT_EQ(c.decompress_strictly_sorted(std::nullopt, none, back, 0), 0u);
    EXPECT_EQ(back, docs);
    EXPECT_EQ(c.decompress_strictly_sorted(UINT32_MAX, none, back, 0), 0u);
    EXPECT_EQ(back, docs);
    // Width 0 plain and sorted: zeros, and the initial value repeated.
    c.decompress(none, back, 0);
    EXPECT_EQ(back, Block{});
    c.decompress_sorted(9, none, back, 0);
    Block nines{};
    nines.fill(9);
    EXPECT_EQ(back, nines);
  }
}

TEST(BlockCodec, PreconditionsPanic) {
  const BlockCodec c;
  Block v{};
  Block out{};
  std::vector<uint8_t> bytes(16 * 33);
  const auto short_bytes = std::span<const uint8_t>(bytes).first(16 * 5 - 1);
  const auto short_out = std::span<uint8_t>(bytes).first(16 * 5 - 1);
  EXPECT_EQ(panic_text([&] { c.compress(v, bytes, 33); }), "assertion failed: num_bits <= 32");
  EXPECT_EQ(panic_text([&] { c.decompress(bytes, out, 33); }), "assertion failed: num_bits <= 32");
  EXPECT_EQ(panic_text([&] { c.compress_sorted(0, v, short_out, 5); }), "assertion failed: output.size() >= len");
  EXPECT_EQ(panic_text([&] { c.decompress_strictly_sorted(std::nullopt, short_bytes, out, 5); }),
            "assertion failed: input.size() >= len");
}

}  // namespace
}  // namespace quorlin
