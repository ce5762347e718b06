// The .xlsx reader: a ZIP package of XML parts.
//   xl/workbook.xml             <workbookPr date1904=".."/> (SpreadsheetML's, a child of <workbook>),
//                               <sheet name=".." r:id=".."/> in workbook order
//   xl/_rels/workbook.xml.rels  <Relationship Id=".." Target=".." Type=".."/>
//   xl/sharedStrings.xml        <si> with <t> or rich-text <r><t>, no <rPh>
//   xl/styles.xml               <numFmt numFmtId formatCode/>, <cellXfs><xf numFmtId/>
//   xl/worksheets/sheetN.xml    <row r><c r="B2" t=".." s=".."><v>..</v> or <is><t>..</t></is>
// A number cell whose style's number format shows a date or a duration is a
// date-time serial (counted from 1904 when date1904 is set); every other
// number is a 64-bit float. A value is read as XML Schema reads it (white
// space around it dropped, a number's sign "+"); one that still cannot be
// read costs its own cell only: a number or a boolean keeps its text as
// written, a shared-string index that names no string gives nothing.
//
// One budget, the extraction bound, holds what a workbook keeps at once:
// the archive's list of entries, the window of the part being parsed (a
// part is read as it inflates, never whole), every item of its tables
// (shared strings, sheets, relationships, number formats) and every cell
// of the sheet being read is taken from it, each item by its place in
// memory and its text; a sheet's cells go back to it once the sheet's text
// is written. A cell of a shared string holds its place in the table, so a
// small package that repeats one large string in a million cells costs a
// million places, and the text bound stops its text. A sheet that would
// overdraw the budget fails (and is left out like any damaged sheet);
// tables that would fail the workbook. A second bound, a few times the
// first and never given back, holds the bytes inflated in all, so that a
// thousand sheets pointing at one large part cannot keep the reader
// inflating for minutes.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "biff_reader.h"
#include "quorlin/common/utf8.h"
#include "tarnwick/indexing/spreadsheet.h"
#include "tarnwick/indexing/xml_pull_reader.h"
#include "tarnwick/indexing/zip_archive.h"
#include "xml_part.h"

