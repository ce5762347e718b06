/*
 * Tests the FST reader against hand-built byte images and against files built from a std::map
 * model. raw_fst lays out a header, node bytes and a footer so that opening can be checked field
 * by field. build_fst and the support helpers produce real files, and their lookups, lower bounds
 * and streams are compared with the model. The last tests damage or truncate built files and
 * require every operation to either fail or answer. Only the type and key-count fields may change
 * without changing any answer.
 */
#include "quorlin/fst/fst.h"

#include <gtest/gtest.h>

#include "fst_test_support.h"
#include "quorlin/common/binary.h"

namespace quorlin {
namespace {

using testing::build_bytes;
using testing::build_fst;
using testing::Items;
using testing::Model;

// Lays out a file by hand, each field little-endian: version and a zero word as the 16-byte
// header, then the node bytes, then key count and root address as the 16-byte footer. Three node
// bytes give 35 bytes in all, with the nodes at addresses 16 to 18.
std::vector<uint8_t> raw_fst(uint64_t version, std::vector<uint8_t> nodes, uint64_t key_count, uint64_t root) {
  // Sized once and filled in place: g++ 12 misreads the growth of a vector
  // that is appended to and then inserted into.
  std::vector<uint8_t> out(16 + nodes.size() + 16);
  store_u64_le(out.data(), version);
  store_u64_le(out.data() + 8, 0);
  std::copy(nodes.begin(), nodes.end(), out.begin() + 16);
  store_u64_le(out.data() + 16 + nodes.size(), key_count);
  store_u64_le(out.data() + 24 + nodes.size(), root);
  return out;
}

// Unlike testing::open_fst, this does not assert that opening succeeds, so callers can inspect the
// error.
FstResult<Fst> open(std::vector<uint8_t> bytes) { return Fst::open(SharedBytes::from_vec(std::move(bytes))); }

TEST(Fst, OpenChecksHeaderAndFooter) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<FstError> error;
  };
  // A valid 32-byte image with its last byte dropped, one byte short of the smallest accepted
  // size.
  std::vector<uint8_t> short_one = raw_fst(2, {}, 1, 0);
  short_one.pop_back();
  const Case cases[] = {
      {"only the empty key", raw_fst(2, {}, 1, 0), std::nullopt},
      {"31 bytes", short_one, FstError::bad_format()},
      {"nothing", {}, FstError::bad_format()},
      {"root 0 with node bytes", raw_fst(2, {0, 0, 0, 0, 0, 0, 0, 0}, 1, 0), FstError::bad_format()},
      {"version 0", raw_fst(0, {}, 1, 0), FstError::version_mismatch(2, 0)},
      {"version 3", raw_fst(3, {0x00, 0x00, 0x00}, 0, 18), FstError::version_mismatch(2, 3)},
      {"version 1", raw_fst(1, {0x00, 0x00, 0x00}, 0, 18), std::nullopt},
      {"root beyond the data", raw_fst(2, {0x00, 0x00, 0x00}, 0, 1000), FstError::bad_format()},
      {"root not the last node", raw_fst(2, {0x00, 0x00, 0x00, 0x00}, 0, 18), FstError::bad_format()},
      {"root in the header", raw_fst(2, {}, 0, 15), FstError::bad_format()},
      {"root reaching into the header", raw_fst(2, {0x00}, 0, 16), FstError::bad_format()},
  };
  // Each case either names the exact error expected or must open, printing the error text when it
  // does not.
  for (const Case& c : cases) {
    auto fst = open(c.bytes);
    if (c.error) {
      ASSERT_FALSE(fst) << c.name;
      EXPECT_EQ(fst.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(fst) << c.name << ": " << fst.error().to_string();
    }
  }
}

TEST(Fst, OnlyTheEmptyKey) {
  // Both a zero and a nonzero value, so a zero output on a final empty key is checked as well.
  for (const uint64_t value : {0u, 7u}) {
    const Fst fst = build_fst({{"", value}});
    EXPECT_EQ(fst.key_count(), 1u);
    EXPECT_EQ(testing::lookup(fst, ""), std::optional<uint64_t>(value));
    EXPECT_EQ(testing::lookup(fst, "a"), std::nullopt);
    EXPECT_EQ(fst.contains_key(""), FstResult<bool>(true));
    FstStreamBuilder all(fst);
    EXPECT_EQ(testing::collect(all), (Items{{"", value}}));
  }
  const Fst empty = build_fst({});
  EXPECT_EQ(empty.key_count(), 0u);
  EXPECT_EQ(testing::lookup(empty, ""), std::nullopt);
  EXPECT_EQ(testing::collect(FstStreamBuilder(empty)), Items{});
}

TEST(Fst, ExposesHeaderFooterAndNodes) {
  const Fst fst = build_fst({{"a", 0}, {"b", 1}});
  EXPECT_EQ(fst.version(), 2u);
  EXPECT_EQ(fst.fst_type(), 0u);
  EXPECT_EQ(fst.key_count(), 2u);
  // Two one-byte keys take 8 node bytes at addresses 16 to 23, the header and footer add 32 for 40
  // bytes, and the root is the last node byte.
  EXPECT_EQ(fst.root_address(), 23u);
  EXPECT_EQ(fst.bytes().len(), 40u);
  const FstNode& root = fst.root();
  EXPECT_FALSE(root.is_final());
  ASSERT_EQ(root.transition_count(), 2u);
  const FstTransition b = root.transition(1);
  EXPECT_EQ(b.input, 'b');
  EXPECT_EQ(b.output, 1u);
  // Target 0 is read as a final node with no transitions, which is where both keys end.
  EXPECT_EQ(b.target, 0u);
  EXPECT_EQ(root.find_input('b'), std::optional<uint32_t>(1));
  EXPECT_EQ(root.find_input('c'), std::nullopt);
  auto leaf = fst.node(b.target);
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(leaf->is_final());
  EXPECT_EQ(leaf->transition_count(), 0u);
}

// A version-1 FST has no transition index, even past 32 transitions.
TEST(Fst, ReadsVersionOneWithoutIndex) {
  std::vector<uint8_t> nodes;
  const int n = 40;
  for (int i = 0; i < n; ++i) nodes.push_back(0x00);            // deltas: all to address 0
  for (int i = n - 1; i >= 0; --i) nodes.push_back('A' + i);    // inputs, largest lowest
  nodes.push_back(0x10);                                        // t = 1, o = 0
  nodes.push_back(n);                                           // 40 transitions, not final
  // The root address is the last byte written, the transition count, since nodes are laid out
  // ending at their address.
  const Fst fst = testing::open_fst(raw_fst(1, nodes, n, 16 + nodes.size() - 1));
  Items expected;
  for (int i = 0; i < n; ++i) {
    const std::string key(1, static_cast<char>('A' + i));
    EXPECT_EQ(testing::lookup(fst, key), std::optional<uint64_t>(0)) << key;
    expected.emplace_back(key, 0);
  }
  // '@' sits one below 'A', outside the 40 inputs, so the lookup must find no transition.
  EXPECT_EQ(testing::lookup(fst, "@"), std::nullopt);
  EXPECT_EQ(testing::collect(FstStreamBuilder(fst)), expected);
}

// Checks present keys exactly, then random probes, then near neighbours of each key; a read error
// on any present key stops the test.
void expect_lookups_match(const Fst& fst, const Model& model, std::mt19937_64& rng, std::string_view alphabet) {
  for (const auto& [key, value] : model) {
    auto got = fst.get(key);
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, std::optional<uint64_t>(value)) << testing::debug_key(key);
  }
  // Absent keys: random ones, and neighbours of present ones.
  const Model probes = testing::random_model(rng, 500, 10, alphabet);
  // Random probes can coincide with model keys, so the expected answer comes from the model rather
  // than being always absent.
  for (const auto& [key, value] : probes) {
    auto got = fst.get(key);
    ASSERT_TRUE(got);
    const auto it = model.find(key);
    EXPECT_EQ(*got, it == model.end() ? std::nullopt : std::optional<uint64_t>(it->second));
  }
  for (const auto& [key, value] : model) {
    // Appending 0x00 gives the smallest extension and 0xFF the largest; dropping the last byte
    // gives a prefix. For the empty key the "prefix" is the key itself, which is present.
    for (const std::string& near : {key + '\0', key + "\xff", key.empty() ? key : key.substr(0, key.size() - 1)}) {
      EXPECT_EQ(*fst.contains_key(near), model.contains(near));
    }
  }
}

