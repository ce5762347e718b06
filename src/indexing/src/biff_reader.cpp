// BIFF5 and BIFF8 workbook records: layout table in biff_reader.h.
#include "biff_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "biff_records.h"
#include "cfb_bytes.h"
#include "quorlin/common/utf8.h"

namespace tarnwick::detail {
namespace {

constexpr uint16_t kSst = 0x00FC;
constexpr uint16_t kFormat = 0x041E;
constexpr uint16_t kXf = 0x00E0;
constexpr uint16_t kDateMode = 0x0022;
constexpr uint16_t kCodePage = 0x0042;
constexpr uint16_t kNumber = 0x0203;
constexpr uint16_t kRk = 0x027E;
constexpr uint16_t kMulRk = 0x00BD;
constexpr uint16_t kLabelSst = 0x00FD;
constexpr uint16_t kLabel = 0x0204;
constexpr uint16_t kRString = 0x00D6;
constexpr uint16_t kBoolErr = 0x0205;
constexpr uint16_t kFormula = 0x0006;
constexpr uint16_t kString = 0x0207;

constexpr uint16_t kWorksheetKind = 0x0010;
constexpr uint16_t kMacroSheetKind = 0x0040;

using Parts = std::vector<std::span<const uint8_t>>;

// Reads across a record and its CONTINUE records, borrowing the list of
// their data. Plain reads flow over the seams; BIFF8 string characters
// resume after a fresh flags byte.
class SegmentedCursor {
 public:
  explicit SegmentedCursor(std::span<const std::span<const uint8_t>> parts) : parts_(parts) {}

  bool ok() const { return ok_; }
  // Back to the first byte, for a second pass.
  void rewind() {
    index_ = 0;
    pos_ = 0;
    ok_ = true;
  }
  bool at_end() {
    while (index_ < parts_.size() && pos_ == parts_[index_].size()) {
      ++index_;
      pos_ = 0;
    }
    return index_ >= parts_.size();
  }

  uint8_t u8() {
    if (!ok_ || at_end()) {
      ok_ = false;
      return 0;
    }
    return parts_[index_][pos_++];
  }
  // The operands of | are unsequenced: each byte is read in its own statement.
  uint16_t u16() {
    uint16_t low = u8();
    return static_cast<uint16_t>(low | (u8() << 8));
  }
  uint32_t u32() {
    uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16);
  }

  void skip(uint64_t n) {
    while (ok_ && n > 0) {
      if (at_end()) {
        ok_ = false;
        return;
      }
      size_t step = static_cast<size_t>(std::min<uint64_t>(n, parts_[index_].size() - pos_));
      pos_ += step;
      n -= step;
    }
  }

  // Appends the text of the next `count` bytes in `code_page` to `out`. A
  // seam may fall inside a character of two bytes: the bytes are joined
  // first, unless they lie in one part.
  void byte_text(size_t count, const CodePageText& code_page, std::string& out) {
    if (at_end()) {
      if (count > 0) ok_ = false;
      return;
    }
    if (parts_[index_].size() - pos_ >= count) {
      code_page.append(parts_[index_].subspan(pos_, count), out);
      pos_ += count;
      return;
    }
    std::vector<uint8_t> joined;
    joined.reserve(count);
    while (joined.size() < count) {
      if (at_end()) {
        ok_ = false;
        return;
      }
      auto part = parts_[index_].subspan(pos_, std::min(count - joined.size(), parts_[index_].size() - pos_));
      joined.insert(joined.end(), part.begin(), part.end());
      pos_ += part.size();
    }
    code_page.append(joined, out);
  }

