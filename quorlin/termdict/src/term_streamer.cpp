#include "quorlin/termdict/term_streamer.h"

#include "result_conversion.h"

namespace quorlin {

TermStreamerBuilder::TermStreamerBuilder(TermDictionary dictionary)
    : dictionary_(std::move(dictionary)), fst_stream_builder_(dictionary_.fst()) {}

TermStreamerBuilder& TermStreamerBuilder::automaton(const Automaton& automaton) {
  fst_stream_builder_.automaton(automaton);
  return *this;
}

Result<TermStreamer> TermStreamerBuilder::into_stream() const {
  auto stream = fst_stream_builder_.into_stream();
  if (!stream) return std::unexpected(detail::fst_read_error(stream.error()));
  return TermStreamer(dictionary_, std::move(*stream));
}

TermStreamer::TermStreamer(TermDictionary dictionary, FstStream stream)
    : dictionary_(std::move(dictionary)), stream_(std::move(stream)) {
  key_.reserve(100);
}

Result<bool> TermStreamer::advance() {
  const std::optional<FstEntry> entry = QUORLIN_TRY(detail::from_fst_result(stream_.next()));
  if (!entry) return false;
  // A damaged FST may yield an ordinal the store lacks; the accessors then
  // keep the previous term, as at the end.
  term_info_ = QUORLIN_TRY(dictionary_.term_info_from_ord(entry->value));
  term_ord_ = entry->value;
  key_.assign(entry->key.begin(), entry->key.end());
  return true;
}

}  // namespace quorlin
