// The strict reader: a recursive-descent parser over the whole text.
//
// Positions follow one rule: an error found while looking at a byte that is
// not yet consumed is reported as if that byte were consumed (its own line
// and column); an error found after consuming bytes is reported at the last
// byte consumed. Recursion is bounded by kJsonMaxDepth.
#include "quorlin/common/json_reader.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

#include "quorlin/common/utf8.h"

namespace quorlin {
namespace {

// Message texts shared by several error sites in the parser.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A non-hex byte gives -1, which parse_hex4 notes as invalid while still consuming the byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a decimal text that the double range cannot hold: whether it is too
// large (true) rather than too small. Only the order of magnitude matters,
// so a saturated exponent is enough.
bool magnitude_overflows(std::string_view number) {
  // The magnitude is the decimal exponent of the leading nonzero digit. For "1e400", one integer
  // digit gives 0, and 0 + 400 ≥ 0 means too large. For "0.001e-400", two zeros after the point
  // give -3, and -3 - 400 < 0 means too small.
  size_t i = number[0] == '-' ? 1 : 0;
  int64_t magnitude = 0;
  bool seen_nonzero = false;
  int64_t integer_digits = 0;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (number[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++integer_digits;
  }
  if (seen_nonzero) {
    magnitude = integer_digits - 1;
  } else if (i < number.size() && number[i] == '.') {
    int64_t zeros = 0;
    for (++i; i < number.size() && number[i] == '0'; ++i) ++zeros;
    magnitude = -(zeros + 1);
  }
  while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    int64_t exponent = 0;
    for (; i < number.size(); ++i) {
      // The exponent is capped at 2^40 so that a long run of exponent digits cannot overflow
      // int64_t.
      exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), int64_t{1} << 40);
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude >= 0;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The text must hold a single value with only whitespace around it, so "1 2" fails at the 2 with
  // trailing characters.
  JsonResult<JsonValue> parse_document() {
    JsonResult<JsonValue> value = parse_value();
    if (!value) return value;
    skip_whitespace();
    if (!at_end()) return peek_error("trailing characters");
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Consumes one byte, keeping the line count.
  void advance() {
    // Only advance moves to a new line; bare ++pos_ is used wherever the byte is known not to be a
    // newline.
    if (text_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }

  // The last byte consumed.
  JsonPosition position() const { return {line_, pos_ - line_start_}; }
  // The next byte, as if consumed; the end of the text when there is none.
  JsonPosition peek_position() const {
    if (at_end()) return position();
    // A newline taken as if consumed starts the next line at column 0, the same as advance would
    // leave it.
    if (text_[pos_] == '\n') return {line_ + 1, 0};
    return {line_, pos_ + 1 - line_start_};
  }

  std::unexpected<JsonError> error(std::string_view message) const {
    return std::unexpected(JsonError(std::string(message), position()));
  }
  std::unexpected<JsonError> peek_error(std::string_view message) const {
    return std::unexpected(JsonError(std::string(message), peek_position()));
  }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        advance();
      } else {
        break;
      }
    }
  }

  JsonResult<JsonValue> parse_value() {
    skip_whitespace();
    if (at_end()) return peek_error(kEofValue);
    // A value's span runs from its first byte's own position to the last byte consumed, set below
    // once it parsed.
    const JsonPosition start = peek_position();
    JsonResult<JsonValue> value;
    switch (peek()) {
      case 'n': value = parse_ident("null", JsonValue::null()); break;
      case 't': value = parse_ident("true", JsonValue::boolean(true)); break;
      case 'f': value = parse_ident("false", JsonValue::boolean(false)); break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        value = parse_number();
        break;
      case '"': {
        ++pos_;
        std::string text;
        JsonStatus status = parse_string(text);
        if (!status) return std::unexpected(std::move(status).error());
        value = JsonValue::string(std::move(text));
        break;
      }
      case '[':
      case '{': {
        // The count is restored after each nested value, so it tracks the current nesting. With a
        // limit of D, the D-th nested open bracket fails.
        if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
        const bool is_object = peek() == '{';
        ++pos_;
        value = is_object ? parse_object() : parse_array();
        ++remaining_depth_;
        break;
      }
      default: return peek_error("expected value");
    }
    if (value) value->set_span(start, position());
    return value;
  }