  // Appends `count` characters to `out`, one byte each (Latin-1) or
  // UTF-16LE when `wide`.
  void chars(size_t count, bool wide, std::string& out) {
    Utf16Decoder utf16;
    auto emit = [&out](char32_t cp) { quorlin::append_utf8(out, cp); };
    while (ok_ && count > 0) {
      if (index_ >= parts_.size()) {
        ok_ = false;
        break;
      }
      if (pos_ == parts_[index_].size()) {
        if (++index_ >= parts_.size()) {
          ok_ = false;
          break;
        }
        pos_ = 0;
        wide = (u8() & 0x01) != 0;
        continue;
      }
      auto part = parts_[index_];
      size_t available = part.size() - pos_;
      if (wide) {
        if (available < 2) {
          ok_ = false;
          break;
        }
        size_t n = std::min(count, available / 2);
        for (size_t k = 0; k < n; ++k) utf16.feed(load_u16(part.data() + pos_ + 2 * k), emit);
        pos_ += 2 * n;
        count -= n;
      } else {
        size_t n = std::min(count, available);
        for (size_t k = 0; k < n; ++k) emit(part[pos_ + k]);
        pos_ += n;
        count -= n;
      }
    }
    utf16.flush(emit);
  }

  // A string with a u16 count (u8 when `short_count`): in BIFF8 (no
  // `code_page`) its flags, characters and optional rich runs and phonetic
  // block; in BIFF5 that many bytes in `code_page`. Its text replaces `text`.
  void string(std::string& text, const CodePageText* code_page, bool short_count = false) {
    text.clear();
    size_t count = short_count ? u8() : u16();
    if (code_page != nullptr) {
      if (ok_) byte_text(count, *code_page, text);
      return;
    }
    uint8_t flags = u8();
    uint16_t runs = (flags & 0x08) ? u16() : 0;
    uint32_t phonetic = (flags & 0x04) ? u32() : 0;
    if (ok_) chars(count, (flags & 0x01) != 0, text);
    skip(uint64_t{runs} * 4);
    skip(phonetic);
  }
  std::string string(const CodePageText* code_page, bool short_count = false) {
    std::string text;
    string(text, code_page, short_count);
    return text;
  }

 private:
  std::span<const std::span<const uint8_t>> parts_;
  size_t index_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

const CodePageText* code_page_of(const BiffGlobals& globals) {
  return globals.code_page ? &*globals.code_page : nullptr;
}

// The code page that the CODEPAGE record of the globals after `walker`
// names: the strings before it are written in it too.
uint16_t declared_code_page(RecordWalker walker) {
  while (auto record = walker.next()) {
    if (record->type == kEof) break;
    if (record->type == kCodePage && record->data.size() >= 2) return load_u16(record->data.data());
  }
  return 1252;
}

double rk_value(uint32_t rk) {
  double value;
  if (rk & 0x02) {
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 0x01) ? value / 100.0 : value;
}

// The strings of the table, each paying its entry and its text; nullopt
// when the budget cannot pay for them (an empty string is three bytes of
// the file). A first pass counts them, so that the table is paid before it
// is made and holds no spare room: grown as read, its text and ends held up
// to twice their size, and more while they moved.
std::optional<BiffStrings> read_sst(const Parts& parts, ExtractionBudget& budget) {
  SegmentedCursor c(parts);
  std::string text;
  // The declared count is not trusted for allocation: the data ends the loop.
  auto each_string = [&](auto&& use) {
    c.rewind();
    c.u32();  // total references, unused
    uint32_t unique = c.u32();
    for (uint32_t i = 0; i < unique && c.ok() && !c.at_end(); ++i) {
      c.string(text, nullptr);
      if (!c.ok()) break;
      use(text);
    }
  };
  uint64_t count = 0;
  uint64_t text_size = 0;
  each_string([&](const std::string& item) {
    ++count;
    text_size += item.size();
  });
  if (!budget.pay(count * BiffStrings::kEntryCost + text_size)) return std::nullopt;
  BiffStrings strings;
  strings.reserve(static_cast<size_t>(count), static_cast<size_t>(text_size));
  each_string([&](const std::string& item) { strings.push_back(item); });
  return strings;
}

}  // namespace

bool begins_older_than_biff5(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8) return false;
  const uint16_t type = load_u16(bytes.data());
  if (type == kBof) return load_u16(bytes.data() + 4) < kBiff5;
  // BIFF2 to BIFF4: a worksheet, chart, macro sheet or (BIFF4) workbook.
  const uint16_t kind = load_u16(bytes.data() + 6);
  return (type == 0x0009 || type == 0x0209 || type == 0x0409) &&
         (kind == 0x0010 || kind == 0x0020 || kind == 0x0040 || kind == 0x0100);
}

