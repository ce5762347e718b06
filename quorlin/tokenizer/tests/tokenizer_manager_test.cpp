// The registry of named analyzers and the four built-in pipelines.
#include "quorlin/tokenizer/tokenizer_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/tokenizer/lower_caser.h"
#include "quorlin/tokenizer/whitespace_tokenizer.h"
#include "token_test_support.h"

namespace quorlin {
namespace {

// Each Tok is text, byte start, byte end and position; offsets count UTF-8 bytes, so "café" ends
// at 5 because é takes two bytes. Likewise "ÀB" lowers to "àb" over bytes 0 to 3. "default" splits
// at underscores and apostrophes; "en_stem" keeps the original span of a stemmed word, so "poni"
// still covers bytes 4 to 10.
TEST(TokenizerManager, BuiltInAnalyzers) {
  struct Case {
    const char* analyzer;
    std::string text;
    std::vector<Tok> tokens;
  };
  const std::vector<Case> cases = {
      {"default", "Hello, World! 42", {{"hello", 0, 5, 0}, {"world", 7, 12, 1}, {"42", 14, 16, 2}}},
      {"default", "caf\u00E9", {{"caf\u00E9", 0, 5, 0}}},
      {"default", "\u00C0B AB", {{"\u00E0b", 0, 3, 0}, {"ab", 4, 6, 1}}},
      {"default", "foo_bar don't", {{"foo", 0, 3, 0}, {"bar", 4, 7, 1}, {"don", 8, 11, 2}, {"t", 12, 13, 3}}},
      {"default", "running dogs", {{"running", 0, 7, 0}, {"dogs", 8, 12, 1}}},
      {"en_stem", "running dogs", {{"run", 0, 7, 0}, {"dog", 8, 12, 1}}},
      {"en_stem", "The PONIES", {{"the", 0, 3, 0}, {"poni", 4, 10, 1}}},
      {"whitespace", "a\tb\vc", {{"a", 0, 1, 0}, {"b\vc", 2, 5, 1}}},
      {"whitespace", "   ", {}},
      {"raw", "", {{"", 0, 0, 0}}},
      {"raw", "Hello World", {{"Hello World", 0, 11, 0}}},
      {"raw", std::string(50, 'Z'), {{std::string(50, 'Z'), 0, 50, 0}}},
  };
  // One manager serves every case; get hands back its own TextAnalyzer, or none for an unknown
  // name.
  const TokenizerManager manager;
  for (const Case& c : cases) {
    std::optional<TextAnalyzer> analyzer = manager.get(c.analyzer);
    // ASSERT rather than EXPECT, so that an empty optional is never dereferenced below.
    ASSERT_TRUE(analyzer.has_value()) << c.analyzer;
    EXPECT_EQ(analyze(*analyzer, c.text), c.tokens) << c.analyzer << " on " << c.text;
  }
}

TEST(TokenizerManager, NamesMatchExactly) {
  const TokenizerManager manager;
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) EXPECT_TRUE(manager.get(name)) << name;
  // Lookup is exact: no case folding, no trimming, and "-" does not match "_".
  for (const char* name : {"Default", "default ", "", "en-stem", "simple"}) EXPECT_FALSE(manager.get(name)) << name;
  // empty() gives a registry without the four built-ins.
  EXPECT_FALSE(TokenizerManager::empty().get("default"));
}

TEST(TokenizerManager, RegisterReplacesForLaterGetsOnly) {
  TokenizerManager manager;
  TokenizerManager shared = manager;  // the same registry
  std::optional<TextAnalyzer> before = manager.get("default");
  ASSERT_TRUE(before);

  // Whitespace splitting plus lower-casing keeps "Foo_Bar" as one token, which tells this analyzer
  // apart from the built-in "default".
  shared.register_analyzer("default", TextAnalyzer::builder(WhitespaceTokenizer()).filter(LowerCaser()).build());
  shared.register_analyzer("custom", whitespace_analyzer());

  std::optional<TextAnalyzer> after = manager.get("default");
  ASSERT_TRUE(after);
  EXPECT_EQ(texts(analyze(*after, "Foo_Bar baz")), (std::vector<std::string>{"foo_bar", "baz"}));
  EXPECT_EQ(texts(analyze(*before, "Foo_Bar baz")), (std::vector<std::string>{"foo", "bar", "baz"}));
  EXPECT_TRUE(manager.get("custom"));
  // Only copies share a registry; a default-constructed manager starts with the built-ins alone.
  EXPECT_FALSE(TokenizerManager().get("custom")) << "a new registry is separate";
}

// A thread that stopped inside the registry leaves it unusable for every
// handle: both operations stop their caller with the same text.
TEST(TokenizerManager, PoisonedRegistryStopsItsCallers) {
  TokenizerManager manager;
  const TokenizerManager shared = manager;
  manager.poison_for_test();
  // Returns the Panic's text, or "no panic" when the call returns, so a missing panic shows as a
  // mismatch rather than a crash.
  const auto message_of = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const Panic& panic) {
      return panic.what();
    }
    return "no panic";
  };
  EXPECT_EQ(message_of([&] { (void)shared.get("default"); }), "Acquiring the lock should never fail");
  EXPECT_EQ(message_of([&] { manager.register_analyzer("raw", raw_analyzer()); }),
            "Acquiring the lock should never fail");
  EXPECT_TRUE(TokenizerManager().get("default")) << "other registries are unaffected";
}

// Each thread analyzes with its own copy while another registers.
TEST(TokenizerManager, ConcurrentGetAndRegister) {
  TokenizerManager manager;
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own t and writes only ok[t], so the counters need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::optional<TextAnalyzer> analyzer = manager.get("en_stem");
        // Every thread streams from its own copy of the analyzer while the main thread registers.
        auto stream = analyzer->token_stream("Running dogs");
        int count = 0;
        while (stream->advance()) ++count;
        // Counts the rounds that gave exactly the two tokens of "Running dogs".
        ok[t] += count == 2;
      }
    });
  }
  for (int i = 0; i < 50; ++i) manager.register_analyzer("extra", raw_analyzer());
  // Joining before the check makes every thread's writes to ok visible here.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ok, std::vector<int>(4, 200));
}

}  // namespace
}  // namespace quorlin
