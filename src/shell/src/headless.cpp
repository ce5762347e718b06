/*
 * Runs the program with no window: each non-blank input line is parsed as a JSON request with a
 * numeric "id", a text "cmd" and optional "args", and handed to dispatch_call. Each call carries a
 * callback that writes a one-line reply with the same id. Replies and app events go through one
 * LineWriter, so lines written from different threads never interleave. Outstanding counts the
 * calls that have been dispatched but not yet answered. Once input ends, run_headless waits for
 * that count to reach zero before the app, the writer and the counter go away, because pending
 * callbacks still reference them.
 */
#include <condition_variable>
#include <cstdio>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_writer.h"
#include "tarnwick/core/router.h"
#include "tarnwick/core/setup.h"
#include "tarnwick/shell/shell.h"

namespace tarnwick {

namespace {

// Lines to standard output, whole, from any thread.
class LineWriter {
 public:
  // Holds only a reference, so the stream must outlive the writer.
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const std::string& line) {
    // The line, its newline and the flush form one unit under the lock, so a reply and an event
    // written at the same moment cannot mix within a line.
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    // Flushing every line lets a process reading the output see each line as soon as it is
    // written, not when a buffer fills.
    out_.flush();
  }

 private:
  std::mutex mutex_;  // a leaf lock; guards out_
  std::ostream& out_;
};

class HeadlessApp final : public AppHandle {
 public:
  HeadlessApp(Runtime& runtime, WorkServices services, LineWriter& writer)
      : AppHandle(runtime, std::move(services)), writer_(writer) {}

  // The name is escaped as a JSON string, but the payload is spliced in as it stands, so it must
  // already be JSON text; name "index-progress" with payload {"a":1} gives
  // {"event":"index-progress","payload":{"a":1}}.
  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    std::string line = "{\"event\":";
    quorlin::append_json_string(line, name);
    line += ",\"payload\":" + payload + "}";
    writer_.write(line);
    return {};
  }
  // There is no one to ask.
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  std::expected<void, std::string> open_path(const std::string& path) override {
    return open_with_default_program(path);
  }
  std::optional<std::string> app_data_dir() const override { return default_app_data_dir(); }

 private:
  LineWriter& writer_;
};

// Counts the calls not answered yet.
class Outstanding {
 public:
  // Called before the call is dispatched, so an answer that arrives before dispatch_call returns
  // finds the count already raised.
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  // Notifies under the lock: once the count reaches 0 the waiter may destroy
  // this object, so nothing may touch it after the lock is released.
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    cv_.notify_all();
  }
  void wait_zero() {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups and returns at once when nothing is pending.
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;  // a leaf lock; guards count_
  std::condition_variable cv_;
  size_t count_ = 0;
};

// The answer's value is raw JSON placed after "ok", while an error is escaped as a string: id 2
// with value null gives {"id":2,"ok":null}, and id 2 with error x gives {"id":2,"err":"x"}.
std::string reply_line(const quorlin::JsonValue& id, const CommandAnswer& answer) {
  std::string line = "{\"id\":" + quorlin::write_json(id);
  if (answer) {
    line += ",\"ok\":" + *answer;
  } else {
    line += ",\"err\":";
    quorlin::append_json_string(line, answer.error());
  }
  return line + "}";
}

void dispatch_line(const App& app, const std::string& text, LineWriter& writer, Outstanding& outstanding) {
  auto request = quorlin::parse_json(text);
  // A line the strict parser rejects still gets an error reply when the lenient reader can recover
  // a numeric id and a text cmd, so the caller is not left waiting. Otherwise `request` still
  // holds the error and the check below logs it.
  if (!request) {
    // Answerable when only a lone surrogate escape spoiled it.
    auto mended = read_request_despite_lone_surrogates(text);
    const quorlin::JsonValue* id = mended && mended->is_object() ? mended->find("id") : nullptr;
    const quorlin::JsonValue* cmd = id != nullptr ? mended->find("cmd") : nullptr;
    if (id != nullptr && id->is_number() && cmd != nullptr && cmd->is_string()) {
      writer.write(reply_line(*id, std::unexpected(unreadable_request_text(cmd->as_string(), request.error().to_string()))));
      return;
    }
  }
  // With no usable id nothing can be answered, so these lines are only reported on standard error.
  if (!request || !request->is_object()) {
    std::fprintf(stderr, "[tarnwick] ignored a request that is not a JSON object: %s\n",
                 request ? "another value" : request.error().to_string().c_str());
    return;
  }
  const quorlin::JsonValue* id = request->find("id");
  const quorlin::JsonValue* cmd = request->find("cmd");
  if (id == nullptr || !id->is_number() || cmd == nullptr || !cmd->is_string()) {
    std::fprintf(stderr, "[tarnwick] ignored a request without a numeric \"id\" and a text \"cmd\"\n");
    return;
  }
  // A missing "args" becomes an empty object.
  const quorlin::JsonValue* args = request->find("args");
  outstanding.add();
  CommandCall call{cmd->as_string(), args != nullptr ? *args : quorlin::JsonValue::object({}),
                   [id = *id, &writer, &outstanding](CommandAnswer answer) {
                     writer.write(reply_line(id, answer));
                     outstanding.done();
                   }};
  dispatch_call(app, std::move(call));
}

}  // namespace

// Returns 1 without reading any input when setup fails, and 0 once input is exhausted and every
// dispatched call has been answered.
int run_headless(std::istream& in, std::ostream& out, EngineBackend& backend, WorkServices services) {
  LineWriter writer(out);
  Outstanding outstanding;
  Runtime runtime;
  {
    auto app = std::make_shared<HeadlessApp>(runtime, std::move(services), writer);
    if (auto ready = setup_app_state(*app, backend); !ready) {
      std::fprintf(stderr, "%s\n", setup_failure_text(ready.error()).c_str());
      return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
      // Lines made only of spaces, tabs and carriage returns are skipped silently instead of being
      // logged as bad requests.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      dispatch_line(app, line, writer, outstanding);
    }
    outstanding.wait_zero();
  }
  return 0;
}

}  // namespace tarnwick