ExtractResult<BiffGlobals> read_biff_globals(std::span<const uint8_t> stream, uint64_t max_cost, bool decrypted) {
  RecordWalker walker(stream, 0);
  auto first = walker.next();
  auto bof = first ? read_bof(*first) : std::nullopt;
  if (begins_older_than_biff5(stream)) return extract_failure(std::string(kOlderWorkbook));
  if (!bof || bof->kind != kGlobalsKind || (bof->version != kBiff5 && bof->version != kBiff8))
    return extract_failure(std::string(kDamagedWorkbook));
  BiffGlobals globals;
  if (bof->version == kBiff5) {
    globals.code_page = CodePageText::open(declared_code_page(walker));
    if (!globals.code_page) return extract_failure(std::string(kDamagedWorkbook));
  }
  const CodePageText* code_page = code_page_of(globals);
  ExtractionBudget budget(max_cost);
  auto tables_too_large = [] { return bound_failure("workbook tables beyond the size cap"); };
  bool ended = false;
  while (!ended) {
    auto record = walker.next();
    if (!record) break;  // a stream cut before its EOF keeps what it had
    ByteCursor c(record->data);
    switch (record->type) {
      case kEof:
        ended = true;
        break;
      case kFilePass:
        if (!decrypted) return extract_failure(std::string(kEncryptedWorkbook));
        break;
      case kBoundSheet: {
        BiffSheet sheet;
        sheet.offset = c.u32();
        c.u8();
        sheet.kind = c.u8();
        const std::span<const uint8_t> name_part[] = {record->data.subspan(std::min<size_t>(6, record->data.size()))};
        SegmentedCursor name(name_part);
        sheet.name = name.string(code_page, true);
        if (!c.ok() || !name.ok()) break;
        if (!budget.pay(sizeof(BiffSheet) + sheet.name.size())) return tables_too_large();
        globals.sheets.push_back(std::move(sheet));
        break;
      }
      case kSst: {
        Parts parts{record->data};
        if (!walker.continues(parts, budget)) return tables_too_large();
        // The parts are held only while the table is read.
        const uint64_t parts_cost = (parts.size() - 1) * sizeof(parts[0]);
        auto strings = read_sst(parts, budget);
        if (!strings) return tables_too_large();
        budget.give_back(parts_cost);
        globals.strings = std::move(*strings);
        break;
      }
      case kFormat: {
        uint16_t id = c.u16();
        const std::span<const uint8_t> code_part[] = {record->data.subspan(std::min<size_t>(2, record->data.size()))};
        SegmentedCursor code(code_part);
        // BIFF5 counts a format's bytes in one byte.
        std::string text = code.string(code_page, code_page != nullptr);
        if (!c.ok() || !code.ok()) break;
        if (!budget.pay(sizeof(globals.formats[0]) + text.size())) return tables_too_large();
        globals.formats.emplace_back(id, std::move(text));
        break;
      }
      case kXf:
        c.u16();
        if (!budget.pay(sizeof(uint16_t))) return tables_too_large();
        globals.xf_formats.push_back(c.u16());
        break;
      case kDateMode:
        globals.date1904 = c.u16() == 1;
        break;
      default:
        break;
    }
  }
  // Sheets that name the data of an earlier one, found in the order of
  // their offsets.
  std::vector<uint32_t> by_offset(globals.sheets.size());
  if (!budget.pay(by_offset.size() * sizeof(uint32_t))) return tables_too_large();
  for (uint32_t i = 0; i < by_offset.size(); ++i) by_offset[i] = i;
  std::sort(by_offset.begin(), by_offset.end(), [&](uint32_t a, uint32_t b) {
    return std::pair(globals.sheets[a].offset, a) < std::pair(globals.sheets[b].offset, b);
  });
  for (size_t k = 1; k < by_offset.size(); ++k) {
    BiffSheet& sheet = globals.sheets[by_offset[k]];
    sheet.repeats = sheet.offset == globals.sheets[by_offset[k - 1]].offset;
  }
  budget.give_back(by_offset.size() * sizeof(uint32_t));
  globals.cost = max_cost - budget.left();
  return globals;
}

