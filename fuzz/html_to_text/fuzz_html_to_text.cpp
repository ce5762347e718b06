// Fuzz target: HTML to text. The function expects UTF-8, so the input is
// checked first, as the extraction does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnwick/indexing/html_text.h"
#include "tarnwick/indexing/xml_pull_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  (void)tarnwick::html_to_text(html.substr(0, tarnwick::first_invalid_utf8(html)));
  (void)tarnwick::html_to_text(html);  // must not read out of bounds either
  return 0;
}