TEST(Fst, LookupsMatchAMapModel) {
  struct Case {
    const char* name;
    size_t count;
    size_t max_len;
    std::string alphabet;
  };
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  const Case cases[] = {
      {"small alphabet with 0x00 and 0xFF", 2000, 8, std::string("ab\0\xff", 4)},
      {"every byte: nodes with indexes", 3000, 4, all_bytes},
      {"letters", 5000, 12, "abcdefghijklmnopqrstuvwxyz"},
      {"long keys", 300, 400, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reseeded per case so each case's model and probes are reproducible on their own.
    std::mt19937_64 rng(42);
    const Model model = testing::random_model(rng, c.count, c.max_len, c.alphabet);
    const Fst fst = build_fst(model);
    EXPECT_EQ(fst.key_count(), model.size());
    expect_lookups_match(fst, model, rng, c.alphabet);
  }
}

TEST(Fst, LongSharedPrefixes) {
  const std::string stem(1000, 'q');
  Model model;
  // The multiplier gives outputs far above the small values used elsewhere. The stem and its
  // 500-byte half are prefixes of other keys, so final nodes sit in the middle of long chains.
  for (int i = 0; i < 50; ++i) model[stem + std::to_string(i)] = static_cast<uint64_t>(i) * 1000003;
  model[stem] = 5;
  model[stem.substr(0, 500)] = 6;
  const Fst fst = build_fst(model);
  std::mt19937_64 rng(7);
  expect_lookups_match(fst, model, rng, "q0123456789");
  EXPECT_EQ(testing::collect(FstStreamBuilder(fst)), Items(model.begin(), model.end()));
}

TEST(Fst, FindLowerBound) {
  const Fst fst = build_fst({{"b", 10}, {"bb", 11}, {"d", 12}});
  struct Case {
    std::string key;
    std::optional<uint64_t> expected;
  };
  // Each query expects the value of the smallest key not below it. For example, "ba" lands on "bb"
  // (11), "bc" on "d" (12), and "d\0" lies past "d" with nothing after, so it is absent.
  const Case cases[] = {{"", 10}, {"a", 10}, {"b", 10}, {"ba", 11}, {"bb", 11},
                        {"bc", 12}, {"d", 12}, {std::string("d\0", 2), std::nullopt}, {"z", std::nullopt}};
  for (const Case& c : cases) {
    auto got = fst.find_lower_bound(key_bytes(c.key));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected) << c.key;
  }
}