namespace {

// Keeps cells of one form: `add` one of a value, `add_shared` one of a
// shared string, each paying from the budget what it holds beside its
// place in `cells` (false when it cannot), and `empty` tells a cell that
// holds nothing. `reserve` makes room for the cells and the text that a
// first pass counted (`own_text_size` of each value), paid for by then.
template <typename Cell, typename Make>
struct ValueCells {
  using CellType = Cell;
  const BiffStrings& strings;
  Make make;
  std::vector<Cell> cells;

  // A value's text is a string of its own, paid as it is made.
  uint64_t own_text_size(const BiffValue&) const { return 0; }
  void reserve(uint64_t count, uint64_t) { cells.reserve(static_cast<size_t>(count)); }

  bool add(uint32_t row, uint32_t column, BiffValue value, ExtractionBudget& budget) {
    auto* text = std::get_if<std::string>(&value);
    if (text != nullptr && !budget.pay(text->size())) return false;
    cells.push_back(Cell{row, column, make(std::move(value))});
    return true;
  }
  bool add_shared(uint32_t row, uint32_t column, uint32_t index, ExtractionBudget& budget) {
    return add(row, column, std::string(strings[index]), budget);
  }
  static bool empty(const Cell& cell) {
    if constexpr (std::is_same_v<Cell, SheetCell>) {
      if (std::holds_alternative<EmptyCell>(cell.value)) return true;
    }
    auto* text = std::get_if<std::string>(&cell.value);
    return text != nullptr && text->empty();
  }
};

struct TextCells {
  using CellType = BiffTextCell;
  const BiffStrings& strings;
  const std::function<std::string(const BiffValue&)>& text_of;
  std::vector<BiffTextCell> cells;
  std::string own;

  uint64_t own_text_size(const BiffValue& value) const { return text_of(value).size(); }
  void reserve(uint64_t count, uint64_t text_size) {
    cells.reserve(static_cast<size_t>(count));
    own.reserve(static_cast<size_t>(text_size));
  }

  bool add(uint32_t row, uint32_t column, const BiffValue& value, ExtractionBudget&) {
    std::string text = text_of(value);
    if (own.size() + text.size() > UINT32_MAX / 2) return false;
    BiffTextCell cell{row, column, static_cast<uint32_t>(own.size())};
    cell.size = static_cast<uint32_t>(text.size()) & 0x7FFFFFFF;
    own += text;
    cells.push_back(cell);
    return true;
  }
  bool add_shared(uint32_t row, uint32_t column, uint32_t index, ExtractionBudget&) {
    BiffTextCell cell{row, column, strings.start(index)};
    cell.size = static_cast<uint32_t>(strings[index].size()) & 0x7FFFFFFF;
    cell.shared = 1;
    cells.push_back(cell);
    return true;
  }
  static bool empty(const BiffTextCell& cell) { return cell.size == 0; }
};

// The first pass over a sheet's records: counts what `Form` will hold.
template <typename Form>
struct CountedCells {
  const Form& form;
  uint64_t count = 0;
  uint64_t text_size = 0;

