// The strict JSON reader: text to JsonValue.
//
// RFC 8259 only: no comments, no trailing commas, no NaN or Infinity, no
// byte-order mark; whitespace is space, tab, line feed and carriage return.
// Every escape is decoded, \u surrogate pairs included; a lone surrogate,
// invalid UTF-8 inside a string and a raw control character are errors.
// Nesting deeper than kJsonMaxDepth is refused, so hostile input cannot
// exhaust the stack. Errors carry the message and position conventions of
// json_error.h.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "quorlin/common/json_error.h"
#include "quorlin/common/json_value.h"

namespace quorlin {

// Containers may nest 127 deep; the 128th opening bracket or brace fails
// with "recursion limit exceeded" (the usual limit of JSON readers).
inline constexpr uint32_t kJsonMaxDepth = 128;

// Reads one JSON value; only whitespace may follow it ("trailing
// characters" otherwise). The tree owns its data and does not borrow `text`.
// Errors: the syntax messages of json_error.h, among them
//   "EOF while parsing a value" / "... a list" / "... an object" / "... a string",
//   "expected value", "expected ident", "expected `,` or `]`",
//   "expected `,` or `}`", "expected `:`", "key must be a string",
//   "trailing comma", "trailing characters", "invalid escape",
//   "invalid number", "number out of range", "invalid unicode code point",
//   "control character (\u0000-\u001F) found while parsing a string",
//   "lone leading surrogate in hex escape", "unexpected end of hex escape",
//   "recursion limit exceeded".
[[nodiscard]] JsonResult<JsonValue> parse_json(std::string_view text);

}  // namespace quorlin