  JsonResult<JsonValue> parse_ident(std::string_view word, JsonValue value) {
    // The first letter was already matched by the switch. Each later letter is consumed before the
    // comparison, so "nux" fails at the x, and "nu" at the end fails with EOF at the u.
    ++pos_;
    for (size_t i = 1; i < word.size(); ++i) {
      if (at_end()) return error(kEofValue);
      const char c = peek();
      advance();
      if (c != word[i]) return error("expected ident");
    }
    return value;
  }

  JsonResult<JsonValue> parse_number() {
    const size_t begin = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return error(kEofValue);
    const char first = peek();
    advance();
    uint64_t magnitude = 0;
    bool overflow = false;
    if (first == '0') {
      // A leading zero may not be followed by a digit, so "01" is rejected at the 1, while "0" and
      // "0.5" pass.
      if (!at_end() && is_digit(peek())) return peek_error(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      magnitude = static_cast<uint64_t>(first - '0');
      while (!at_end() && is_digit(peek())) {
        const auto digit = static_cast<uint64_t>(peek() - '0');
        // The check comes before multiplying. For 18446744073709551616, the last digit trips it,
        // and the number is then parsed as a double from its text.
        if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
        ++pos_;
      }
    } else {
      // After a '-', a non-digit is consumed and then reported, so "-a" fails at the a.
      return error(kInvalidNumber);
    }
    bool is_float = overflow;
    if (!at_end() && peek() == '.') {
      ++pos_;
      // "1." at the end of the text is an EOF, while "1.x" is an invalid number at the x.
      if (at_end()) return peek_error(kEofValue);
      if (!is_digit(peek())) return peek_error(kInvalidNumber);
      while (!at_end() && is_digit(peek())) ++pos_;
      is_float = true;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      // "1e" or "1e+" at the end of the text reports EOF at its last byte.
      if (at_end()) return error(kEofValue);
      const char c = peek();
      advance();
      if (!is_digit(c)) return error(kInvalidNumber);
      while (!at_end() && is_digit(peek())) ++pos_;
      is_float = true;
    }
    std::string_view raw = text_.substr(begin, pos_ - begin);
    JsonValue number;
    if (!is_float) {
      if (!negative) {
        number = JsonValue::u64(magnitude);
      } else if (magnitude == 0) {
        number = JsonValue::f64(-0.0);  // an integer cannot carry the sign of -0
      } else if (magnitude <= (uint64_t{1} << 63)) {
        number = JsonValue::i64(static_cast<int64_t>(0 - magnitude));
      } else {
        number = JsonValue::f64(-static_cast<double>(magnitude));
      }
    } else {
      double value = 0;
      const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
      // from_chars reports out of range for both overflow and underflow, and magnitude_overflows
      // tells them apart. Underflow keeps the sign: "1e-400" gives 0.0 and "-1e-400" gives -0.0.
      if (ec == std::errc::result_out_of_range) {
        if (magnitude_overflows(raw)) return error("number out of range");
        value = negative ? -0.0 : 0.0;
      } else if (ec != std::errc() || end != raw.data() + raw.size()) {
        return error(kInvalidNumber);  // not reached: the grammar was checked above
      }
      number = JsonValue::f64(value);
    }
    // The raw text is kept beside the parsed number.
    return JsonValue::number_with_text(std::move(number), std::string(raw));
  }

  // Reads the rest of a string whose opening quote is consumed.
  JsonStatus parse_string(std::string& out) {
    bool bad_utf8 = false;
    // Unescaped bytes are copied in runs rather than one at a time, and the run restarts after
    // each escape.
    size_t run = pos_;  // start of the bytes not yet copied
    while (true) {
      if (at_end()) return error(kEofString);
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        out.append(text_.substr(run, pos_ - run));
        ++pos_;
        break;
      }
      if (c == '\\') {
        out.append(text_.substr(run, pos_ - run));
        ++pos_;
        JsonStatus status = parse_escape(out);
        if (!status) return status;
        run = pos_;
      } else if (c < 0x20) {
        advance();
        // The raw control byte is consumed first so the error lands on it, and a raw newline here
        // counts as a new line.
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c < 0x80) {
        ++pos_;
      } else {
        const size_t length =
            utf8_sequence_length(reinterpret_cast<const uint8_t*>(text_.data() + pos_), text_.size() - pos_);
        // A length of zero is taken as an invalid sequence: it is flagged and skipped by one byte,
        // and the scan goes on to find the closing quote.
        if (length == 0) {
          bad_utf8 = true;
          ++pos_;
        } else {
          pos_ += length;
        }
      }
    }
    // Checked once the string is whole, so that its syntax errors come first.
    if (bad_utf8) return error("invalid unicode code point");
    return {};
  }

