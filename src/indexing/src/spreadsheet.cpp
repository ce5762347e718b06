#include "tarnwick/indexing/spreadsheet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tarnwick {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits, then laid out without an exponent.
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  std::string_view sci(buffer.data(), static_cast<size_t>(end - buffer.data()));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int n = static_cast<int>(digits.size());
  if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<size_t>(exponent - (n - 1)), '0');
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<size_t>(exponent + 1));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string cell_text(const CellValue& value) {
  struct Visitor {
    std::string operator()(EmptyCell) const { return {}; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return float_text(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(DateTimeSerial v) const { return float_text(v.serial); }
    std::string operator()(const IsoDateTimeText& v) const { return v.text; }
    std::string operator()(const IsoDurationText& v) const { return v.text; }
    std::string operator()(CellError v) const {
      switch (v) {
        case CellError::Div0: return "#DIV/0!";
        case CellError::NA: return "#N/A";
        case CellError::Name: return "#NAME?";
        case CellError::Null: return "#NULL!";
        case CellError::Num: return "#NUM!";
        case CellError::Ref: return "#REF!";
        case CellError::Value: return "#VALUE!";
        case CellError::GettingData: return "#GETTING_DATA";
      }
      return {};
    }
  };
  return std::visit(Visitor{}, value);
}

void append_cell_text(std::string& out, std::string_view text) {
  if (text.empty()) return;
  if (!out.empty()) out += ' ';
  out += text;
}

ExtractResult<void> Workbook::append_sheet_text(std::string_view name, std::string& out, uint64_t bound) {
  auto cells = read_sheet(name);
  if (!cells) return std::unexpected(std::move(cells).error());
  auto before = [](const SheetCell& a, const SheetCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  if (!std::is_sorted(cells->begin(), cells->end(), before)) std::stable_sort(cells->begin(), cells->end(), before);
  for (const SheetCell& cell : *cells) {
    // Each cell's text goes straight into the result, so that the text is
    // never held twice.
    const auto* held = std::get_if<std::string>(&cell.value);
    append_cell_text(out, held != nullptr ? std::string_view(*held) : std::string_view(cell_text(cell.value)));
    if (out.size() > bound) break;
  }
  return {};
}

ExtractResult<std::string> extract_workbook_text(Workbook& workbook) {
  // Each sheet's cells are released before the next is read.
  std::string out;
  const uint64_t bound = extraction_limit();
  bool refused = false;
  for (const std::string& name : workbook.sheet_names()) {
    auto appended = workbook.append_sheet_text(name, out, bound);
    refused = refused || (!appended && appended.error().beyond_bound);
    // Past the bound the text is refused whole: reading on would only
    // cost memory.
    if (out.size() > bound) return bound_failure("workbook text beyond the extraction bound");
  }
  // A workbook that lost only some sheets to the bound keeps the text of
  // the others, like one with a damaged sheet.
  if (refused && out.empty()) return bound_failure("every sheet with text beyond the extraction bound");
  return out;
}

bool is_builtin_date_format(uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool is_date_format_code(std::string_view code) {
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    switch (c) {
      case ';':
        return false;
      case '"': {
        size_t close = code.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      case '\\':
      case '_':
      case '*':
        ++i;  // the next character is literal
        break;
      case '[': {
        size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        std::string_view inner = code.substr(i + 1, close - i - 1);
        // Elapsed time ([h], [mm], [ss]) is a time; colours, conditions and
        // locales are not.
        if (!inner.empty() && std::all_of(inner.begin(), inner.end(), [&](char k) {
              char lower = static_cast<char>(k | 0x20);
              return lower == static_cast<char>(inner[0] | 0x20) && (lower == 'h' || lower == 'm' || lower == 's');
            }))
          return true;
        i = close;
        break;
      }
      default: {
        char lower = static_cast<char>(c | 0x20);
        if (c >= 'A' && c <= 'z' && (lower == 'd' || lower == 'm' || lower == 'y' || lower == 'h' || lower == 's'))
          return true;
      }
    }
  }
  return false;
}

}  // namespace tarnwick
