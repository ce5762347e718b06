// Word 6.0, 95 and 97 text through the FIB and the piece table: layout table in doc_reader.h.
#include "doc_reader.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "cfb_bytes.h"
#include "quorlin/common/utf8.h"
#include "cfb_reader.h"
#include "tarnwick/indexing/extract_result.h"

namespace tarnwick::detail {
namespace {

constexpr uint16_t kWord6Ident = 0xA5DC;
constexpr uint16_t kWord97Ident = 0xA5EC;
// Word 6.0 and 95 of the Far East editions (Japan, Korea, China, Taiwan).
constexpr uint16_t kFirstFarEastIdent = 0xA697;
constexpr uint16_t kLastFarEastIdent = 0xA699;
// Word for Windows 1.x and 2.0, whose files are no compound files.
constexpr uint16_t kWinWord1Ident = 0xA59B;
constexpr uint16_t kWinWord2Ident = 0xA5DB;
constexpr uint16_t kFirstWord6Fib = 101;
constexpr uint16_t kLastWord6Fib = 105;  // Word 95 of the East Asian editions
constexpr uint16_t kFirstWord97Fib = 0xC0;
constexpr uint16_t kFlagComplex = 0x0004;
constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagTableOne = 0x0200;
constexpr uint16_t kFlagExtChar = 0x1000;
constexpr size_t kCcpTextIndex = 3;
constexpr size_t kClxPairIndex = 33;
constexpr uint32_t kCompressedFlag = 0x40000000;
constexpr uint32_t kFcMask = 0x3FFFFFFF;

// The Word 6.0 and 95 FIB.
constexpr size_t kWord6Lid = 6;
constexpr size_t kWord6Chse = 20;
constexpr size_t kWord6FcMin = 24;
constexpr size_t kWord6FcMac = 28;
constexpr size_t kWord6CcpText = 52;
constexpr size_t kWord6FcChpxBins = 184;
constexpr size_t kWord6LcbChpxBins = 188;
constexpr size_t kWord6FcFonts = 208;
constexpr size_t kWord6LcbFonts = 212;
constexpr size_t kWord6FcClx = 352;
constexpr size_t kWord6LcbClx = 356;
constexpr size_t kWord6FibEnd = 360;  // what is read of it
constexpr uint16_t kMacCharacterSet = 256;
constexpr uint16_t kMacRoman = 10000;
// In 16-bit text, units from here on are double-byte codes and those below
// single bytes: so LibreOffice reads them (0x2FFF is "ÿ", 0x30B1 "0"), and
// no lead byte of the four pages lies below 0x81.
constexpr uint16_t kFirstDoubleByteUnit = 0x3000;

struct CharsetPage {
  uint8_t charset;  // a font's chs
  uint16_t page;
};

constexpr CharsetPage kDoubleByteCharsets[] = {{128, 932}, {129, 949}, {134, 936}, {136, 950}};

// A CHPX FKP: a page of the word stream whose last byte counts its runs.
constexpr size_t kFkpSize = 512;
// The sprms that name a run's font: sprmCFtc, and the three of the Far East
// editions (111 to 113, beside its other fonts). LibreOffice takes the page
// of double-byte codes from the last of them in the run's CHPX, whichever.
constexpr uint8_t kFontSprms[] = {93, 111, 112, 113};
constexpr uint8_t kVariableOperand = 0xFF;

constexpr uint8_t kCompoundSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Windows-1252 at 0x80 to 0x9F; the five unassigned bytes map to nothing.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t windows_1252(uint8_t b) { return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b; }

// A 16-bit unit of a Far East edition's text, read as LibreOffice reads
// it: a double-byte code, high byte first, in the fonts' page (only its
// first character when the low byte is no trail byte), or below 0x3000 its
// low byte in Windows-1252, whatever the language. A low byte that is a
// control character under a high one is no special character: it vanishes.
char32_t far_east_character(uint16_t unit, const CodePageText& page) {
  if (unit >= kFirstDoubleByteUnit) {
    const uint8_t code[] = {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)};
    return page.first_character(code);
  }
  const auto low = static_cast<uint8_t>(unit);
  if (unit > 0xFF && low < 0x20) return 0;
  return windows_1252(low);
}

// Renders the characters of the main story: special characters and fields.
// Once its text passes `limit` bytes it takes no more: an 8-bit character
// may take three bytes in UTF-8, so the text may pass the bound long before
// the stream does.
class StoryWriter {
 public:
  StoryWriter(size_t capacity, uint64_t limit) : limit_(limit) { out_.reserve(capacity); }

  // Whether the text passed the limit.
  bool over() const { return out_.size() > limit_; }

