// Fuzz target: HTML to text. The function expects UTF-8, so the input is
// checked first, as the extraction does; its text must be UTF-8 too, and
// no more than a fifth longer than the page (references grow it that much
// at most, and markup is never copied twice).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwick/indexing/html_text.h"
#include "tarnwick/indexing/xml_pull_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string_view valid = html.substr(0, tarnwick::first_invalid_utf8(html));
  const std::string text = tarnwick::html_to_text(valid);
  if (text.size() > valid.size() + valid.size() / 5) __builtin_trap();
  if (tarnwick::first_invalid_utf8(text) != text.size()) __builtin_trap();
  (void)tarnwick::html_to_text(html);  // must not read out of bounds either
  return 0;
}