// A node whose delta points into the header: lookups and streams that reach
// it fail with CorruptNode, the rest still answers.
TEST(Fst, DamagedNodeIsAnError) {
  // root at 18: one transition on a (code 5), delta 12 from start 16 -> 4.
  const Fst fst = testing::open_fst(raw_fst(2, {0x0C, 0x10, 0x80 | 5}, 1, 18));
  auto a = fst.get("a");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), FstError::corrupt_node(4));
  EXPECT_EQ(a.error().to_string(), "Error reading FST: the node at address 4 is damaged.");
  // "b" has no transition from the root, so it answers absent without touching the damaged node.
  EXPECT_EQ(testing::lookup(fst, "b"), std::nullopt);
  auto stream = FstStreamBuilder(fst).into_stream();
  ASSERT_TRUE(stream);
  auto item = stream->next();
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), FstError::corrupt_node(4));
  auto after = stream->next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());  // the stream has ended
  // Seeking to "a" already reaches the damaged node, so even building the stream fails.
  EXPECT_FALSE(FstStreamBuilder(fst).ge("a").into_stream());
  EXPECT_FALSE(fst.find_lower_bound(key_bytes("a")));
}

// Every operation on damaged bytes either fails or answers; nothing reads
// outside the bytes (the sanitizers watch) and streams end.
void exercise(const Fst& fst, const Model& model) {
  for (const auto& [key, value] : model) (void)fst.get(key);
  (void)fst.get("zzz");
  (void)fst.find_lower_bound(key_bytes("b"));
  const testing::PrefixAutomaton prefix("a");
  const testing::EvenLengthAutomaton even;
  FstStreamBuilder builders[] = {FstStreamBuilder(fst), FstStreamBuilder(fst).ge("ab").lt("c"),
                                 FstStreamBuilder(fst).gt("b"), FstStreamBuilder(fst).automaton(prefix),
                                 FstStreamBuilder(fst).automaton(even).le("b")};
  for (const FstStreamBuilder& builder : builders) {
    auto stream = builder.into_stream();
    if (!stream) continue;
    // The step cap bounds the loop; a step ends it on an error or at the end of the stream.
    for (int steps = 0; steps < 100000; ++steps) {
      auto item = stream->next();
      if (!item || !*item) break;
    }
  }
}

