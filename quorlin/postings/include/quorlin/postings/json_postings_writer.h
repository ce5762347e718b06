// JsonPostingsWriter: the postings writer of a JSON field.
//
// Text leaves are tokenized into the text writer, whose recorder follows the
// field's record option; every other leaf (numbers, booleans, dates) is
// recorded as doc ids only. In the term table a JSON term is
//   field id (u32 BE) | "j" | unordered path id (u32 BE) | leaf code | value
// and serialize writes the dictionary form
//   path text | 0x00 | leaf code | value
// (the path with its segments joined by 0x01).
//
// One segment writer's thread; no locking.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/postings/postings_writer.h"
#include "quorlin/schema/value_type.h"

namespace quorlin {

template <class Recorder>
class JsonPostingsWriter final : public PostingsWriter {
 public:
  // Leaves other than text: doc ids only.
  void subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term, IndexingContext& ctx) override {
    non_str_writer_.subscribe(doc, position, term, ctx);
  }

  // Text leaves; `term_buffer` holds the header, the path id and "s".
  void index_text(DocId doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                  IndexingPosition& pos) override {
    str_writer_.index_text(doc, stream, term_buffer, ctx, pos);
  }

  [[nodiscard]] IoResult<void> serialize(std::span<const TermEntry> terms,
                                         std::span<const std::string_view> ordered_paths,
                                         OldToNewDocIds old_to_new, const IndexingContext& ctx,
                                         FieldSerializer& serializer) const override {
    return serialize_to(terms, ordered_paths, old_to_new, ctx, serializer);
  }

  // serialize into any TermSink.
  template <TermSink Sink>
  [[nodiscard]] IoResult<void> serialize_to(std::span<const TermEntry> terms,
                                            std::span<const std::string_view> ordered_paths,
                                            OldToNewDocIds old_to_new, const IndexingContext& ctx, Sink& sink) const {
    RecorderReplayBuffers buffers;
    // The dictionary key: the path, its end byte, then the leaf. The path
    // part is rebuilt only when the path changes.
    std::vector<uint8_t> key;
    size_t path_end = 0;
    std::optional<uint32_t> last_path_id;
    for (const TermEntry& entry : terms) {
      if (entry.path_id != last_path_id) {
        QUORLIN_ASSERT(entry.path_id < ordered_paths.size());
        key.clear();
        for (const char c : ordered_paths[entry.path_id]) {
          // A 0 byte would end the path early; the segment writer refuses
          // such keys, this keeps the bytes well-formed regardless.
          key.push_back(c == '\0' ? uint8_t{'0'} : static_cast<uint8_t>(c));
        }
        key.push_back(kJsonPathEnd);
        path_end = key.size();
        last_path_id = entry.path_id;
      }
      key.resize(path_end);
      key.insert(key.end(), entry.value_bytes.begin(), entry.value_bytes.end());
      const std::optional<ValueType> leaf_type =
          entry.value_bytes.empty() ? std::nullopt : value_type_from_code(entry.value_bytes[0]);
      QUORLIN_ASSERT_MSG(leaf_type.has_value(), "The term has an invalid type code");
      IoResult<void> done = *leaf_type == ValueType::Str
                                ? detail::replay_term<Recorder>(key, entry.recorder_addr, old_to_new, ctx, buffers, sink)
                                : detail::replay_term<BasicRecorder>(key, entry.recorder_addr, old_to_new, ctx,
                                                                     buffers, sink);
      if (!done) return done;
    }
    return {};
  }

  uint64_t total_num_tokens() const override {
    return str_writer_.total_num_tokens() + non_str_writer_.total_num_tokens();
  }

 private:
  SpecializedPostingsWriter<Recorder> str_writer_;
  SpecializedPostingsWriter<BasicRecorder> non_str_writer_;
};

}  // namespace quorlin