namespace tarnwick {
namespace {

// The local part of a qualified name: "x:row" and "row" both give "row".
std::string_view local_name(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "AB12" -> zero-based (row 11, column 27); none for anything else.
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_reference(std::string_view ref) {
  uint64_t column = 0;
  size_t i = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    column = column * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
    if (column > 0xFFFFFFFF) return std::nullopt;
    ++i;
  }
  auto row = parse_u32(ref.substr(i));
  if (i == 0 || !row || *row == 0) return std::nullopt;
  return std::pair<uint32_t, uint32_t>{*row - 1, static_cast<uint32_t>(column - 1)};
}

// A number, an index into the shared strings, as XML Schema writes one: a
// sign "+" may come first.
std::optional<uint32_t> parse_schema_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_u32(text);
}

std::optional<double> parse_schema_double(std::string_view text) {
  // from_chars takes a "-" but no "+".
  if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<bool> parse_schema_boolean(std::string_view text) {
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  return std::nullopt;
}

std::optional<CellError> parse_error(std::string_view text) {
  if (text == "#DIV/0!") return CellError::Div0;
  if (text == "#N/A") return CellError::NA;
  if (text == "#NAME?") return CellError::Name;
  if (text == "#NULL!") return CellError::Null;
  if (text == "#NUM!") return CellError::Num;
  if (text == "#REF!") return CellError::Ref;
  if (text == "#VALUE!") return CellError::Value;
  if (text == "#GETTING_DATA") return CellError::GettingData;
  return std::nullopt;
}

std::optional<uint16_t> escaped_unit(std::string_view text, size_t at) {
  if (text.size() - at < 7 || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return std::nullopt;
  uint16_t unit = 0;
  auto [end, ec] = std::from_chars(text.data() + at + 2, text.data() + at + 6, unit, 16);
  if (ec != std::errc() || end != text.data() + at + 6) return std::nullopt;
  return unit;
}

// Excel writes a character that XML cannot hold (a carriage return, a
// control character) as "_xHHHH_", one UTF-16 unit in four hexadecimal
// digits, and an underscore that would start such a form as "_x005F_":
// "_x005F_x0041_" is the text "_x0041_". Decodes them in place; two escapes
// that form a surrogate pair give one character, a lone surrogate U+FFFD.
// Every escape is longer than what it stands for, so the text only shrinks.
void decode_escapes(std::string& text) {
  size_t at = text.find("_x");
  if (at == std::string::npos) return;
  size_t out = at;
  std::string character;
  while (at < text.size()) {
    auto unit = escaped_unit(text, at);
    if (!unit) {
      text[out++] = text[at++];
      continue;
    }
    at += 7;
    char32_t code = *unit;
    if (code >= 0xD800 && code <= 0xDBFF) {
      auto low = escaped_unit(text, at);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        at += 7;
      }
    }
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    character.clear();
    quorlin::append_utf8(character, code);
    text.replace(out, character.size(), character);
    out += character.size();
  }
  text.resize(out);
}

// Appends the character data of the current event (text, CDATA, a resolved
// reference) to `out`; other events add nothing.
void append_character_data(const XmlEvent& event, std::string& out) {
  if (event.kind == XmlEventKind::Text || event.kind == XmlEventKind::CData) {
    out.append(event.text);
  } else if (event.kind == XmlEventKind::Reference) {
    out += resolve_reference(event.name).value_or("");
  }
}

// The place of one entry of a hash map in memory: its key and value, the
// node's link and hash, and its bucket.
template <typename Map>
constexpr size_t kNodeCost = sizeof(typename Map::value_type) + 3 * sizeof(void*);

// SpreadsheetML's namespaces, transitional and strict.
constexpr std::string_view kSpreadsheetNamespaces[] = {"http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                                                       "http://purl.oclc.org/ooxml/spreadsheetml/main"};

// Whether the element `qualified`, whose prefix is bound to `uri` where it
// stands, is SpreadsheetML's: by its namespace, or, where none is declared,
// by having no prefix, as in a part written without namespaces. Excel's
// extensions reuse its names in namespaces of their own ("x14:workbookPr").
bool is_spreadsheet_element(std::string_view qualified, std::optional<std::string_view> uri) {
  if (!uri) return qualified.find(':') == std::string_view::npos;
  return std::find(std::begin(kSpreadsheetNamespaces), std::end(kSpreadsheetNamespaces), *uri) !=
         std::end(kSpreadsheetNamespaces);
}

// Resolves a relationship target against the folder "xl/".
std::string part_path(std::string_view target) {
  if (target.starts_with("/")) return std::string(target.substr(1));
  std::string path = "xl/";
  while (target.starts_with("../")) target.remove_prefix(3), path.clear();
  return path + std::string(target);
}

class XlsxWorkbook final : public Workbook {
 public:
  // The bytes inflated in all, as a multiple of the budget.
  static constexpr uint64_t kInflationPerBudget = 4;

  XlsxWorkbook(std::string bytes, uint64_t budget)
      : bytes_(std::move(bytes)),
        budget_(budget),
        inflation_(budget > UINT64_MAX / kInflationPerBudget ? UINT64_MAX : budget * kInflationPerBudget) {}

  ExtractResult<void> load();

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    for (const auto& sheet : sheets_) names.push_back(sheet.name);
    return names;
  }

  ExtractResult<SheetCells> read_sheet(std::string_view name) override;

  // What the sheet held (the window of its part, its cells when they had
  // to be sorted) goes back to the budget once its text is written.
  ExtractResult<void> append_sheet_text(std::string_view name, std::string& out, uint64_t bound) override {
    const uint64_t before = budget_.left();
    auto appended = append_text(name, out, bound);
    budget_.give_back(before - budget_.left());
    return appended;
  }

 private:
  struct SheetRef {
    std::string name;
    std::string part;
  };

  ExtractResult<void> load_relationships(std::unordered_map<std::string, std::string>& targets,
                                         std::string& shared_strings_part, std::string& styles_part);
  ExtractResult<void> load_shared_strings(const std::string& part);
  // Calls `each(text)` for every item of the shared strings in `part`; an
  // item for which it returns false fails the table as beyond the bound.
  template <typename Each>
  ExtractResult<void> read_shared_strings(const std::string& part, ExtractionBudget* inflation, Each&& each);
  ExtractResult<void> load_styles(const std::string& part);

  // Calls `each(row, column, type, style, value)` for every cell of
  // `sheet` that holds a value, in the order of its part, until it fails.
  template <typename Each>
  ExtractResult<void> read_cells(const SheetRef& sheet, Each&& each);
  // The value of a cell whose type is not "s"; empty for a value of white
  // space alone.
  CellValue cell_value(std::string_view type, uint32_t style, std::string& value) const;
  // The text of a cell whose type is not "s"; `value` may be moved from.
  std::string own_text(std::string_view type, uint32_t style, std::string& value) const {
    CellValue made = cell_value(type, style, value);
    if (auto* held = std::get_if<std::string>(&made)) return std::move(*held);
    return cell_text(made);
  }
  // The item of the shared strings that the value of a cell of type "s"
  // names; none when it names none.
  std::optional<uint32_t> shared_string_index(std::string_view value) const {
    auto index = parse_schema_u32(trim_xml_space(value));
    if (!index || *index >= shared_strings_.size()) return std::nullopt;
    return *index;
  }
  ExtractResult<void> append_text(std::string_view name, std::string& out, uint64_t bound);
  ExtractResult<void> append_sorted_text(const SheetRef& sheet, std::string& out, uint64_t bound);

  // Opens the part `name` for parsing as it inflates, paying what it
  // inflates from `inflation` (by default the workbook's bound).
  ExtractResult<std::unique_ptr<detail::XmlPart>> open_part(std::string_view name, bool trim_text,
                                                            ExtractionBudget* inflation = nullptr) {
    return detail::XmlPart::open(*archive_, name, trim_text, budget_, inflation ? *inflation : inflation_);
  }

  std::string bytes_;
  std::optional<ZipArchive> archive_;
  ExtractionBudget budget_;
  ExtractionBudget inflation_;
  std::vector<SheetRef> sheets_;
  size_t next_lookup_ = 0;  // find_sheet's cursor
  detail::BiffStrings shared_strings_;
  std::vector<NumberFormatKind> style_kinds_;  // per cell format (xf) index
  bool date1904_ = false;
};

ExtractResult<void> XlsxWorkbook::load_relationships(std::unordered_map<std::string, std::string>& targets,
                                                     std::string& shared_strings_part, std::string& styles_part) {
  auto part = open_part("xl/_rels/workbook.xml.rels", true);
  if (!part) return std::unexpected(part.error());
  XmlPullReader& reader = (*part)->reader();
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    if (event->kind == XmlEventKind::End) return {};
    if (event->kind != XmlEventKind::StartTag && event->kind != XmlEventKind::EmptyTag) continue;
    if (local_name(event->name) != "Relationship") continue;
    auto id = reader.attribute("Id");
    auto target = reader.attribute("Target");
    if (!id || !target) continue;
    std::string type = reader.attribute("Type").value_or("");
    std::string path = part_path(*target);
    if (type.ends_with("/sharedStrings")) shared_strings_part = path;
    if (type.ends_with("/styles")) styles_part = path;
    if (!budget_.pay(kNodeCost<std::unordered_map<std::string, std::string>> + id->size() + path.size()))
      return bound_failure("relationships beyond the size cap");
    targets.emplace(*id, std::move(path));
  }
}

template <typename Each>
ExtractResult<void> XlsxWorkbook::read_shared_strings(const std::string& part, ExtractionBudget* inflation,
                                                     Each&& each) {
  auto opened = open_part(part, false, inflation);
  if (!opened) return std::unexpected(opened.error());
  XmlPullReader& reader = (*opened)->reader();
  std::string current;
  bool in_item = false;
  bool in_text = false;
  int phonetic_depth = 0;
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    std::string_view name = local_name(event->name);
    switch (event->kind) {
      case XmlEventKind::End:
        return {};
      case XmlEventKind::StartTag:
        if (name == "si") {
          in_item = true;
          current.clear();
        } else if (name == "rPh") {
          ++phonetic_depth;
        } else if (name == "t") {
          in_text = in_item && phonetic_depth == 0;
        }
        break;
      case XmlEventKind::EmptyTag:
        if (name == "si" && !each(std::string_view())) return bound_failure("shared strings beyond the size cap");
        break;
      case XmlEventKind::EndTag:
        if (name == "si") {
          decode_escapes(current);
          if (!each(std::string_view(current))) return bound_failure("shared strings beyond the size cap");
          current.clear();
          in_item = false;
        } else if (name == "rPh") {
          --phonetic_depth;
        } else if (name == "t") {
          in_text = false;
        }
        break;
      default:
        if (!in_text) break;
        append_character_data(*event, current);
        if (current.size() > budget_.left()) return bound_failure("shared strings beyond the size cap");
    }
  }
}

