// tarnwick: offline document search. `tarnwick` shows the window;
// `tarnwick --headless` answers JSON-line requests on standard input.
#include <cstring>
#include <iostream>

#include "tarnwick/core/engine_index.h"
#include "tarnwick/indexing/index_job.h"
#include "tarnwick/search/search_run.h"
#include "tarnwick/shell/shell.h"

int main(int argc, char** argv) {
  tarnwick::IndexBackend backend;
  const tarnwick::WorkServices services{tarnwick::run_index_job, tarnwick::run_search};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) return tarnwick::run_headless(std::cin, std::cout, backend, services);
  }
  return tarnwick::run_desktop(argc, argv, backend, services);
}
