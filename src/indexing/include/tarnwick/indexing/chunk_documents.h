// The index documents of one file, as plain field values: chunk documents
// for a file with text, a stamp-only document for a file without.
//
// A text is cut into windows of at most 1 MiB that overlap by at least 4096
// bytes, so that no body exceeds 1 MiB and every passage up to 4096 bytes
// lies whole inside one chunk. Windows end and start between words where
// they can, so that the index holds no piece of a cut word. The writer side
// (adding the values to the index) maps each `IndexField` to its schema
// field.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr size_t kChunkWindow = 1048576;
inline constexpr size_t kChunkOverlap = 4096;

struct ChunkRange {
  size_t begin = 0;
  size_t end = 0;
  friend bool operator==(ChunkRange, ChunkRange) = default;
};

// The byte ranges of the chunks of `text` (valid UTF-8): one range, even for
// the empty text, when it is at most `window` bytes. Otherwise a window ends
// at the last place within `window` bytes, and not more than `overlap` bytes
// before that, where the body's tokenizer splits words (the character before
// the place or the one at it belongs to no word, quorlin::is_word_character);
// the next starts at the last such place that is at least `overlap` and at
// most 2 * `overlap` bytes before that end. Where the text has no such place
// in reach (one long word), a window ends on the last character boundary
// within `window` bytes, and the next starts `overlap` bytes before that
// end, moved forward to a character start. Every chunk starts after the one
// before it; when window > overlap + 3, every passage of at most `overlap`
// bytes lies whole in one chunk.
std::vector<ChunkRange> chunk_ranges(std::string_view text, size_t window = kChunkWindow,
                                     size_t overlap = kChunkOverlap);

// The six fields of the application's schema.
enum class IndexField : uint8_t { FileName, FilePath, Body, Root, HasQuote, FileStamp };

struct FieldText {
  IndexField field;
  std::string text;
  friend bool operator==(const FieldText&, const FieldText&) = default;
};

// The values of one chunk document, in order: file_name (empty when the
// path has none), file_path, body, one root per folder text, has_quote "1"
// when the chunk holds a '"', file_stamp when the fingerprint is not empty,
// then the file_stamp marks (core/file_parts.h): kMarkedDocument, and the
// path's parts mark when the file's text has `chunks` chunks, two or more.
std::vector<FieldText> chunk_document_values(std::string_view path, const std::vector<std::string>& folders,
                                             std::string_view chunk, std::string_view fingerprint, size_t chunks);

// The values of a stamp-only document: file_path, file_stamp,
// kMarkedDocument; none at all when the fingerprint is empty.
std::vector<FieldText> stamp_document_values(std::string_view path, std::string_view fingerprint);

}  // namespace tarnwick