// The table is read twice, counted then filled, so that it is made at its
// size: grown as it was read, it would hold up to twice its text. Only the
// second reading counts against the bound on inflation: the first costs
// at most as much time again, once.
ExtractResult<void> XlsxWorkbook::load_shared_strings(const std::string& part) {
  if (archive_->find(part) == nullptr) return {};
  uint64_t entries = 0;
  uint64_t text_size = 0;
  ExtractionBudget counting = inflation_;
  auto counted = read_shared_strings(part, &counting, [&](std::string_view text) {
    ++entries;
    text_size += text.size();
    return entries * detail::BiffStrings::kEntryCost + text_size <= budget_.left();
  });
  if (!counted) return counted;
  if (!budget_.pay(entries * detail::BiffStrings::kEntryCost + text_size))
    return bound_failure("shared strings beyond the size cap");
  shared_strings_.reserve(entries, text_size);
  return read_shared_strings(part, nullptr, [&](std::string_view text) {
    // The part reads the same both times; anything else is damage.
    if (shared_strings_.size() == entries || shared_strings_.text().size() + text.size() > text_size) return false;
    shared_strings_.push_back(text);
    return true;
  });
}

ExtractResult<void> XlsxWorkbook::load_styles(const std::string& part) {
  if (archive_->find(part) == nullptr) return {};
  auto opened = open_part(part, true);
  if (!opened) return std::unexpected(opened.error());
  XmlPullReader& reader = (*opened)->reader();
  std::unordered_map<uint32_t, NumberFormatKind> custom_formats;
  bool in_cell_formats = false;
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    if (event->kind == XmlEventKind::End) return {};
    std::string_view name = local_name(event->name);
    if (event->kind == XmlEventKind::EndTag && name == "cellXfs") in_cell_formats = false;
    if (event->kind != XmlEventKind::StartTag && event->kind != XmlEventKind::EmptyTag) continue;
    if (name == "cellXfs") {
      in_cell_formats = event->kind == XmlEventKind::StartTag;
    } else if (name == "numFmt") {
      auto id = parse_u32(reader.attribute("numFmtId").value_or(""));
      if (!id) continue;
      if (!budget_.pay(kNodeCost<decltype(custom_formats)>))
        return bound_failure("number formats beyond the size cap");
      custom_formats[*id] = number_format_kind(reader.attribute("formatCode").value_or(""));
    } else if (name == "xf" && in_cell_formats) {
      auto id = parse_u32(reader.attribute("numFmtId").value_or("0")).value_or(0);
      auto custom = custom_formats.find(id);
      if (!reserve_paid(style_kinds_, style_kinds_.size() + 1, budget_))
        return bound_failure("cell formats beyond the size cap");
      style_kinds_.push_back(custom != custom_formats.end() ? custom->second : builtin_number_format_kind(id));
    }
  }
}

