// Starts the real program in its headless mode and collects what it writes:
// JSON request lines in, reply and event lines out.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_writer.h"

namespace tarnwick::headless {

namespace fs = std::filesystem;

inline fs::path program() { return fs::read_symlink("/proc/self/exe").parent_path() / "tarnwick"; }

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct HeadlessRun {
  int status = -1;
  std::map<uint64_t, std::string> replies;  // id -> the whole reply line
  std::vector<std::string> events;          // event lines in order
  std::string stderr_text;
};

// Runs `tarnwick --headless` with the output of the shell command `feeder`
// on standard input. `env` is a shell prefix of variable assignments.
inline HeadlessRun run_headless_fed(const fs::path& scratch, const std::string& env, const std::string& feeder) {
  const std::string command = fmt::format("cd '{0}' && ( {3} ) | env {1} '{2}' --headless > out.jsonl 2> err.txt",
                                          scratch.string(), env, program().string(), feeder);
  HeadlessRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream out(read_file(scratch / "out.jsonl"));
  for (std::string line; std::getline(out, line);) {
    auto value = quorlin::parse_json(line);
    EXPECT_TRUE(value.has_value() && value->is_object()) << "not a JSON object: " << line;
    if (!value || !value->is_object()) continue;
    EXPECT_EQ(quorlin::write_json(*value), line) << "not compact";
    if (const auto* id = value->find("id")) run.replies[id->as_u64()] = line;
    else run.events.push_back(line);
  }
  run.stderr_text = read_file(scratch / "err.txt");
  return run;
}

// Runs `tarnwick --headless` with `requests` on standard input.
inline HeadlessRun run_headless(const fs::path& scratch, const std::string& env,
                                const std::vector<std::string>& requests) {
  std::ofstream(scratch / "in.jsonl") << fmt::format("{}\n", fmt::join(requests, "\n"));
  return run_headless_fed(scratch, env, "cat in.jsonl");
}

// Runs `tarnwick --headless` with `requests` (ids 1, 2, ... in order) sent
// one at a time: each goes in once the reply to the one before is out, so
// that one process does them in turn.
inline HeadlessRun run_in_turn(const fs::path& scratch, const std::string& env,
                               const std::vector<std::string>& requests) {
  std::string feeder;
  for (size_t i = 0; i < requests.size(); ++i) {
    const fs::path file = scratch / fmt::format("turn{}.jsonl", i + 1);
    std::ofstream(file) << requests[i] << "\n";
    if (i > 0) {
      feeder += fmt::format(
          R"(for t in $(seq 2400); do grep -qs '"id":{},' out.jsonl && break; sleep 0.05; done; )", i);
    }
    feeder += fmt::format("cat '{}'; ", file.string());
  }
  fs::remove(scratch / "out.jsonl");
  return run_headless_fed(scratch, env, feeder);
}

}  // namespace tarnwick::headless
