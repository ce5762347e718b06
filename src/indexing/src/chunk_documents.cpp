#include "tarnwick/indexing/chunk_documents.h"

#include "tarnwick/core/path_text.h"
#include "tarnwick/indexing/file_stamp.h"
#include "tarnwick/indexing/supported_files.h"

namespace tarnwick {
namespace {

bool is_char_boundary(std::string_view text, size_t at) {
  return at == 0 || at >= text.size() || (static_cast<uint8_t>(text[at]) & 0xC0) != 0x80;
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
      end = pos + window;
      while (end > pos && !is_char_boundary(text, end)) --end;
      if (end == pos) {
        end = pos + window + 1;
        while (!is_char_boundary(text, end)) ++end;
      }
    }
    out.push_back({pos, end});
    if (end == length) return out;
    size_t next = end > overlap ? end - overlap : 0;
    while (next < end && !is_char_boundary(text, next)) ++next;
    pos = next > pos ? next : end;
  }
}

std::vector<FieldText> chunk_document_values(std::string_view path, const std::vector<std::string>& folders,
                                             std::string_view chunk, std::string_view fingerprint) {
  std::vector<FieldText> values;
  values.reserve(5 + folders.size());
  values.push_back({IndexField::FileName, lossy_utf8(path_file_name(path).value_or(""))});
  values.push_back({IndexField::FilePath, lossy_utf8(path)});
  values.push_back({IndexField::Body, std::string(chunk)});
  for (const std::string& folder : folders) values.push_back({IndexField::Root, folder});
  if (chunk.find('"') != std::string_view::npos) values.push_back({IndexField::HasQuote, "1"});
  if (!fingerprint.empty()) values.push_back({IndexField::FileStamp, file_stamp_value(path, fingerprint)});
  return values;
}

std::vector<FieldText> stamp_document_values(std::string_view path, std::string_view fingerprint) {
  if (fingerprint.empty()) return {};
  return {{IndexField::FilePath, lossy_utf8(path)}, {IndexField::FileStamp, file_stamp_value(path, fingerprint)}};
}

}  // namespace tarnwick