ExtractResult<void> XlsxWorkbook::load() {
  auto archive = ZipArchive::open(bytes_, budget_.left());
  if (!archive) return std::unexpected(archive.error());
  archive_ = std::move(*archive);
  if (!budget_.pay(archive_->cost())) return bound_failure("archive beyond the size cap");

  std::unordered_map<std::string, std::string> targets;
  std::string shared_strings_part = "xl/sharedStrings.xml";
  std::string styles_part = "xl/styles.xml";
  if (archive_->find("xl/_rels/workbook.xml.rels") != nullptr) {
    auto rels = load_relationships(targets, shared_strings_part, styles_part);
    if (!rels) return rels;
  }

  auto workbook = open_part("xl/workbook.xml", true);
  if (!workbook) return std::unexpected(workbook.error());
  XmlPullReader& reader = (*workbook)->reader();
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    if (event->kind == XmlEventKind::End) break;
    if (event->kind != XmlEventKind::StartTag && event->kind != XmlEventKind::EmptyTag) continue;
    if (local_name(event->name) == "workbookPr") {
      // Only the workbook's own properties set the date system.
      if (is_spreadsheet_element(event->name, reader.namespace_of(event->name)) &&
          local_name(reader.parent()) == "workbook" &&
          is_spreadsheet_element(reader.parent(), reader.parent_namespace()))
        date1904_ = parse_schema_boolean(trim_xml_space(reader.attribute("date1904").value_or(""))).value_or(false);
      continue;
    }
    if (local_name(event->name) != "sheet") continue;
    auto name = reader.attribute("name");
    // The relationship namespace's prefix is usually "r", but any will do.
    auto id = reader.prefixed_attribute("id");
    if (!name) continue;
    std::string part;
    if (id) {
      auto target = targets.find(*id);
      if (target != targets.end()) part = target->second;
    }
    if (part.empty()) {
      // Without relationships, sheets are numbered in workbook order.
      part = "xl/worksheets/sheet" + std::to_string(sheets_.size() + 1) + ".xml";
    }
    if (!budget_.pay(sizeof(SheetRef) + name->size() + part.size()))
      return bound_failure("sheets beyond the size cap");
    sheets_.push_back({std::move(*name), std::move(part)});
  }
  workbook->reset();

  auto strings = load_shared_strings(shared_strings_part);
  if (!strings) return strings;
  return load_styles(styles_part);
}