  bool add(uint32_t, uint32_t, const BiffValue& value, ExtractionBudget&) {
    ++count;
    text_size += form.own_text_size(value);
    return true;
  }
  bool add_shared(uint32_t, uint32_t, uint32_t, ExtractionBudget&) {
    ++count;
    return true;
  }
};

// Gives `form` the cell values of the records after a worksheet's BOF, up
// to its EOF; false when `budget` cannot pay for what `form` keeps or for
// the parts of a string cut by CONTINUE records, or the walker's bound for
// a record.
template <typename Form>
bool walk_sheet(RecordWalker walker, const BiffGlobals& globals, ExtractionBudget& budget, Form& form) {
  const BiffStrings& strings = globals.strings;
  const CodePageText* code_page = code_page_of(globals);
  size_t depth = 1;  // embedded charts nest their own BOF ... EOF
  // The position of a formula whose text result comes in the next STRING.
  bool string_pending = false;
  uint32_t pending_row = 0;
  uint32_t pending_column = 0;
  bool over_budget = false;
  // The data of a string's record and its CONTINUE records; one list for
  // every string, so that a sheet of text cells does not allocate one each.
  Parts parts;
  auto add = [&](uint32_t row, uint32_t column, BiffValue value) {
    if (!form.add(row, column, std::move(value), budget)) over_budget = true;
  };
  while (depth > 0 && !over_budget) {
    auto record = walker.next();
    if (!record) break;
    if (record->type == kBof) {
      ++depth;
      continue;
    }
    if (record->type == kEof) {
      --depth;
      continue;
    }
    if (depth != 1) continue;
    ByteCursor c(record->data);
    switch (record->type) {
      case kNumber: {
        uint16_t row = c.u16(), column = c.u16(), xf = c.u16();
        double value = c.f64();
        if (c.ok()) add(row, column, BiffNumber{value, xf});
        break;
      }
      case kRk: {
        uint16_t row = c.u16(), column = c.u16(), xf = c.u16();
        uint32_t rk = c.u32();
        if (c.ok()) add(row, column, BiffNumber{rk_value(rk), xf});
        break;
      }
      case kMulRk: {
        uint16_t row = c.u16(), column = c.u16();
        if (!c.ok() || record->data.size() < 6) break;
        size_t count = (record->data.size() - 6) / 6;
        for (size_t i = 0; i < count && !over_budget; ++i) {
          uint16_t xf = c.u16();
          uint32_t rk = c.u32();
          add(row, column + static_cast<uint32_t>(i), BiffNumber{rk_value(rk), xf});
        }
        break;
      }
      case kLabelSst: {
        uint16_t row = c.u16(), column = c.u16();
        c.u16();
        uint32_t index = c.u32();
        if (c.ok() && index < strings.size() && !form.add_shared(row, column, index, budget)) over_budget = true;
        break;
      }
      case kLabel:
      case kRString: {
        uint16_t row = c.u16(), column = c.u16();
        c.u16();
        parts.assign(1, record->data.subspan(std::min<size_t>(6, record->data.size())));
        if (!walker.continues(parts, budget)) return false;
        SegmentedCursor text(parts);
        std::string value = text.string(code_page);
        if (c.ok() && text.ok()) add(row, column, std::move(value));
        break;
      }
      case kBoolErr: {
        uint16_t row = c.u16(), column = c.u16();
        c.u16();
        uint8_t value = c.u8();
        bool is_error = c.u8() != 0;
        if (!c.ok()) break;
        if (is_error) {
          add(row, column, BiffError{value});
        } else {
          add(row, column, value != 0);
        }
        break;
      }
      case kFormula: {
        uint16_t row = c.u16(), column = c.u16(), xf = c.u16();
        auto result = c.take(8);
        if (!c.ok()) break;
        string_pending = false;
        if (load_u16(result.data() + 6) != 0xFFFF) {
          add(row, column, BiffNumber{load_f64(result.data()), xf});
        } else if (result[0] == 0) {
          string_pending = true;
          pending_row = row;
          pending_column = column;
        } else if (result[0] == 1) {
          add(row, column, result[2] != 0);
        } else if (result[0] == 2) {
          add(row, column, BiffError{result[2]});
        }
        break;
      }
      case kString: {
        parts.assign(1, record->data);
        if (!walker.continues(parts, budget)) return false;
        SegmentedCursor text(parts);
        std::string value = text.string(code_page);
        if (string_pending && text.ok()) add(pending_row, pending_column, std::move(value));
        string_pending = false;
        break;
      }
      default:
        break;
    }
  }
  return !over_budget && !walker.beyond_bound();
}

// The cells of a sheet in the form that `form` keeps, paid from `max_cost`,
// the records walked from `walked` (when given). A first pass counts them,
// so that they are paid before they are made and their list holds no spare
// room: grown as read, it held up to twice their size, and three times
// while it moved.
template <typename Form>
ExtractResult<std::vector<typename Form::CellType>> read_sheet_cells(std::span<const uint8_t> stream,
                                                                     const BiffGlobals& globals, uint32_t offset,
                                                                     uint64_t max_cost, ExtractionBudget* walked,
                                                                     Form& form) {
  using Cell = typename Form::CellType;
  auto too_large = [] { return bound_failure("sheet beyond the size cap"); };
  RecordWalker walker(stream, offset, walked);
  auto first = walker.next();
  if (walker.beyond_bound()) return too_large();
  auto bof = first ? read_bof(*first) : std::nullopt;
  // A sheet is read in the version of its workbook, whatever its BOF says:
  // Excel 95 writes BIFF8's into its sheets' BOFs.
  if (!bof) return extract_failure("no sheet starts there");
  if (bof->kind != kWorksheetKind && bof->kind != kMacroSheetKind) return std::vector<Cell>{};

  ExtractionBudget budget(max_cost);
  // The first pass pays for the parts of cut strings as the second will:
  // one of them at a time.
  ExtractionBudget first_pass = budget;
  CountedCells<Form> counted{form};
  if (!walk_sheet(walker, globals, first_pass, counted)) return too_large();
  if (!budget.pay(counted.count * sizeof(Cell) + counted.text_size)) return too_large();
  form.reserve(counted.count, counted.text_size);
  if (!walk_sheet(walker, globals, budget, form)) return too_large();
  std::vector<Cell>& cells = form.cells;

  auto before = [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; };
  // Records come in order as a rule: sorting them costs time and a buffer
  // of half the cells.
  if (!std::is_sorted(cells.begin(), cells.end(), before)) {
    if (!budget.pay((cells.size() + 1) / 2 * sizeof(Cell))) return too_large();
    std::stable_sort(cells.begin(), cells.end(), before);
  }
  // Of several records for one position, the last one read wins; kept in
  // place, so that the cells are never held twice.
  size_t kept = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (kept > 0 && cells[kept - 1].row == cells[i].row && cells[kept - 1].column == cells[i].column) {
      cells[kept - 1] = std::move(cells[i]);
    } else if (kept++ != i) {
      cells[kept - 1] = std::move(cells[i]);
    }
  }
  cells.resize(kept);
  // A formula whose string result is empty holds no text; a value made
  // empty holds nothing.
  std::erase_if(cells, [](const Cell& cell) { return Form::empty(cell); });
  return std::move(cells);
}

}  // namespace