// Only bytes that the reader does not use may change without an error.
bool answers_like(const Fst& fst, const Model& model) {
  // True only if every model key gives its value and a full stream yields exactly the model's
  // items in order.
  for (const auto& [key, value] : model) {
    auto got = fst.get(key);
    if (!got || *got != std::optional<uint64_t>(value)) return false;
  }
  auto stream = FstStreamBuilder(fst).into_stream();
  return stream && testing::collect(*stream) == Items(model.begin(), model.end());
}

TEST(Fst, DamagedBytesNeverCrash) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  std::mt19937_64 rng(3);
  const Model models[] = {
      {{"", 3}, {"a", 1}, {"ab", 300}, {"abc", 2}, {"b", 70000}, {"ba", 0}, {"c\xff", 5}},
      testing::random_model(rng, 40, 3, all_bytes),  // root with an index
  };
  for (const Model& model : models) {
    const std::vector<uint8_t> good = build_bytes(model);
    // Truncations at every length: the footer no longer names the last node.
    for (size_t len = 0; len < good.size(); ++len) {
      auto fst = open({good.begin(), good.begin() + static_cast<ptrdiff_t>(len)});
      EXPECT_FALSE(fst) << "truncated to " << len;
      if (fst) exercise(*fst, model);
    }
    // Every byte overwritten with several patterns.
    for (size_t at = 0; at < good.size(); ++at) {
      for (const uint8_t pattern : {0x00, 0x01, 0x0F, 0x40, 0x80, 0xC0, 0xFF}) {
        std::vector<uint8_t> bad = good;
        // When the byte already equals the pattern its complement is written instead, so the byte
        // always changes; 0x00 under pattern 0x00 becomes 0xFF.
        bad[at] = bad[at] == pattern ? static_cast<uint8_t>(~pattern) : pattern;
        auto fst = open(bad);
        // Bytes 8 to 15 of the header and the first 8 bytes of the footer; changing these must
        // leave the file openable and every answer unchanged.
        const bool unused = (at >= 8 && at < 16) || (at >= good.size() - 16 && at < good.size() - 8);
        if (unused) {
          ASSERT_TRUE(fst) << at;
          EXPECT_TRUE(answers_like(*fst, model)) << at;  // type and key count are not read
        }
        if (fst) exercise(*fst, model);
      }
    }
  }
}

}  // namespace
}  // namespace quorlin
