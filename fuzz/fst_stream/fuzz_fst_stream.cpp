// Fuzz target: opening an FST, streaming every key, and looking a few up.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorlin/common/shared_bytes.h"
#include "quorlin/fst/fst.h"
#include "quorlin/fst/fst_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlin;
  auto fst = Fst::open(SharedBytes::from_vec(std::vector<uint8_t>(data, data + size)));
  if (!fst) return 0;
  for (const char* key : {"", "a", "ab", "b", "\xff"}) (void)fst->get(key);
  auto stream = FstStreamBuilder(*fst).into_stream();
  if (!stream) return 0;
  // A damaged FST may loop; its keys grow strictly, so a bound on their
  // number keeps a cycle from hanging the run without hiding a crash.
  for (int i = 0; i < 100000; ++i) {
    auto entry = stream->next();
    if (!entry || !*entry) break;
  }
  (void)FstStreamBuilder(*fst).ge("b").lt("c").into_stream();
  return 0;
}
