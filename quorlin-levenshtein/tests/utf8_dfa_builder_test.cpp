#include "utf8_dfa_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace quorlin::detail {
namespace {

std::uint32_t walk(const LevenshteinDfa& dfa, std::uint32_t state, const std::string& bytes) {
  for (char c : bytes) state = dfa.transition(state, static_cast<std::uint8_t>(c));
  return state;
}

// Parametric indexes: 0 sink, 1 start, 2 after a known character.
LevenshteinDfa two_character_dfa() {
  Utf8DfaBuilder b(3);
  b.set_state(0, Distance::at_least(1), 0);
  b.set_state(1, Distance::at_least(1), 0);
  b.add_transition(U'\u00E9', 2);   // C3 A9
  b.add_transition(U'\u00E8', 2);   // C3 A8: shares the lead byte
  b.add_transition(U'\U0001F600', 2);
  b.set_state(2, Distance::exact(0), 0);
  return std::move(b).into_dfa(1);
}

TEST(Utf8DfaBuilder, CharactersSharingLeadingBytesShareIntermediates) {
  const LevenshteinDfa dfa = two_character_dfa();
  const std::uint32_t start = dfa.initial_state();
  EXPECT_EQ(dfa.transition(start, 0xC3), dfa.transition(start, 0xC3));
  EXPECT_EQ(walk(dfa, start, "\xC3\xA9"), walk(dfa, start, "\xC3\xA8"));
  EXPECT_TRUE(dfa.distance(walk(dfa, start, "\xC3\xA9")).is_exact());
  EXPECT_TRUE(dfa.distance(walk(dfa, start, "\xF0\x9F\x98\x80")).is_exact());
  // Same leading bytes, other last byte: an unknown character, so the sink.
  EXPECT_EQ(walk(dfa, start, "\xC3\xA7"), LevenshteinDfa::kSinkState);
  EXPECT_EQ(walk(dfa, start, "\xF0\x9F\x98\x81"), LevenshteinDfa::kSinkState);
  // Unknown characters of every length reach the default successor.
  for (const std::string c : {"z", "\xD0\x96", "\xE2\x82\xAC", "\xF0\x90\x80\x80"}) {
    EXPECT_EQ(walk(dfa, start, c), LevenshteinDfa::kSinkState) << c;
  }
  // Inside a character nothing matches.
  EXPECT_EQ(dfa.distance(walk(dfa, start, "\xF0\x9F\x98")), Distance::at_least(255));
}

TEST(Utf8DfaBuilder, StateBeyondMaxIsBrokenInvariant) {
  Utf8DfaBuilder b(2);
  try {
    b.set_state(2, Distance::at_least(1), 0);
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "State id is larger than max_num_states");
  }
}

}  // namespace
}  // namespace quorlin::detail
