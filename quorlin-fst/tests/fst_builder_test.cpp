#include "quorlin/fst/fst_builder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fst_test_support.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

using testing::Model;

std::vector<uint8_t> fst_image(std::vector<uint8_t> nodes, uint64_t key_count, uint64_t root) {
  // Sized once and filled in place: g++ 12 misreads the growth of a vector
  // that is appended to and then inserted into.
  std::vector<uint8_t> out(16 + nodes.size() + 16);
  store_u64_le(out.data(), 2);
  store_u64_le(out.data() + 8, 0);
  std::copy(nodes.begin(), nodes.end(), out.begin() + 16);
  store_u64_le(out.data() + 16 + nodes.size(), key_count);
  store_u64_le(out.data() + 24 + nodes.size(), root);
  return out;
}

struct ImageCase {
  const char* name;
  Model model;
  std::vector<uint8_t> expected;
};

TEST(FstBuilder, WritesExactBytes) {
  const ImageCase cases[] = {
      {"no keys: a bare root", {}, fst_image({0x00, 0x00, 0x00}, 0, 18)},
      {"empty key with 0: no node at all", {{"", 0}}, fst_image({}, 1, 0)},
      {"empty key with 7: final root with its output", {{"", 7}}, fst_image({0x07, 0x01, 0x00, 0x40}, 1, 19)},
      {"two one-byte keys share the empty final node",
       {{"a", 0}, {"b", 1}},
       fst_image({0x01, 0x00, 0x00, 0x00, 0x62, 0x61, 0x11, 0x02}, 2, 23)},
      {"one-transition node, then a next-node root with common codes",
       {{"ab", 0}},
       fst_image({0x00, 0x10, 0x9A, 0xC5}, 1, 19)},
      {"identical suffix nodes are written once",
       {{"ax", 0}, {"bx", 0}},
       // node after a or b: x (code 42), delta 0; root: deltas 1 1, inputs b a
       fst_image({0x00, 0x10, 0x80 | 42, 0x01, 0x01, 0x62, 0x61, 0x10, 0x02}, 2, 24)},
      {"uncommon input bytes are stored, also in one-transition nodes",
       {{"W\xff", 5}},
       // node after W: 0xFF stored, delta 0; root: output 5 on W, delta 1, W stored
       fst_image({0x00, 0x10, 0xFF, 0x80, 0x05, 0x01, 0x11, 'W', 0x80}, 1, 24)},
  };
  for (const ImageCase& c : cases) {
    EXPECT_EQ(testing::build_bytes(c.model), c.expected) << c.name;
  }
}

// Builders reuse the node table of finished ones: what an earlier build
// left in it must not be shared into a later one.
TEST(FstBuilder, EarlierBuildsDoNotChangeTheBytes) {
  auto words = [](char first, uint64_t count) {
    Model model;
    for (uint64_t i = 0; i < count; ++i) model.emplace(fmt::format("{}{:05}x", first, i), i % 13);
    return model;
  };
  const Model late = words('m', 4000);
  const std::vector<uint8_t> alone = testing::build_bytes(late);
  testing::build_bytes(words('a', 20000));
  testing::build_bytes(words('m', 3000));
  EXPECT_EQ(testing::build_bytes(late), alone);
}

// The transition count goes to the state byte up to 63, else to a count byte
// (256 written as 1); more than 32 transitions add a 256-byte index.
TEST(FstBuilder, TransitionCountAndIndexLayout) {
  struct Case {
    int transitions;
    bool count_byte;
    uint8_t count_value;
    bool index;
  };
  const Case cases[] = {{2, false, 0, false},  {32, false, 0, false},  {33, false, 0, true},
                        {63, false, 0, true},  {64, true, 64, true},   {255, true, 255, true},
                        {256, true, 1, true}};
  for (const Case& c : cases) {
    Model model;
    for (int b = 0; b < c.transitions; ++b) model[std::string(1, static_cast<char>(b))] = 0;
    const std::vector<uint8_t> bytes = testing::build_bytes(model);
    // Every transition leads to address 0: delta 0 in one byte, no outputs.
    const size_t node_len = static_cast<size_t>(c.transitions) * 2 + (c.index ? 256 : 0) + 1 +
                            (c.count_byte ? 1 : 0) + 1;
    ASSERT_EQ(bytes.size(), 32 + node_len) << c.transitions;
    const size_t root = 16 + node_len - 1;
    EXPECT_EQ(load_u64_le(bytes.data() + bytes.size() - 8), root);
    EXPECT_EQ(bytes[root], c.count_byte ? 0 : c.transitions) << c.transitions;
    if (c.count_byte) {
      EXPECT_EQ(bytes[root - 1], c.count_value) << c.transitions;
    }
    const size_t pack = root - 1 - (c.count_byte ? 1 : 0);
    EXPECT_EQ(bytes[pack], 0x10);
    if (c.index) {
      const uint8_t* index = bytes.data() + pack - 256;
      for (int b = 0; b < 256; ++b) EXPECT_EQ(index[b], b < c.transitions ? b : 255) << c.transitions;
    }
    // Inputs lie just below the index (or the pack byte), largest lowest.
    const uint8_t* inputs = bytes.data() + pack - (c.index ? 256 : 0) - c.transitions;
    EXPECT_EQ(inputs[0], c.transitions - 1);
    EXPECT_EQ(inputs[c.transitions - 1], 0);
  }
}

