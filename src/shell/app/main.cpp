// tarnwick: offline document search. `tarnwick` shows the window;
// `tarnwick --headless` answers JSON-line requests on standard input.
#include <cstring>
#include <iostream>

#include "tarnwick/core/interim_work.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/shell/shell.h"

int main(int argc, char** argv) {
  tarnwick::IndexBackend backend;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0)
      return tarnwick::run_headless(std::cin, std::cout, backend, tarnwick::interim_work_services());
  }
  return tarnwick::run_desktop(argc, argv, backend, tarnwick::interim_work_services());
}
