// Token recording: the cost of PostingsWriter::index_text and subscribe per
// token, for each recorder kind, over a Zipf-like vocabulary so that most
// tokens hit known terms as in real text.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "quorlin/postings/indexing_context.h"
#include "quorlin/postings/postings_writer.h"
#include "quorlin/schema/term.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {
namespace {

// A stream over tokens made in advance, so that only recording is timed.
class BorrowedTokens final : public TokenStream {
 public:
  explicit BorrowedTokens(const std::vector<Token>& tokens) : tokens_(&tokens) {}
  bool advance() override { return ++next_ <= tokens_->size(); }
  const Token& token() const override { return (*tokens_)[next_ - 1]; }
  Token& token_mut() override { return scratch_; }

 private:
  const std::vector<Token>* tokens_;
  size_t next_ = 0;
  Token scratch_;
};

// Documents of 200 tokens drawn from 50,000 words with frequency ~ 1/rank.
std::vector<std::vector<Token>> make_documents(size_t num_docs) {
  std::mt19937 rng(7);
  constexpr size_t kVocabulary = 50000;
  std::vector<double> weights(kVocabulary);
  for (size_t i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
  std::discrete_distribution<size_t> word(weights.begin(), weights.end());
  std::vector<std::vector<Token>> docs(num_docs);
  for (std::vector<Token>& doc : docs) {
    for (uint64_t position = 0; position < 200; ++position) {
      Token token;
      token.text = std::to_string(word(rng));
      token.text.insert(token.text.begin(), 'w');
      token.position = position;
      doc.push_back(std::move(token));
    }
  }
  return docs;
}

template <class Recorder>
void BM_IndexText(benchmark::State& state) {
  static const std::vector<std::vector<Token>> docs = make_documents(2000);
  size_t tokens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    IndexingContext ctx(1 << 16);
    SpecializedPostingsWriter<Recorder> writer;
    Term term = Term::with_type_and_field(ValueType::Str, Field(0));
    state.ResumeTiming();
    DocId doc = 0;
    for (const std::vector<Token>& value : docs) {
      BorrowedTokens stream(value);
      IndexingPosition pos;
      writer.index_text(doc++, stream, term, ctx, pos);
      tokens += pos.num_tokens;
    }
    benchmark::DoNotOptimize(ctx.mem_usage());
  }
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_IndexText<BasicRecorder>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexText<WithFreqsRecorder>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexText<WithFreqsAndPositionsRecorder>)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlin
