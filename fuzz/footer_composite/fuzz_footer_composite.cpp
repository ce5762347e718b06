// Fuzz target: a managed file's footer check, then the composite table of the
// body, reading every sub-file it lists for the first fields.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorlin/common/file_slice.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/directory/footer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlin;
  const FileSlice file(SharedBytes::from_vec(std::vector<uint8_t>(data, data + size)));
  auto body = strip_footer(file, "fuzz.idx");
  // A body that fails the footer check is still fed to the table reader:
  // damaged tables must be refused on their own.
  const FileSlice composite_body = body ? *body : file;
  auto composite = CompositeFile::open(composite_body);
  if (!composite) return 0;
  for (uint32_t field = 0; field < 8; ++field) {
    for (uint64_t idx = 0; idx < 3; ++idx) {
      if (auto sub = composite->open_read_with_idx(field, idx)) (void)sub->read_all();
    }
  }
  (void)composite->data().read_all();
  return 0;
}