template <typename Each>
ExtractResult<void> XlsxWorkbook::read_cells(const SheetRef& sheet, Each&& each) {
  auto part = open_part(sheet.part, false);
  if (!part) return std::unexpected(part.error());
  XmlPullReader& reader = (*part)->reader();
  uint32_t row = 0;
  uint32_t next_row = 0;
  uint32_t next_column = 0;
  // The cell being read.
  bool in_cell = false;
  std::string type;
  uint32_t style = 0;
  uint32_t cell_row = 0;
  uint32_t cell_column = 0;
  std::string value;
  bool has_value = false;
  bool in_value = false;  // inside <v> or an inline <t>
  int phonetic_depth = 0;

  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    std::string_view local = local_name(event->name);
    switch (event->kind) {
      case XmlEventKind::End:
        return {};
      case XmlEventKind::StartTag:
      case XmlEventKind::EmptyTag:
        if (local == "row") {
          auto r = parse_u32(reader.attribute("r").value_or(""));
          row = r && *r > 0 ? *r - 1 : next_row;
          next_row = row + 1;
          next_column = 0;
        } else if (local == "c") {
          auto ref = parse_cell_reference(reader.attribute("r").value_or(""));
          cell_row = ref ? ref->first : row;
          cell_column = ref ? ref->second : next_column;
          next_column = cell_column + 1;
          type = reader.attribute("t").value_or("n");
          style = parse_u32(reader.attribute("s").value_or("0")).value_or(0);
          value.clear();
          has_value = false;
          in_cell = event->kind == XmlEventKind::StartTag;
        } else if (in_cell && local == "rPh") {
          ++phonetic_depth;
        } else if (in_cell && (local == "v" || (local == "t" && phonetic_depth == 0))) {
          in_value = event->kind == XmlEventKind::StartTag;
          has_value = true;
        }
        break;
      case XmlEventKind::EndTag:
        if (local == "v" || local == "t") {
          in_value = false;
        } else if (local == "rPh") {
          --phonetic_depth;
        } else if (local == "c" && in_cell) {
          in_cell = false;
          if (!has_value) break;
          auto added = each(cell_row, cell_column, std::string_view(type), style, value);
          if (!added) return added;
        }
        break;
      default:
        if (!in_value) break;
        append_character_data(*event, value);
        // One value may not hold more than all that is left.
        if (value.size() > budget_.left()) return bound_failure("cell beyond the size cap");
    }
  }
}

