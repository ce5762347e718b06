// tarnwick: offline document search. `tarnwick` shows the window;
// `tarnwick --headless` answers JSON-line requests on standard input.
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "tarnwick/core/engine_index.h"
#include "tarnwick/indexing/index_job.h"
#include "tarnwick/search/search_run.h"
#include "tarnwick/shell/shell.h"

namespace {

// A search holds the index's middle-sized files open while it runs, and an
// index written in many small commits has hundreds of them; the engine reads
// files whole past half the limit, which is slower. The usual soft limit
// (1024) is far below the hard one.
void raise_open_file_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
  if (wanted <= limit.rlim_cur) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  raise_open_file_limit();
  tarnwick::IndexBackend backend;
  const tarnwick::WorkServices services{tarnwick::run_index_job, tarnwick::run_search};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) return tarnwick::run_headless(std::cin, std::cout, backend, services);
  }
  return tarnwick::run_desktop(argc, argv, backend, services);
}
