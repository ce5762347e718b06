// Word 97 text through the FIB and the piece table: layout table in doc_reader.h.
#include "doc_reader.h"

#include <vector>

#include "cfb_bytes.h"
#include "quorlin/common/utf8.h"
#include "cfb_reader.h"

namespace tarnwick::detail {
namespace {

constexpr uint16_t kWordIdent = 0xA5EC;
constexpr uint16_t kFirstWord97Fib = 0xC0;
constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagTableOne = 0x0200;
constexpr size_t kCcpTextIndex = 3;
constexpr size_t kClxPairIndex = 33;
constexpr uint32_t kCompressedFlag = 0x40000000;
constexpr uint32_t kFcMask = 0x3FFFFFFF;

// Windows-1252 at 0x80 to 0x9F; the five unassigned bytes map to nothing.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Renders the characters of the main story: special characters and fields.
class StoryWriter {
 public:
  explicit StoryWriter(size_t capacity) { out_.reserve(capacity); }

  void put(char32_t c) {
    switch (c) {
      case 0x13:  // field begin: its instructions follow
        fields_.push_back(false);
        hidden_ += 1;
        return;
      case 0x14:  // field separator: its result follows
        if (!fields_.empty() && !fields_.back()) {
          fields_.back() = true;
          hidden_ -= 1;
        }
        return;
      case 0x15:  // field end
        if (!fields_.empty()) {
          if (!fields_.back()) hidden_ -= 1;
          fields_.pop_back();
        }
        return;
      default:
        break;
    }
    if (hidden_ > 0) return;
    switch (c) {
      case 0x0D:  // paragraph mark
      case 0x0B:  // line break
      case 0x0C:  // page or section break
      case 0x0E:  // column break
        out_.push_back('\n');
        return;
      case 0x07:  // cell or row mark
      case 0x09:
        out_.push_back('\t');
        return;
      case 0x1E:  // non-breaking hyphen
        out_.push_back('-');
        return;
      default:
        break;
    }
    // Anchors of pictures, objects and notes, optional hyphens and the
    // other controls carry no text.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return;
    quorlin::append_utf8(out_, c);
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::vector<bool> fields_;  // per open field: whether its result has begun
  size_t hidden_ = 0;         // open fields still in their instructions
};

}  // namespace

std::optional<WordFib> parse_word_fib(std::span<const uint8_t> word_document) {
  ByteCursor c(word_document);
  if (c.u16() != kWordIdent) return std::nullopt;
  if (c.u16() < kFirstWord97Fib) return std::nullopt;
  c.skip(6);
  uint16_t flags = c.u16();
  c.skip(20);
  WordFib fib;
  fib.encrypted = (flags & kFlagEncrypted) != 0;
  fib.table_one = (flags & kFlagTableOne) != 0;
  uint16_t csw = c.u16();
  c.skip(size_t{csw} * 2);
  uint16_t cslw = c.u16();
  if (cslw <= kCcpTextIndex) return std::nullopt;
  auto longs = c.take(size_t{cslw} * 4);
  uint16_t pairs = c.u16();
  if (pairs <= kClxPairIndex) return std::nullopt;
  auto fc_lcb = c.take(size_t{pairs} * 8);
  if (!c.ok()) return std::nullopt;
  fib.text_length = load_u32(longs.data() + kCcpTextIndex * 4);
  fib.clx_offset = load_u32(fc_lcb.data() + kClxPairIndex * 8);
  fib.clx_length = load_u32(fc_lcb.data() + kClxPairIndex * 8 + 4);
  return fib;
}

std::optional<std::string> word_text_from_pieces(std::span<const uint8_t> word_document,
                                                 std::span<const uint8_t> clx, uint32_t text_length) {
  ByteCursor c(clx);
  // Property blocks (Prc) come first; only the piece table matters here.
  uint8_t kind = c.u8();
  while (c.ok() && kind == 0x01) {
    int16_t size = static_cast<int16_t>(c.u16());
    if (size < 0) return std::nullopt;
    c.skip(static_cast<size_t>(size));
    kind = c.u8();
  }
  if (!c.ok() || kind != 0x02) return std::nullopt;
  uint32_t plc_size = c.u32();
  auto plc = c.take(plc_size);
  if (!c.ok() || plc_size < 4 || (plc_size - 4) % 12 != 0) return std::nullopt;
  const size_t pieces = (plc_size - 4) / 12;
  const uint8_t* cps = plc.data();
  const uint8_t* pcds = plc.data() + (pieces + 1) * 4;

  StoryWriter writer(std::min<size_t>(text_length, word_document.size()));
  // Pieces of a sound document never share bytes, so together they hold at
  // most the whole stream; pieces that repeat the same bytes to claim
  // gigabytes of text are refused.
  size_t bytes_left = word_document.size();
  Utf16Decoder utf16;
  auto emit = [&writer](char32_t cp) { writer.put(cp); };
  for (size_t i = 0; i < pieces; ++i) {
    uint32_t cp_start = load_u32(cps + 4 * i);
    uint32_t cp_end = load_u32(cps + 4 * (i + 1));
    if (cp_end < cp_start) return std::nullopt;
    if (cp_start >= text_length) break;
    const size_t count = std::min(cp_end, text_length) - cp_start;
    const uint32_t fc = load_u32(pcds + 8 * i + 2);
    const bool compressed = (fc & kCompressedFlag) != 0;
    const size_t offset = compressed ? (fc & kFcMask) / 2 : (fc & kFcMask);
    const size_t bytes = compressed ? count : count * 2;
    if (offset > word_document.size() || bytes > word_document.size() - offset) return std::nullopt;
    if (bytes > bytes_left) return std::nullopt;
    bytes_left -= bytes;
    const uint8_t* data = word_document.data() + offset;
    if (compressed) utf16.flush(emit);
    for (size_t k = 0; k < count; ++k) {
      if (compressed) {
        uint8_t b = data[k];
        char32_t cp = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
        if (cp != 0) writer.put(cp);
      } else {
        utf16.feed(load_u16(data + 2 * k), emit);
      }
    }
  }
  utf16.flush(emit);
  return writer.take();
}

std::optional<std::string> read_word_text(std::span<const uint8_t> file) {
  auto compound = CompoundFile::open(file);
  if (!compound) return std::nullopt;
  auto word = compound->read_stream("WordDocument");
  if (!word) return std::nullopt;
  auto fib = parse_word_fib(*word);
  if (!fib || fib->encrypted) return std::nullopt;
  auto table = compound->read_stream(fib->table_one ? "1Table" : "0Table");
  if (!table) return std::nullopt;
  if (fib->clx_offset > table->size() || fib->clx_length > table->size() - fib->clx_offset) {
    return std::nullopt;
  }
  return word_text_from_pieces(*word, std::span(*table).subspan(fib->clx_offset, fib->clx_length),
                               fib->text_length);
}

}  // namespace tarnwick::detail