  JsonStatus parse_escape(std::string& out) {
    if (at_end()) return error(kEofString);
    const char c = peek();
    advance();
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': break;
      default: return error(kInvalidEscape);
    }
    JsonResult<uint32_t> first = parse_hex4();
    if (!first) return std::unexpected(std::move(first).error());
    uint32_t cp = *first;
    // A low surrogate cannot come first.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error(kLoneSurrogate);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (const char expected : {'\\', 'u'}) {
        if (at_end()) return error(kEofString);
        const bool matches = peek() == expected;
        advance();
        // The byte that does not match is consumed before the error, so the error lands on it.
        if (!matches) return error(kEndOfHexEscape);
      }
      JsonResult<uint32_t> second = parse_hex4();
      if (!second) return std::unexpected(std::move(second).error());
      if (*second < 0xDC00 || *second > 0xDFFF) return error(kLoneSurrogate);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(cp));
    return {};
  }

  JsonResult<uint32_t> parse_hex4() {
    // With fewer than four bytes left, the rest is consumed and the EOF is reported at the last
    // byte.
    if (text_.size() - pos_ < 4) {
      while (!at_end()) advance();
      return error(kEofString);
    }
    uint32_t value = 0;
    bool valid = true;
    // All four bytes are consumed even after a bad one, so an invalid escape is reported at the
    // fourth.
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(peek());
      valid = valid && digit >= 0;
      value = value * 16 + static_cast<uint32_t>(digit < 0 ? 0 : digit);
      advance();
    }
    if (!valid) return error(kInvalidEscape);
    return value;
  }

  // After the opening bracket.
  JsonResult<JsonValue> parse_array() {
    std::vector<JsonValue> elements;
    skip_whitespace();
    if (at_end()) return peek_error(kEofList);
    if (peek() == ']') {
      ++pos_;
      return JsonValue::array(std::move(elements));
    }
    while (true) {
      JsonResult<JsonValue> element = parse_value();
      if (!element) return element;
      elements.push_back(std::move(*element));
      skip_whitespace();
      if (at_end()) return peek_error(kEofList);
      if (peek() == ']') {
        ++pos_;
        return JsonValue::array(std::move(elements));
      }
      if (peek() != ',') return peek_error("expected `,` or `]`");
      ++pos_;
      skip_whitespace();
      if (at_end()) return peek_error(kEofValue);
      // "[1,]" reports the trailing comma at the bracket.
      if (peek() == ']') return peek_error("trailing comma");
    }
  }

  // After the opening brace.
  JsonResult<JsonValue> parse_object() {
    std::vector<JsonMember> members;
    skip_whitespace();
    if (at_end()) return peek_error(kEofObject);
    if (peek() == '}') {
      ++pos_;
      return JsonValue::object(std::move(members));
    }
    while (true) {
      // This is reachable only after a comma, since the empty object returned above, so {"a":1,}
      // reports a trailing comma at the brace.
      if (peek() == '}') return peek_error("trailing comma");
      if (peek() != '"') return peek_error("key must be a string");
      JsonMember member;
      // The key's span runs from its opening quote to its closing quote.
      member.key_start = peek_position();
      ++pos_;
      JsonStatus key = parse_string(member.key);
      if (!key) return std::unexpected(std::move(key).error());
      member.key_end = position();
      skip_whitespace();
      if (at_end()) return peek_error(kEofObject);
      if (peek() != ':') return peek_error("expected `:`");
      ++pos_;
      JsonResult<JsonValue> value = parse_value();
      if (!value) return value;
      member.value = std::move(*value);
      // Members are kept in text order, and a repeated key is stored again rather than merged.
      members.push_back(std::move(member));
      skip_whitespace();
      if (at_end()) return peek_error(kEofObject);
      if (peek() == '}') {
        ++pos_;
        return JsonValue::object(std::move(members));
      }
      if (peek() != ',') return peek_error("expected `,` or `}`");
      ++pos_;
      skip_whitespace();
      if (at_end()) return peek_error(kEofValue);
    }
  }

  // A view of the caller's text, which must outlive the Parser.
  std::string_view text_;
  size_t pos_ = 0;
  uint64_t line_ = 1;
  // The index of the current line's first byte, from which columns are measured.
  size_t line_start_ = 0;
  uint32_t remaining_depth_ = kJsonMaxDepth;
};

}  // namespace

// A fresh Parser is made for each call, so no position or depth carries over between documents.
JsonResult<JsonValue> parse_json(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace quorlin