  void put(char32_t c) {
    if (over()) return;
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
  uint64_t limit_;
  std::string out_;
  std::vector<bool> fields_;  // per open field: whether its result has begun
  size_t hidden_ = 0;         // open fields still in their instructions
};

// Characters [cp_start, cp_end) of the document, stored from `fc` on.
struct Piece {
  uint32_t cp_start = 0;
  uint32_t cp_end = 0;
  uint32_t fc = 0;
};

// The piece table of a CLX: `count` pieces, their CPs and PCDs.
struct PieceTable {
  size_t count = 0;
  const uint8_t* cps = nullptr;
  const uint8_t* pcds = nullptr;

  Piece operator[](size_t i) const {
    return Piece{load_u32(cps + 4 * i), load_u32(cps + 4 * (i + 1)), load_u32(pcds + 8 * i + 2)};
  }
};

std::optional<PieceTable> parse_clx(std::span<const uint8_t> clx) {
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
  const size_t count = (plc_size - 4) / 12;
  return PieceTable{count, plc.data(), plc.data() + (count + 1) * 4};
}

// The main story rendered from `pieces` (indexable by position, in CP
// order): as `word6` says when it is given, else as Word 97 marks each
// piece. Errors: Damaged when a piece lies outside the stream, TooLarge
// when the text passes the extraction bound.
template <typename Pieces>
WordResult<std::string> render_story(std::span<const uint8_t> word_document, const Pieces& pieces, size_t count,
                                     uint32_t text_length, const Word6Text* word6) {
  const uint64_t limit = extraction_limit();
  StoryWriter writer(std::min<uint64_t>({text_length, word_document.size(), limit}), limit);
  // Pieces of a sound document never share bytes, so together they hold at
  // most the whole stream; pieces that repeat the same bytes to claim
  // gigabytes of text are refused.
  size_t bytes_left = word_document.size();
  Utf16Decoder utf16;
  auto emit = [&writer](char32_t cp) { writer.put(cp); };
  auto feed = [&utf16, &emit](std::u16string_view units) {
    for (char16_t unit : units) utf16.feed(unit, emit);
  };
  // The page of the double-byte code at byte `fc`: its run's, else the fonts'.
  auto page_at = [word6](size_t fc) -> const CodePageText& {
    auto after = std::ranges::upper_bound(word6->runs, fc, {}, &FarEastRun::fc_start);
    if (after == word6->runs.begin() || fc >= std::prev(after)->fc_end) return word6->page;
    return *std::prev(after)->page;
  };
  for (size_t i = 0; i < count; ++i) {
    const Piece piece = pieces[i];
    if (piece.cp_end < piece.cp_start) return std::unexpected(WordFailure::Damaged);
    if (piece.cp_start >= text_length) break;
    const size_t characters = std::min(piece.cp_end, text_length) - piece.cp_start;
    const bool compressed = word6 == nullptr && (piece.fc & kCompressedFlag) != 0;
    const bool far_east = word6 != nullptr && word6->wide;
    const bool eight_bit = (word6 != nullptr && !far_east) || compressed;
    size_t offset = piece.fc;
    if (word6 == nullptr) offset = compressed ? (piece.fc & kFcMask) / 2 : (piece.fc & kFcMask);
    const size_t bytes = eight_bit ? characters : characters * 2;
    if (offset > word_document.size() || bytes > word_document.size() - offset || bytes > bytes_left)
      return std::unexpected(WordFailure::Damaged);
    bytes_left -= bytes;
    const uint8_t* data = word_document.data() + offset;
    if (eight_bit) utf16.flush(emit);
    if (word6 != nullptr && !far_east) {
      word6->page.convert({data, bytes}, feed);
      if (writer.over()) return std::unexpected(WordFailure::TooLarge);
      continue;
    }
    for (size_t k = 0; k < characters && !writer.over(); ++k) {
      if (compressed) {
        const char32_t cp = windows_1252(data[k]);
        if (cp != 0) writer.put(cp);
      } else if (far_east) {
        writer.put(far_east_character(load_u16(data + 2 * k), page_at(offset + 2 * k)));
      } else {
        utf16.feed(load_u16(data + 2 * k), emit);
      }
    }
    if (writer.over()) return std::unexpected(WordFailure::TooLarge);
  }
  utf16.flush(emit);
  if (writer.over()) return std::unexpected(WordFailure::TooLarge);
  return writer.take();
}

// `bytes` from `offset` on, `length` of them; nullopt when they pass its end.
std::optional<std::span<const uint8_t>> slice(std::span<const uint8_t> bytes, uint32_t offset, uint32_t length) {
  if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
  return bytes.subspan(offset, length);
}

// The operand size of the Word 6.0 and 95 character sprm `code`,
// kVariableOperand when its first byte counts the rest; nullopt for a sprm
// not known here, which ends the reading of its CHPX.
std::optional<uint8_t> character_sprm_size(uint8_t code) {
  switch (code) {
    case 83:  // sprmCPlain
      return 0;
    case 65: case 66: case 67: case 71: case 75:
    case 85: case 86: case 87: case 88: case 89: case 90: case 91: case 92:
    case 94: case 98: case 100: case 102: case 104: case 117: case 118:
      return 1;
    case 69: case 72: case 80: case 93: case 96: case 97: case 99: case 101:
    case 107: case 109: case 110: case 111: case 112: case 113:
      return 2;
    case 73: case 95:
      return 3;
    case 70:
      return 4;
    case 81: case 103: case 105: case 106: case 108:
      return kVariableOperand;
    default:
      return std::nullopt;
  }
}

// The font that the CHPX sprms `grpprl` give their run, the last one when
// there are several; nullopt when none is read.
std::optional<uint16_t> font_of_run(std::span<const uint8_t> grpprl) {
  std::optional<uint16_t> font;
  for (size_t at = 0; at < grpprl.size();) {
    auto size = character_sprm_size(grpprl[at]);
    if (!size) break;
    size_t operand = *size;
    if (*size == kVariableOperand) {
      if (at + 1 >= grpprl.size()) break;
      operand = size_t{grpprl[at + 1]} + 1;
    }
    if (operand > grpprl.size() - at - 1) break;
    if (std::ranges::find(kFontSprms, grpprl[at]) != std::end(kFontSprms)) font = load_u16(grpprl.data() + at + 1);
    at += 1 + operand;
  }
  return font;
}

// The double-byte page of each font of the font table `fonts`, by its
// index (nullopt for a font of another character set). The walk stops at
// an entry that the table cannot hold.
std::vector<std::optional<uint16_t>> double_byte_pages_of_fonts(std::span<const uint8_t> fonts) {
  constexpr size_t kCharsetAt = 4;
  std::vector<std::optional<uint16_t>> pages;
  for (size_t at = 2; at + kCharsetAt < fonts.size();) {
    const size_t size = size_t{fonts[at]} + 1;
    if (size <= kCharsetAt || size > fonts.size() - at) break;
    auto known = std::ranges::find(kDoubleByteCharsets, fonts[at + kCharsetAt], &CharsetPage::charset);
    pages.push_back(known != std::end(kDoubleByteCharsets) ? std::optional(known->page) : std::nullopt);
    at += size;
  }
  return pages;
}

// The page of the first font in the font table `fonts` whose character set
// is a double-byte one; nullopt when there is none.
std::optional<uint16_t> double_byte_page_of_fonts(std::span<const uint8_t> fonts) {
  for (const auto& page : double_byte_pages_of_fonts(fonts))
    if (page) return page;
  return std::nullopt;
}

// A run of 16-bit text whose font has a double-byte page.
struct RunPage {
  uint32_t fc_start = 0;
  uint32_t fc_end = 0;
  uint16_t page = 0;
};

// The runs of `fib`'s character bin table whose font has a double-byte
// page, sorted by FC. A damaged bin table gives none, a damaged FKP none
// of its runs: their text keeps the page of the fonts.
// Runs of a damaged file may overlap: a code takes the page of the last run
// that begins at or before it, when that run holds it.
std::vector<RunPage> far_east_run_pages(std::span<const uint8_t> word_document, const WordFib& fib) {
  std::vector<RunPage> runs;
  auto fonts = slice(word_document, fib.fonts_offset, fib.fonts_length);
  auto bins = slice(word_document, fib.chpx_bins_offset, fib.chpx_bins_length);
  if (!fonts || !bins || bins->size() < 4 || (bins->size() - 4) % 6 != 0) return runs;
  const auto font_pages = double_byte_pages_of_fonts(*fonts);
  const size_t pages = (bins->size() - 4) / 6;
  // A page listed twice is read once: a damaged table cannot multiply runs.
  std::vector<bool> seen(size_t{UINT16_MAX} + 1);
  for (size_t i = 0; i < pages; ++i) {
    const size_t pn = load_u16(bins->data() + 4 * (pages + 1) + 2 * i);
    auto fkp = slice(word_document, static_cast<uint32_t>(pn * kFkpSize), kFkpSize);
    if (!fkp || seen[pn]) continue;
    seen[pn] = true;
    const size_t crun = (*fkp)[kFkpSize - 1];
    if (4 * (crun + 1) + crun >= kFkpSize) continue;
    for (size_t r = 0; r < crun; ++r) {
      const size_t chpx = size_t{(*fkp)[4 * (crun + 1) + r]} * 2;
      if (chpx == 0 || chpx >= kFkpSize - 1) continue;
      const size_t size = (*fkp)[chpx];
      if (size > kFkpSize - 1 - chpx - 1) continue;
      auto font = font_of_run(fkp->subspan(chpx + 1, size));
      if (!font || *font >= font_pages.size() || !font_pages[*font]) continue;
      const uint32_t start = load_u32(fkp->data() + 4 * r);
      const uint32_t end = load_u32(fkp->data() + 4 * (r + 1));
      if (start < end) runs.push_back({start, end, *font_pages[*font]});
    }
  }
  std::ranges::sort(runs, {}, &RunPage::fc_start);
  return runs;
}

WordResult<WordFib> parse_word6_fib(std::span<const uint8_t> word_document, uint16_t flags) {
  if (word_document.size() < kWord6FibEnd) return std::unexpected(WordFailure::Damaged);
  const uint8_t* p = word_document.data();
  WordFib fib;
  fib.word6 = true;
  fib.complex = (flags & kFlagComplex) != 0;
  fib.wide = (flags & kFlagExtChar) != 0;
  // Word 6.0 and 95 keep no Unicode: the text is in the page of the
  // language of the Word edition that saved it. The Far East editions stamp
  // US English whatever the text: the page of their double-byte codes is
  // that of the fonts (of each run's, in word_story_text).
  fib.code_page =
      load_u16(p + kWord6Chse) == kMacCharacterSet ? kMacRoman : code_page_of_language(load_u16(p + kWord6Lid));
  fib.fonts_offset = load_u32(p + kWord6FcFonts);
  fib.fonts_length = load_u32(p + kWord6LcbFonts);
  fib.chpx_bins_offset = load_u32(p + kWord6FcChpxBins);
  fib.chpx_bins_length = load_u32(p + kWord6LcbChpxBins);
  if (fib.wide) {
    auto fonts = slice(word_document, fib.fonts_offset, fib.fonts_length);
    if (auto page = fonts ? double_byte_page_of_fonts(*fonts) : std::nullopt) fib.code_page = *page;
  }
  fib.text_start = load_u32(p + kWord6FcMin);
  fib.text_end = load_u32(p + kWord6FcMac);
  fib.text_length = load_u32(p + kWord6CcpText);
  fib.clx_offset = load_u32(p + kWord6FcClx);
  fib.clx_length = load_u32(p + kWord6LcbClx);
  return fib;
}

WordResult<WordFib> parse_word97_fib(std::span<const uint8_t> word_document, uint16_t flags) {
  ByteCursor c(word_document);
  c.skip(32);
  WordFib fib;
  fib.complex = true;
  fib.table_one = (flags & kFlagTableOne) != 0;
  uint16_t csw = c.u16();
  c.skip(size_t{csw} * 2);
  uint16_t cslw = c.u16();
  if (cslw <= kCcpTextIndex) return std::unexpected(WordFailure::Damaged);
  auto longs = c.take(size_t{cslw} * 4);
  uint16_t pairs = c.u16();
  if (pairs <= kClxPairIndex) return std::unexpected(WordFailure::Damaged);
  auto fc_lcb = c.take(size_t{pairs} * 8);
  if (!c.ok()) return std::unexpected(WordFailure::Damaged);
  fib.text_length = load_u32(longs.data() + kCcpTextIndex * 4);
  fib.clx_offset = load_u32(fc_lcb.data() + kClxPairIndex * 8);
  fib.clx_length = load_u32(fc_lcb.data() + kClxPairIndex * 8 + 4);
  return fib;
}

// What a file that is no compound file is: Word for Windows 1.x and 2.0
// wrote their FIB at its start.
WordFailure failure_of_flat_file(std::span<const uint8_t> file) {
  if (file.size() >= sizeof kCompoundSignature && std::equal(std::begin(kCompoundSignature),
                                                               std::end(kCompoundSignature), file.begin())) {
    return WordFailure::Damaged;
  }
  if (file.size() < 4) return WordFailure::NotWord;
  const uint16_t ident = load_u16(file.data());
  const uint16_t version = load_u16(file.data() + 2);
  if ((ident == kWinWord1Ident || ident == kWinWord2Ident) && version < kFirstWord6Fib) {
    return WordFailure::OlderThanWord6;
  }
  return WordFailure::NotWord;
}

}  // namespace

std::string_view word_failure_text(WordFailure failure) {
  switch (failure) {
    case WordFailure::NotWord: return "not a Word 6.0 or later document";
    case WordFailure::OlderThanWord6: return "Word document older than Word 6.0";
    case WordFailure::Encrypted: return "Word document is encrypted";
    case WordFailure::Damaged: return "damaged Word document";
    case WordFailure::NoConverter: return "no converter of the document's code page";
    case WordFailure::TooLarge: return "Word document text beyond the extraction bound";
  }
  return "not a Word 6.0 or later document";
}

WordResult<WordFib> parse_word_fib(std::span<const uint8_t> word_document) {
  ByteCursor c(word_document);
  const uint16_t ident = c.u16();
  const uint16_t version = c.u16();
  c.skip(6);
  const uint16_t flags = c.u16();
  const bool far_east = ident >= kFirstFarEastIdent && ident <= kLastFarEastIdent;
  if (!c.ok() || (ident != kWord6Ident && ident != kWord97Ident && !far_east))
    return std::unexpected(WordFailure::Damaged);
  if (version < kFirstWord6Fib) return std::unexpected(WordFailure::OlderThanWord6);
  if ((flags & kFlagEncrypted) != 0) return std::unexpected(WordFailure::Encrypted);
  if (version <= kLastWord6Fib) return parse_word6_fib(word_document, flags);
  if (version < kFirstWord97Fib || far_east) return std::unexpected(WordFailure::Damaged);
  return parse_word97_fib(word_document, flags);
}

WordResult<std::string> word_text_from_pieces(std::span<const uint8_t> word_document,
                                              std::span<const uint8_t> clx, uint32_t text_length,
                                              const Word6Text* word6) {
  auto table = parse_clx(clx);
  if (!table) return std::unexpected(WordFailure::Damaged);
  return render_story(word_document, *table, table->count, text_length, word6);
}

WordResult<std::string> word_story_text(std::span<const uint8_t> word_document, const WordFib& fib,
                                        std::span<const uint8_t> table) {
  WordResult<std::string> text = std::unexpected(WordFailure::Damaged);
  if (!fib.word6) {
    auto clx = slice(table, fib.clx_offset, fib.clx_length);
    if (clx) text = word_text_from_pieces(word_document, *clx, fib.text_length);
  } else {
    auto page = CodePageText::open(fib.code_page);
    if (!page) return std::unexpected(WordFailure::NoConverter);
    // At most one converter of each double-byte page, and none moves.
    std::vector<CodePageText> run_converters;
    run_converters.reserve(std::size(kDoubleByteCharsets));
    std::vector<FarEastRun> runs;
    if (fib.wide) {
      for (const RunPage& run : far_east_run_pages(word_document, fib)) {
        auto same = std::ranges::find(run_converters, run.page, &CodePageText::page);
        if (same == run_converters.end()) {
          auto opened = CodePageText::open(run.page);
          if (!opened) continue;
          run_converters.push_back(std::move(*opened));
          same = std::prev(run_converters.end());
        }
        runs.push_back({run.fc_start, run.fc_end, &*same});
      }
    }
    const Word6Text word6{*page, fib.wide, runs};
    const uint32_t unit = fib.wide ? 2 : 1;
    if (fib.complex) {
      auto clx = slice(word_document, fib.clx_offset, fib.clx_length);
      if (clx) text = word_text_from_pieces(word_document, *clx, fib.text_length, &word6);
    } else if (fib.text_start <= fib.text_end && fib.text_end <= word_document.size() &&
               fib.text_length <= (fib.text_end - fib.text_start) / unit) {
      // Saved whole: the text runs from fcMin, the main story first.
      const Piece whole[] = {{0, fib.text_length, fib.text_start}};
      text = render_story(word_document, whole, 1, fib.text_length, &word6);
    }
  }
  return text;
}

WordResult<std::string> read_word_text(std::span<const uint8_t> file) {
  auto compound = CompoundFile::open(file);
  if (!compound) return std::unexpected(failure_of_flat_file(file));
  auto word = compound->read_stream("WordDocument");
  if (!word) {
    return std::unexpected(compound->has_entry("WordDocument") ? WordFailure::Damaged : WordFailure::NotWord);
  }
  auto fib = parse_word_fib(*word);
  if (!fib) return std::unexpected(fib.error());
  std::optional<std::vector<uint8_t>> table;
  if (!fib->word6) {
    table = compound->read_stream(fib->table_one ? "1Table" : "0Table");
    if (!table) return std::unexpected(WordFailure::Damaged);
  }
  return word_story_text(*word, *fib, table ? std::span<const uint8_t>(*table) : std::span<const uint8_t>());
}

}  // namespace tarnwick::detail