ExtractResult<std::vector<BiffCell>> read_biff_sheet(std::span<const uint8_t> stream, const BiffGlobals& globals,
                                                     uint32_t offset, uint64_t max_cost, ExtractionBudget* walked) {
  auto identity = [](BiffValue value) { return value; };
  ValueCells<BiffCell, decltype(identity)> form{globals.strings, identity, {}};
  return read_sheet_cells(stream, globals, offset, max_cost, walked, form);
}

ExtractResult<SheetCells> read_biff_sheet_cells(std::span<const uint8_t> stream, const BiffGlobals& globals,
                                                uint32_t offset, uint64_t max_cost,
                                                const std::function<CellValue(BiffValue)>& convert,
                                                ExtractionBudget* walked) {
  ValueCells<SheetCell, const std::function<CellValue(BiffValue)>&> form{globals.strings, convert, {}};
  return read_sheet_cells(stream, globals, offset, max_cost, walked, form);
}

ExtractResult<BiffSheetText> read_biff_sheet_text(std::span<const uint8_t> stream, const BiffGlobals& globals,
                                                  uint32_t offset, uint64_t max_cost,
                                                  const std::function<std::string(const BiffValue&)>& text_of,
                                                  ExtractionBudget* walked) {
  TextCells form{globals.strings, text_of, {}, {}};
  auto cells = read_sheet_cells(stream, globals, offset, max_cost, walked, form);
  if (!cells) return std::unexpected(std::move(cells).error());
  return BiffSheetText{std::move(form.own), std::move(*cells)};
}

}  // namespace tarnwick::detail
