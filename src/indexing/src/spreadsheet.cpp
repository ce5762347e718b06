#include "tarnwick/indexing/spreadsheet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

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

namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// `date` in ISO form, "2024-03-15", followed by the time of day `second`
// when it is not midnight: "1964-03-23 01:00:00".
std::string date_text(std::chrono::year_month_day date, int64_t second) {
  std::string out = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  if (second != 0)
    fmt::format_to(std::back_inserter(out), " {:02}:{:02}:{:02}", second / 3600, second / 60 % 60, second % 60);
  return out;
}

// The number written by the `count` digits at `at` of `text`; none when
// they are not all there.
std::optional<int> digits_at(std::string_view text, size_t at, size_t count) {
  if (text.size() < at + count) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The text `serial_date_text` gives for the date and time an ISO 8601 text
// names as XML Schema writes one: "2023-11-02", optionally "T14:30" and
// ":00" and a fraction of a second, then optionally a zone, "Z" or
// "+01:00", which changes nothing: the time is read as written, as the
// sheet shows it. None for any other text, or a day no calendar has.
std::optional<std::string> iso_date_text(std::string_view text) {
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  size_t at = 10;
  int64_t second = 0;
  if (at < text.size() && text[at] == 'T') {
    const auto hours = digits_at(text, at + 1, 2);
    const auto minutes = digits_at(text, at + 4, 2);
    if (!hours || !minutes || text[at + 3] != ':' || *hours > 23 || *minutes > 59) return std::nullopt;
    second = int64_t{*hours} * 3600 + *minutes * 60;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      const auto seconds = digits_at(text, at + 1, 2);
      if (!seconds || *seconds > 59) return std::nullopt;
      second += *seconds;
      at += 3;
      if (at < text.size() && text[at] == '.') {
        // Rounded to the second as a sheet shows it: up from a half.
        const auto first = digits_at(text, at + 1, 1);
        if (!first) return std::nullopt;
        if (*first >= 5) ++second;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9';) ++at;
      }
    }
  }
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const auto hours = digits_at(text, at + 1, 2);
    const auto minutes = digits_at(text, at + 4, 2);
    if (!hours || !minutes || text[at + 3] != ':' || *hours > 14 || *minutes > 59) return std::nullopt;
    at += 6;
  }
  if (at != text.size()) return std::nullopt;
  // 23:59:59.5 is the next day's midnight.
  std::chrono::year_month_day shown = date;
  if (second == kSecondsPerDay) {
    shown = std::chrono::sys_days{date} + std::chrono::days{1};
    second = 0;
  }
  if (shown.year() > std::chrono::year{9999}) return std::nullopt;
  return date_text(shown, second);
}

}  // namespace

std::string cell_text(const CellValue& value) {
  struct Visitor {
    std::string operator()(EmptyCell) const { return {}; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return float_text(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(DateTimeSerial v) const {
      if (!v.duration) {
        if (auto date = serial_date_text(v.serial, v.date1904)) return std::move(*date);
      }
      return float_text(v.serial);
    }
    std::string operator()(const IsoDateTimeText& v) const { return iso_date_text(v.text).value_or(v.text); }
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

ExtractResult<std::string> extract_workbook_text(Workbook& workbook, const std::function<bool()>& cancelled) {
  // Each sheet's cells are released before the next is read.
  std::string out;
  const uint64_t bound = extraction_limit();
  bool refused = false;
  for (const std::string& name : workbook.sheet_names()) {
    if (cancelled && cancelled()) return std::unexpected(ExtractFailure{"the run was cancelled", true});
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

std::optional<std::string> serial_date_text(double serial, bool date1904) {
  // 9999-12-31, the last day a sheet shows, in either system.
  const int64_t last_day = date1904 ? 2'957'003 : 2'958'465;
  if (!(serial >= 0 && serial < static_cast<double>(last_day + 1))) return std::nullopt;
  // Rounded to the second before the day is taken: 23:59:59.6 is the next
  // day's midnight, as a sheet shows it.
  const int64_t seconds = std::llround(serial * static_cast<double>(kSecondsPerDay));
  const int64_t day = seconds / kSecondsPerDay;
  const int64_t second = seconds % kSecondsPerDay;
  if (day < (date1904 ? 0 : 1) || day > last_day) return std::nullopt;
  if (!date1904 && day == 60) {
    // The day Excel counts and no calendar has.
    return date_text(std::chrono::year_month_day{std::chrono::year{1900}, std::chrono::February, std::chrono::day{29}},
                     second);
  }
  // Days from 1970-01-01: it is serial 25569 in the 1900 system (one less
  // before the missing leap day) and serial 24107 in the 1904 one.
  const int64_t from_1970 = day - (date1904 ? 24'107 : day < 60 ? 25'568 : 25'569);
  return date_text(std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{from_1970}}}, second);
}

NumberFormatKind builtin_number_format_kind(uint32_t id) {
  if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
      (id >= 50 && id <= 58))
    return NumberFormatKind::Date;
  if ((id >= 18 && id <= 21) || id == 32 || id == 33 || (id >= 45 && id <= 47)) return NumberFormatKind::Duration;
  return NumberFormatKind::Number;
}

NumberFormatKind number_format_kind(std::string_view code) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
  auto starts_with = [&](size_t at, std::string_view word) {
    if (code.size() - at < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (lower(code[at + k]) != word[k]) return false;
    return true;
  };
  bool date = false;
  bool time = false;
  bool elapsed = false;
  char last_part = 0;           // d, y, h, s or m: the last part of a date or time seen
  bool months_pending = false;  // a run of m not after an hour: months, unless a second follows
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = lower(code[i]);
    if (c == ';') break;
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is literal
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inner = code.substr(i + 1, close - i - 1);
      // Elapsed time ([h], [mm], [ss]) counts; colours, conditions and
      // locales do not.
      const char first = inner.empty() ? 0 : lower(inner[0]);
      elapsed = elapsed || ((first == 'h' || first == 'm' || first == 's') &&
                            std::all_of(inner.begin(), inner.end(), [&](char k) { return lower(k) == first; }));
      i = close;
    } else if (starts_with(i, "am/pm") || starts_with(i, "a/p")) {
      time = true;
      i += starts_with(i, "am/pm") ? 4 : 2;
    } else if (c == 'd' || c == 'y' || c == 'h' || c == 's' || c == 'm') {
      if (c == 'm') {
        if (last_part == 'h') {
          time = true;
        } else {
          months_pending = true;
        }
      } else {
        if (months_pending) (c == 's' ? time : date) = true;
        months_pending = false;
        (c == 'd' || c == 'y' ? date : time) = true;
      }
      last_part = c;
      while (i + 1 < code.size() && lower(code[i + 1]) == c) ++i;
    }
  }
  if (months_pending) date = true;
  if (elapsed) return NumberFormatKind::Duration;
  if (date) return NumberFormatKind::Date;
  return time ? NumberFormatKind::Duration : NumberFormatKind::Number;
}

CellValue number_cell(double number, NumberFormatKind kind, bool date1904) {
  if (kind == NumberFormatKind::Number) return number;
  return DateTimeSerial{number, date1904, kind == NumberFormatKind::Duration};
}

}  // namespace tarnwick
