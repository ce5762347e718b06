// Helpers shared by the FST tests: building from a model map, collecting
// streams, small automata and key generators.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/common/shared_bytes.h"
#include "quorlin/fst/automaton.h"
#include "quorlin/fst/fst.h"
#include "quorlin/fst/fst_builder.h"
#include "quorlin/fst/fst_stream.h"

namespace quorlin::testing {

// std::string orders its bytes as unsigned values, as the FST does.
using Model = std::map<std::string, uint64_t>;
using Items = std::vector<std::pair<std::string, uint64_t>>;

inline std::string text(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Byte values of a key, for failure messages.
inline std::string debug_key(std::string_view key) {
  std::string out = "[";
  for (const char c : key) out += std::to_string(static_cast<uint8_t>(c)) + " ";
  return out + "]";
}

inline std::vector<uint8_t> build_bytes(const Model& model) {
  VecFstSink sink;
  auto builder = FstBuilder::create(sink);
  EXPECT_TRUE(builder.has_value());
  for (const auto& [key, value] : model) {
    auto inserted = builder->insert(key, value);
    EXPECT_TRUE(inserted.has_value()) << inserted.error().to_string();
  }
  EXPECT_EQ(builder->key_count(), model.size());
  EXPECT_TRUE(builder->finish().has_value());
  return sink.take_bytes();
}

inline Fst open_fst(std::vector<uint8_t> bytes) {
  auto fst = Fst::open(SharedBytes::from_vec(std::move(bytes)));
  EXPECT_TRUE(fst.has_value()) << fst.error().to_string();
  return std::move(fst).value();
}

inline Fst build_fst(const Model& model) { return open_fst(build_bytes(model)); }

// The value of `key`; a read error fails the test.
inline std::optional<uint64_t> lookup(const Fst& fst, std::string_view key) {
  auto got = fst.get(key);
  EXPECT_TRUE(got.has_value()) << got.error().to_string();
  return got ? *got : std::nullopt;
}

inline Items collect(FstStream& stream, size_t limit = 1'000'000) {
  Items items;
  while (items.size() < limit) {
    auto item = stream.next();
    EXPECT_TRUE(item.has_value()) << item.error().to_string();
    if (!item.has_value() || !item->has_value()) break;
    items.emplace_back(text((*item)->key), (*item)->value);
  }
  return items;
}

inline Items collect(const FstStreamBuilder& builder) {
  auto stream = builder.into_stream();
  EXPECT_TRUE(stream.has_value());
  if (!stream) return {};
  return collect(*stream);
}

// Keys that start with a given prefix.
class PrefixAutomaton final : public Automaton {
 public:
  explicit PrefixAutomaton(std::string prefix) : prefix_(std::move(prefix)) {}
  AutomatonState start() const override { return 0; }
  AutomatonState accept(AutomatonState state, uint8_t byte) const override {
    if (state == kDead || state == prefix_.size()) return state;
    return static_cast<uint8_t>(prefix_[state]) == byte ? state + 1 : kDead;
  }
  bool is_match(AutomatonState state) const override { return state == prefix_.size(); }
  bool can_match(AutomatonState state) const override { return state != kDead; }

 private:
  static constexpr AutomatonState kDead = ~AutomatonState{0};
  std::string prefix_;
};

// Keys of even length: matching is not closed under extension.
class EvenLengthAutomaton final : public Automaton {
 public:
  AutomatonState start() const override { return 0; }
  AutomatonState accept(AutomatonState state, uint8_t) const override { return state ^ 1; }
  bool is_match(AutomatonState state) const override { return state == 0; }
  bool can_match(AutomatonState) const override { return true; }
};

// Random keys over a small alphabet that includes 0x00 and 0xFF, so that
// prefixes are shared and nodes have few and many transitions.
inline Model random_model(std::mt19937_64& rng, size_t count, size_t max_len, std::string_view alphabet) {
  Model model;
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> value_kind(0, 3);
  for (size_t i = 0; i < count; ++i) {
    std::string key;
    const size_t n = len(rng);
    for (size_t k = 0; k < n; ++k) key.push_back(alphabet[pick(rng)]);
    uint64_t value;
    switch (value_kind(rng)) {
      case 0: value = 0; break;
      case 1: value = rng() % 300; break;
      case 2: value = rng() % 70000; break;
      default: value = rng(); break;
    }
    model[key] = value;
  }
  return model;
}

}  // namespace quorlin::testing