CellValue XlsxWorkbook::cell_value(std::string_view type, uint32_t style, std::string& value) const {
  if (type == "str" || type == "inlineStr") {
    decode_escapes(value);
    return CellValue(std::move(value));
  }
  const std::string_view read = trim_xml_space(value);
  if (type == "b") {
    if (auto flag = parse_schema_boolean(read)) return CellValue(*flag);
    return CellValue(std::string(read));
  }
  if (type == "e") {
    // An error without a kind of its own here (a newer Excel's "#SPILL!",
    // "#CALC!") reads as written too.
    if (auto error = parse_error(read)) return CellValue(*error);
    return CellValue(std::string(read));
  }
  if (type == "d") return CellValue(IsoDateTimeText{std::string(read)});
  if (read.empty()) return CellValue(EmptyCell{});
  // A number in another notation ("1,5") is still the cell's text.
  auto number = parse_schema_double(read);
  if (!number) return CellValue(std::string(read));
  return number_cell(*number, style < style_kinds_.size() ? style_kinds_[style] : NumberFormatKind::Number, date1904_);
}

ExtractResult<SheetCells> XlsxWorkbook::read_sheet(std::string_view name) {
  const SheetRef* sheet = find_sheet(sheets_, name, next_lookup_);
  if (sheet == nullptr) return extract_failure("no sheet named " + std::string(name));
  SheetCells cells;
  auto read = read_cells(*sheet, [&](uint32_t row, uint32_t column, std::string_view type, uint32_t style,
                                   std::string& value) -> ExtractResult<void> {
    CellValue cell;
    if (type == "s") {
      auto index = shared_string_index(value);
      if (!index) return {};
      cell = std::string(shared_strings_[*index]);
    } else {
      cell = cell_value(type, style, value);
      if (std::holds_alternative<EmptyCell>(cell)) return {};
    }
    // A cell costs its place and its text: a number's digits at most 32
    // bytes, a text its bytes. Counting the place too keeps a sheet of
    // millions of tiny cells within the bound.
    size_t cost = sizeof(SheetCell) +
                  (std::holds_alternative<std::string>(cell) ? std::get<std::string>(cell).size() : 32);
    if (!budget_.pay(cost)) return bound_failure("workbook text beyond the size cap");
    cells.push_back({row, column, std::move(cell)});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return cells;
}

// Cells come in order as a rule: their text goes straight into `out`, and
// the sheet holds nothing but the window of its part. A sheet found out of
// order is read again into cells that are sorted before their text is
// written.
ExtractResult<void> XlsxWorkbook::append_text(std::string_view name, std::string& out, uint64_t bound) {
  const SheetRef* sheet = find_sheet(sheets_, name, next_lookup_);
  if (sheet == nullptr) return extract_failure("no sheet named " + std::string(name));
  const size_t start = out.size();
  bool out_of_order = false;
  bool full = false;
  std::optional<std::pair<uint32_t, uint32_t>> last;
  auto in_order = read_cells(*sheet, [&](uint32_t row, uint32_t column, std::string_view type, uint32_t style,
                                         std::string& value) -> ExtractResult<void> {
    if (last && std::pair(row, column) < *last) {
      out_of_order = true;
      return extract_failure("cells out of order");
    }
    last = std::pair(row, column);
    if (type == "s") {
      if (auto index = shared_string_index(value)) append_cell_text(out, shared_strings_[*index]);
    } else {
      append_cell_text(out, own_text(type, style, value));
    }
    if (out.size() <= bound) return {};
    full = true;
    return extract_failure("text past its bound");
  });
  if (in_order || full) return {};
  out.resize(start);
  if (!out_of_order) return in_order;
  return append_sorted_text(*sheet, out, bound);
}

ExtractResult<void> XlsxWorkbook::append_sorted_text(const SheetRef& sheet_ref, std::string& out, uint64_t bound) {
  detail::BiffSheetText sheet;
  auto read = read_cells(sheet_ref, [&](uint32_t row, uint32_t column, std::string_view type, uint32_t style,
                                        std::string& value) -> ExtractResult<void> {
    detail::BiffTextCell cell{row, column};
    if (type == "s") {
      auto index = shared_string_index(value);
      if (!index) return {};
      cell.start = shared_strings_.start(*index);
      cell.size = static_cast<uint32_t>(shared_strings_[*index].size()) & 0x7FFFFFFF;
      cell.shared = 1;
    } else {
      const std::string text = own_text(type, style, value);
      if (sheet.own.size() + text.size() > UINT32_MAX / 2 ||
          !reserve_paid(sheet.own, sheet.own.size() + text.size(), budget_))
        return bound_failure("workbook text beyond the size cap");
      cell.start = static_cast<uint32_t>(sheet.own.size());
      cell.size = static_cast<uint32_t>(text.size()) & 0x7FFFFFFF;
      sheet.own += text;
    }
    if (cell.size == 0) return {};
    if (!reserve_paid(sheet.cells, sheet.cells.size() + 1, budget_))
      return bound_failure("workbook text beyond the size cap");
    sheet.cells.push_back(cell);
    return {};
  });
  if (!read) return read;
  auto before = [](const detail::BiffTextCell& a, const detail::BiffTextCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  // The sort takes a buffer of half the cells.
  if (!budget_.pay((sheet.cells.size() + 1) / 2 * sizeof(detail::BiffTextCell)))
    return bound_failure("workbook text beyond the size cap");
  std::stable_sort(sheet.cells.begin(), sheet.cells.end(), before);
  for (const detail::BiffTextCell& cell : sheet.cells) {
    append_cell_text(out, sheet.text_of(cell, shared_strings_));
    if (out.size() > bound) break;
  }
  return {};
}

}  // namespace

namespace {

ExtractResult<std::unique_ptr<Workbook>> open_workbook(std::string bytes, uint64_t budget) {
  auto workbook = std::make_unique<XlsxWorkbook>(std::move(bytes), budget);
  auto loaded = workbook->load();
  if (!loaded) return std::unexpected(loaded.error());
  return std::unique_ptr<Workbook>(std::move(workbook));
}

}  // namespace

ExtractResult<std::unique_ptr<Workbook>> read_xlsx_workbook(std::string_view bytes, uint64_t budget) {
  return open_workbook(std::string(bytes), budget);
}

ExtractResult<std::unique_ptr<Workbook>> read_xlsx_workbook_file(std::string bytes) {
  return open_workbook(std::move(bytes), extraction_limit());
}

}  // namespace tarnwick
