/*
 * Builds the four standard analyzers and keeps a name-to-analyzer registry behind a shared
 * reader-writer lock. The default constructor starts from an empty registry and registers "raw",
 * "default", "en_stem" and "whitespace"; empty() gives the registry with none of them. Lookups
 * return clones, so a caller never holds anything that points into the map. register_analyzer and
 * get panic with one fixed message when the lock is poisoned, a state that poison_for_test
 * produces on purpose.
 */
#include "quorlin/tokenizer/tokenizer_manager.h"

#include <string>
#include <utility>

#include "quorlin/common/panic.h"
#include "quorlin/tokenizer/lower_caser.h"
#include "quorlin/tokenizer/raw_tokenizer.h"
#include "quorlin/tokenizer/remove_long_filter.h"
#include "quorlin/tokenizer/simple_tokenizer.h"
#include "quorlin/tokenizer/stemmer.h"
#include "quorlin/tokenizer/whitespace_tokenizer.h"

namespace quorlin {
namespace {

constexpr std::string_view kPoisonedText = "Acquiring the lock should never fail";

}  // namespace

TextAnalyzer raw_analyzer() { return TextAnalyzer(RawTokenizer()); }

// Filters run in the order given, so the length limit measures the token before lower-casing can
// change its byte length.
TextAnalyzer default_analyzer() {
  return TextAnalyzer::builder(SimpleTokenizer())
      .filter(RemoveLongFilter::limit(kDefaultTokenLengthLimit))
      .filter(LowerCaser())
      .build();
}

// The same pipeline as default_analyzer with the stemmer last, so the stemmer only ever sees
// lower-cased words.
TextAnalyzer en_stem_analyzer() {
  return TextAnalyzer::builder(SimpleTokenizer())
      .filter(RemoveLongFilter::limit(kDefaultTokenLengthLimit))
      .filter(LowerCaser())
      .filter(Stemmer(Language::English))
      .build();
}

TextAnalyzer whitespace_analyzer() { return TextAnalyzer(WhitespaceTokenizer()); }

TokenizerManager::TokenizerManager(EmptyTag) : registry_(std::make_shared<RwLock<Map>>()) {}

TokenizerManager TokenizerManager::empty() { return TokenizerManager(EmptyTag{}); }

// Delegates first so that registry_ exists before the four registrations; a later registration
// under one of these names replaces the built-in analyzer.
TokenizerManager::TokenizerManager() : TokenizerManager(EmptyTag{}) {
  register_analyzer("raw", raw_analyzer());
  register_analyzer("default", default_analyzer());
  register_analyzer("en_stem", en_stem_analyzer());
  register_analyzer("whitespace", whitespace_analyzer());
}

void TokenizerManager::register_analyzer(std::string_view name, TextAnalyzer analyzer) {
  std::optional<TextAnalyzer> replaced;
  {
    auto map = registry_->write_or_panic(kPoisonedText);
    // The lookup takes the string_view directly; a std::string key is only built when a new entry
    // is inserted.
    auto it = map->find(name);
    if (it == map->end()) {
      map->emplace(std::string(name), std::move(analyzer));
    } else {
      // std::exchange puts the new analyzer in place and moves the old one into `replaced`, so the
      // old analyzer is destroyed only after the write guard has been released, not while other
      // threads wait on the lock.
      replaced.emplace(std::exchange(it->second, std::move(analyzer)));
    }
  }
  // `replaced` is dropped here, outside the lock.
}

// Hands back a clone, so the caller's analyzer stays usable after the read guard is released and
// does not share state with the stored one; an unknown name gives nullopt.
std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  auto map = registry_->read_or_panic(kPoisonedText);
  auto it = map->find(name);
  if (it == map->end()) return std::nullopt;
  return it->second.clone();
}

// Takes the write guard without the poison check, then panics while holding it; catching the Panic
// leaves the lock poisoned, so later register_analyzer and get calls panic with kPoisonedText.
void TokenizerManager::poison_for_test() {
  try {
    auto map = registry_->write_ignoring_poison();
    panic("stopped inside the analyzer registry");
  } catch (const Panic&) {
    // The guard was released by the unwinding, which poisoned the lock.
  }
}

}  // namespace quorlin
