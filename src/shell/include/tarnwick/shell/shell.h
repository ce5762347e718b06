// The two ways the program runs: the desktop window, and the headless mode
// that scripted end-to-end tests drive through standard input and output.
//
// Both build the same runtime, setup, state and router; each is called once,
// from the process's main thread.
#pragma once

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>

#include "tarnwick/core/app_handle.h"
#include "tarnwick/core/engine_backend.h"

namespace tarnwick {

// The fatal text of a failed setup.
std::string setup_failure_text(std::string_view error);

// $XDG_DATA_HOME, else ~/.local/share, joined with "com.tarnwick.app".
std::optional<std::string> default_app_data_dir();

// Opens the file with the system's default program for its type (no shell
// command is ever built). Error: the launcher's message.
std::expected<void, std::string> open_with_default_program(const std::string& path);

// Reads requests {"id": n, "cmd": "...", "args": {...}}, one JSON object per
// line, dispatches each as a page call, and writes replies {"id": n, "ok":
// v} or {"id": n, "err": "text"} and events {"event": "name", "payload": v},
// one compact JSON object per line. At the end of input it waits for the
// calls still running. Result: the exit status (1 when setup fails).
int run_headless(std::istream& in, std::ostream& out, EngineBackend& backend, WorkServices services);

// Shows the window and runs its event loop until it closes. Result: the exit
// status.
int run_desktop(int argc, char** argv, EngineBackend& backend, WorkServices services);

}  // namespace tarnwick
