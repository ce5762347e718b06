// TokenizerManager: the registry of named analyzers of an index.
//
// Every index holds two (one for indexed text, one for text fast fields),
// each created with the built-in analyzers:
//   "raw"        RawTokenizer
//   "default"    SimpleTokenizer, RemoveLongFilter(40), LowerCaser
//   "en_stem"    as "default", then Stemmer(English)
//   "whitespace" WhitespaceTokenizer
// Names match exactly ("Default" is not "default").
//
// A handle: copies share one registry. Thread-safe: `get` runs under a
// read lock (many at once), `register_analyzer` under the write lock; only
// the look-up and the copy happen under the lock, never analysis.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorlin/common/mutex.h"
#include "quorlin/tokenizer/text_analyzer.h"

namespace quorlin {

// The built-in pipelines, one new analyzer per call.
TextAnalyzer raw_analyzer();
TextAnalyzer default_analyzer();
TextAnalyzer en_stem_analyzer();
TextAnalyzer whitespace_analyzer();

class TokenizerManager {
 public:
  // A new registry holding the four built-in analyzers.
  TokenizerManager();
  // A new registry holding nothing.
  static TokenizerManager empty();

  // Registers `analyzer` under `name`, replacing (and dropping) any analyzer
  // registered under it before. Copies handed out earlier are unaffected.
  // A poisoned registry lock panics with "Acquiring the lock should never fail".
  void register_analyzer(std::string_view name, TextAnalyzer analyzer);

  // An independent copy of the analyzer registered under `name`, or none.
  // A poisoned registry lock panics as above.
  std::optional<TextAnalyzer> get(std::string_view name) const;

  // Leaves the registry's lock poisoned, as a thread that stopped while
  // holding it would. Shared with every copy of this handle.
  void poison_for_test();

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  using Map = std::unordered_map<std::string, TextAnalyzer, NameHash, std::equal_to<>>;
  struct EmptyTag {};
  explicit TokenizerManager(EmptyTag);

  std::shared_ptr<RwLock<Map>> registry_;
};

}  // namespace quorlin
