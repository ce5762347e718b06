#include "tarnwick/indexing/chunk_documents.h"

#include <algorithm>

#include "quorlin/common/utf8.h"
#include "quorlin/tokenizer/simple_tokenizer.h"

#include "tarnwick/core/file_parts.h"
#include "tarnwick/core/path_text.h"
#include "tarnwick/indexing/file_stamp.h"
#include "tarnwick/indexing/supported_files.h"

namespace tarnwick {
namespace {

constexpr size_t kNoSplit = std::string_view::npos;

// `at` - `bytes`, or 0 when that is less.
size_t back(size_t at, size_t bytes) { return at > bytes ? at - bytes : 0; }

bool is_char_boundary(std::string_view text, size_t at) {
  return at == 0 || at >= text.size() || (static_cast<uint8_t>(text[at]) & 0xC0) != 0x80;
}

// Whether the character that starts at `at` belongs to a word.
bool word_at(std::string_view text, size_t at) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  return quorlin::is_word_character(quorlin::decode_utf8_char(data + at, data + text.size()).code);
}

// The start of the character that holds byte `at`.
size_t char_start(std::string_view text, size_t at) {
  while (at > 0 && !is_char_boundary(text, at)) --at;
  return at;
}

// The last offset in [from, to] where the body's tokenizer splits words (the
// character before it or the one at it belongs to no word), or kNoSplit.
// Walks back from `to`: ordinary text has such a place within a few bytes.
// Precondition: 0 < from, to < text.size(); none when from > to.
size_t last_word_split(std::string_view text, size_t from, size_t to) {
  size_t at = char_start(text, to);
  bool word = word_at(text, at);
  while (at >= from) {
    const size_t before = char_start(text, at - 1);
    const bool word_before = word_at(text, before);
    if (!(word_before && word)) return at;
    at = before;
    word = word_before;
  }
  return kNoSplit;
}

}  // namespace

std::vector<ChunkRange> chunk_ranges(std::string_view text, size_t window, size_t overlap) {
  const size_t length = text.size();
  if (length <= window) return {{0, length}};
  std::vector<ChunkRange> out;
  size_t pos = 0;
  for (;;) {
    size_t end;
    if (pos + window >= length) {
      end = length;
    } else {
      const size_t mark = pos + window;
      // Not before pos + overlap + 1, so that the next chunk can start after pos.
      end = last_word_split(text, std::max(back(mark, overlap), pos + overlap + 1), mark);
      if (end == kNoSplit) {
        end = mark;
        while (end > pos && !is_char_boundary(text, end)) --end;
        if (end == pos) {
          end = mark + 1;
          while (!is_char_boundary(text, end)) ++end;
        }
      }
    }
    out.push_back({pos, end});
    if (end == length) return out;
    // At least `overlap` bytes before end, so that every passage that
    // crosses end lies whole in the next chunk.
    const size_t latest = back(end, overlap);
    size_t next = latest > pos ? last_word_split(text, std::max(back(latest, overlap), pos + 1), latest) : kNoSplit;
    if (next == kNoSplit) {
      next = latest;
      while (next < end && !is_char_boundary(text, next)) ++next;
    }
    pos = next > pos ? next : end;
  }
}

std::vector<FieldText> chunk_document_values(std::string_view path, const std::vector<std::string>& folders,
                                             std::string_view chunk, std::string_view fingerprint, size_t chunks) {
  std::vector<FieldText> values;
  values.reserve(7 + folders.size());
  values.push_back({IndexField::FileName, lossy_utf8(path_file_name(path).value_or(""))});
  const std::string path_text = lossy_utf8(path);
  values.push_back({IndexField::FilePath, path_text});
  values.push_back({IndexField::Body, std::string(chunk)});
  for (const std::string& folder : folders) values.push_back({IndexField::Root, folder});
  if (chunk.find('"') != std::string_view::npos) values.push_back({IndexField::HasQuote, "1"});
  if (!fingerprint.empty()) values.push_back({IndexField::FileStamp, file_stamp_value(path, fingerprint)});
  values.push_back({IndexField::FileStamp, std::string(kMarkedDocument)});
  if (chunks >= 2) values.push_back({IndexField::FileStamp, parts_mark(path_text)});
  return values;
}

std::vector<FieldText> stamp_document_values(std::string_view path, std::string_view fingerprint) {
  if (fingerprint.empty()) return {};
  return {{IndexField::FilePath, lossy_utf8(path)},
          {IndexField::FileStamp, file_stamp_value(path, fingerprint)},
          {IndexField::FileStamp, std::string(kMarkedDocument)}};
}

}  // namespace tarnwick