// Values: each key's value is split along its path so that no partial sum
// exceeds it; widths follow the largest packed value of a node.
TEST(FstBuilder, OutputsArePushedDownAndPacked) {
  // "a" -> 300 then "ab" -> 10: the transition on a keeps 10, the node after
  // a gets final output 290 (two bytes) and its b transition 0.
  const std::vector<uint8_t> got = testing::build_bytes({{"a", 300}, {"ab", 10}});
  // node after a: final output 290 (0x0122, o = 2), output of b 0, delta 0,
  // input b, pack 0x12, one transition, final: state 0x41.
  // root: one transition (not next: output 10): output 0x0A, delta 1, pack
  // 0x11, code of a, state 0x85.
  EXPECT_EQ(got, fst_image({0x22, 0x01, 0x00, 0x00, 0x00, 0x62, 0x12, 0x41, 0x0A, 0x01, 0x11, 0x85}, 2, 27));
}

TEST(FstBuilder, RefusesDuplicateAndOutOfOrderKeys) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    FstError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"duplicate", "abc", "abc", FstError::Kind::DuplicateKey, "Error inserting duplicate key: abc."},
      {"smaller", "b", "a", FstError::Kind::OutOfOrder,
       "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\ninserted in lexicographic order."},
      {"prefix after extension", "ab", "a", FstError::Kind::OutOfOrder,
       "Error inserting out-of-order key: a. (Previous key was ab.) Keys must be\ninserted in lexicographic "
       "order."},
      {"not UTF-8", "a\xff\xff", "a\xff", FstError::Kind::OutOfOrder,
       "Error inserting out-of-order key: [97, 255]. (Previous key was [97, 255, 255].) Keys must be\ninserted in "
       "lexicographic order."},
      {"empty twice", "", "", FstError::Kind::DuplicateKey, "Error inserting duplicate key: ."},
  };
  for (const Case& c : cases) {
    VecFstSink sink;
    auto builder = FstBuilder::create(sink);
    ASSERT_TRUE(builder);
    ASSERT_TRUE(builder->insert(c.first, 1));
    auto refused = builder->insert(c.second, 2);
    ASSERT_FALSE(refused) << c.name;
    ASSERT_NE(refused.error().fst_error(), nullptr);
    EXPECT_EQ(refused.error().fst_error()->kind, c.kind) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.text) << c.name;
    // The refused key changed nothing: the builder goes on as before.
    ASSERT_TRUE(builder->insert("zz", 3)) << c.name;
    ASSERT_TRUE(builder->finish());
    EXPECT_EQ(sink.bytes(), testing::build_bytes({{c.first, 1}, {"zz", 3}})) << c.name;
  }
}

class FailingSink final : public FstSink {
 public:
  explicit FailingSink(size_t fail_at_write) : fail_at_(fail_at_write) {}
  IoResult<void> write(std::span<const uint8_t> bytes) override {
    if (writes_++ == fail_at_) return std::unexpected(IoError(IoErrorKind::StorageFull, "disk full"));
    bytes_ += bytes.size();
    return {};
  }
  IoResult<void> flush() override {
    if (fail_flush_) return std::unexpected(IoError(IoErrorKind::Other, "flush failed"));
    return {};
  }
  bool fail_flush_ = false;

 private:
  size_t fail_at_;
  size_t writes_ = 0;
  size_t bytes_ = 0;
};

// Every sink failure comes back as the Io variant, wherever it happens.
TEST(FstBuilder, SinkFailuresAreIoErrors) {
  for (size_t fail_at = 0;; ++fail_at) {
    FailingSink sink(fail_at);
    auto builder = FstBuilder::create(sink);
    std::expected<void, FstPackageError> result;
    if (!builder) {
      result = std::unexpected(builder.error());
    } else {
      for (const char* key : {"a", "ab", "b", "c", "cd"}) {
        result = builder->insert(key, 1);
        if (!result) break;
      }
      if (result) result = builder->finish();
    }
    if (result) {
      EXPECT_EQ(fail_at, 5u);  // header, three nodes, footer
      break;
    }
    ASSERT_NE(result.error().io_error(), nullptr);
    EXPECT_EQ(result.error().to_string(), "disk full");
    EXPECT_EQ(result.error().debug(), "Io(Custom { kind: StorageFull, error: \"disk full\" })");
    const IoError converted = convert_fst_error(result.error());
    EXPECT_EQ(converted.kind(), IoErrorKind::Other);
    EXPECT_EQ(converted.message(), "disk full");
  }
  FailingSink sink(1000);
  sink.fail_flush_ = true;
  auto builder = FstBuilder::create(sink);
  ASSERT_TRUE(builder);
  auto finished = builder->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().to_string(), "flush failed");
}

TEST(FstBuilder, BrokenPreconditionsPanic) {
  VecFstSink sink;
  auto builder = FstBuilder::create(sink);
  ASSERT_TRUE(builder);
  ASSERT_TRUE(builder->finish());
  EXPECT_THROW((void)builder->insert("a", 1), Panic);
  EXPECT_THROW((void)builder->finish(), Panic);
}

TEST(FstBuilder, CountsKeysAndBytes) {
  VecFstSink sink;
  auto builder = FstBuilder::create(sink);
  ASSERT_TRUE(builder);
  EXPECT_EQ(builder->bytes_written(), 16u);
  for (const char* key : {"", "a", "b"}) ASSERT_TRUE(builder->insert(key, 4));
  EXPECT_EQ(builder->key_count(), 3u);
  ASSERT_TRUE(builder->finish());
  EXPECT_EQ(builder->bytes_written(), sink.bytes().size());
}

}  // namespace
}  // namespace quorlin
