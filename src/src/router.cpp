#include "tarnwick/core/router.h"

#include <cstdio>

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/json_record.h"
#include "quorlin/common/json_writer.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/folder_registry.h"
#include "tarnwick/core/path_text.h"

namespace tarnwick {

namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The value under `key`, or the "missing required key" failure.
std::expected<const quorlin::JsonValue*, std::string> lookup(const quorlin::JsonValue& args, std::string_view command,
                                                             std::string_view key) {
  const quorlin::JsonValue* value = args.is_object() ? args.find(key) : nullptr;
  if (value == nullptr)
    return std::unexpected(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
  return value;
}

const quorlin::JsonValue* lookup_optional(const quorlin::JsonValue& args, std::string_view key) {
  const quorlin::JsonValue* value = args.is_object() ? args.find(key) : nullptr;
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::string json_string(std::string_view text) {
  std::string out;
  quorlin::append_json_string(out, text);
  return out;
}

// Answers the call once; later answers are dropped.
void answer(Responder& respond, CommandAnswer result) {
  if (!respond) return;
  Responder once = std::move(respond);
  respond = nullptr;
  once(std::move(result));
}

// Runs an asynchronous command's body as a task; a body that stops
// abnormally still answers its call.
void spawn_command(const App& app, CommandCall& call, void (*body)(App, CommandCall&)) {
  const uint64_t id = app->runtime().next_task_id();
  app->runtime().spawn([app, call = std::move(call), body, id]() mutable {
    try {
      body(app, call);
    } catch (const std::exception& e) {
      answer(call.respond, std::unexpected(task_failure_text(id, call.name, e.what())));
    } catch (...) {
      answer(call.respond, std::unexpected(task_failure_text(id, call.name, "")));
    }
  });
}

// Hands one indexing run to the blocking pool; the call is answered with its
// summary.
void run_index_job_and_answer(const App& app, CommandCall& call) {
  app->runtime().spawn_blocking<IndexSummary>(
      "run_index_job", [app] { return app->services().run_index_job(app); },
      [respond = std::move(call.respond)](std::expected<IndexSummary, std::string> result) mutable {
        if (result) answer(respond, index_summary_json(std::move(*result)));
        else answer(respond, std::unexpected(std::move(result).error()));
      });
}

// ---- inline commands ----

void open_file(AppHandle& app, CommandCall& call) {
  auto path = text_arg(call.args, "open_file", "path");
  if (!path) return answer(call.respond, std::unexpected(path.error()));
  emit_open_file_log(app, "invoke received path=" + *path);
  const bool exists = path_exists(*path);
  const bool is_file = is_regular_file(*path);
  std::optional<std::string> canonical = canonical_path(*path);
  emit_open_file_log(app, fmt::format("exists={} is_file={} canonical={}", exists, is_file,
                                      quorlin::debug_optional_text(canonical)));
  // Tested again: the file may have changed since the facts were logged.
  if (is_regular_file(*path)) {
    auto opened = app.open_path(*path);
    if (opened) {
      std::string text = "opener returned Ok for " + *path;
      emit_open_file_log(app, text);
      return answer(call.respond, json_string(text));
    }
    emit_open_file_log(app, "opener error: " + opened.error());
    return answer(call.respond, std::unexpected(opened.error()));
  }
  std::string text = "File not found: " + *path;
  emit_open_file_log(app, "error: " + text);
  answer(call.respond, std::unexpected(std::move(text)));
}

void list_folders(AppHandle& app, CommandCall& call) {
  std::shared_ptr<AppState> state = app_state(app);
  auto folders = read_folders(*state);
  if (!folders) return answer(call.respond, std::unexpected(folders.error()));
  bool needs_reindex;
  {
    auto flag = state->needs_reindex.lock();
    if (!flag) return answer(call.respond, std::unexpected(std::string(kPoisonedLockText)));
    needs_reindex = **flag;
  }
  std::string out;
  quorlin::JsonWriter writer(out);
  writer.begin_object().key("folders").begin_array();
  for (const std::string& folder : *folders) writer.string(folder);
  writer.end_array().key("needs_reindex").boolean(needs_reindex).end_object();
  answer(call.respond, std::move(out));
}

void cancel_work(AppHandle& app, CommandCall& call) {
  std::shared_ptr<AppState> state = app_state(app);
  state->work_generation->fetch_add(1);
  state->search_generation->fetch_add(1);
  answer(call.respond, std::string("null"));
}

// ---- asynchronous commands ----

void select_folder_dialog(App app, CommandCall& call) {
  app->runtime().spawn_blocking<std::optional<std::string>>(
      "run_folder_picker", [app]() -> std::expected<std::optional<std::string>, std::string> { return app->pick_folder(); },
      [respond = std::move(call.respond)](std::expected<std::optional<std::string>, std::string> result) mutable {
        if (!result) return answer(respond, std::unexpected(std::move(result).error()));
        answer(respond, *result ? json_string(**result) : std::string("null"));
      });
}

void add_folder(App app, CommandCall& call) {
  auto path = text_arg(call.args, "add_folder", "path");
  if (!path) return answer(call.respond, std::unexpected(path.error()));
  if (!is_existing_directory(*path)) return answer(call.respond, std::unexpected("Folder not found: " + *path));
  std::shared_ptr<AppState> state = app_state(*app);
  auto folders = read_folders(*state);
  if (!folders) return answer(call.respond, std::unexpected(folders.error()));
  folders->push_back(*path);
  if (auto saved = save_folders(*state, std::move(*folders)); !saved)
    return answer(call.respond, std::unexpected(saved.error()));
  run_index_job_and_answer(app, call);
}

// Same text, or both resolve to the same canonical path.
bool same_folder(const std::string& entry, const std::string& path, const std::optional<std::string>& path_canonical) {
  if (entry == path) return true;
  if (!path_canonical) return false;
  auto entry_canonical = canonical_path(entry);
  return entry_canonical && *entry_canonical == *path_canonical;
}

void remove_folder(App app, CommandCall& call) {
  auto path = text_arg(call.args, "remove_folder", "path");
  if (!path) return answer(call.respond, std::unexpected(path.error()));
  std::shared_ptr<AppState> state = app_state(*app);
  auto folders = read_folders(*state);
  if (!folders) return answer(call.respond, std::unexpected(folders.error()));
  const std::optional<std::string> path_canonical = canonical_path(*path);
  std::erase_if(*folders, [&](const std::string& entry) { return same_folder(entry, *path, path_canonical); });
  if (auto saved = save_folders(*state, std::move(*folders)); !saved)
    return answer(call.respond, std::unexpected(saved.error()));
  run_index_job_and_answer(app, call);
}

void reindex_folders(App app, CommandCall& call) { run_index_job_and_answer(app, call); }

void search_documents(App app, CommandCall& call) {
  constexpr std::string_view kCommand = "search_documents";
  auto query = text_arg(call.args, kCommand, "query");
  if (!query) return answer(call.respond, std::unexpected(query.error()));
  auto folders = text_list_arg(call.args, kCommand, "folders");
  if (!folders) return answer(call.respond, std::unexpected(folders.error()));
  auto limit = optional_unsigned_arg(call.args, kCommand, "limit");
  if (!limit) return answer(call.respond, std::unexpected(limit.error()));
  auto exact = optional_bool_arg(call.args, kCommand, "exact");
  if (!exact) return answer(call.respond, std::unexpected(exact.error()));
  std::shared_ptr<AppState> state = app_state(*app);
  SearchRequest request{
      .query = std::move(*query),
      .folders = std::move(*folders),
      .limit = *limit,
      .exact = *exact,
      .generation = state->search_generation,
      .noted = state->search_generation->fetch_add(1) + 1,
  };
  app->runtime().spawn_blocking<std::vector<SearchHit>>(
      "run_search",
      [app, request = std::move(request)]() mutable { return app->services().run_search(app, std::move(request)); },
      [respond = std::move(call.respond)](std::expected<std::vector<SearchHit>, std::string> result) mutable {
        if (result) answer(respond, search_hits_json(*result));
        else answer(respond, std::unexpected(std::move(result).error()));
      });
}

}  // namespace

std::expected<std::string, std::string> text_arg(const quorlin::JsonValue& args, std::string_view command,
                                                 std::string_view key) {
  auto value = lookup(args, command, key);
  if (!value) return std::unexpected(value.error());
  auto text = quorlin::read_json_string(**value);
  if (!text) return std::unexpected(invalid_args(key, command, text.error().message()));
  return std::move(*text);
}

std::expected<std::vector<std::string>, std::string> text_list_arg(const quorlin::JsonValue& args,
                                                                   std::string_view command, std::string_view key) {
  auto value = lookup(args, command, key);
  if (!value) return std::unexpected(value.error());
  auto list = quorlin::read_json_vector<std::string>(
      **value, [](const quorlin::JsonValue& element) { return quorlin::read_json_string(element); });
  if (!list) return std::unexpected(invalid_args(key, command, list.error().message()));
  return std::move(*list);
}

std::expected<std::optional<uint64_t>, std::string> optional_unsigned_arg(const quorlin::JsonValue& args,
                                                                          std::string_view command,
                                                                          std::string_view key) {
  const quorlin::JsonValue* value = lookup_optional(args, key);
  if (value == nullptr) return std::optional<uint64_t>{};
  auto number = quorlin::read_json_u64(*value, "usize");
  if (!number) return std::unexpected(invalid_args(key, command, number.error().message()));
  return *number;
}

std::expected<std::optional<bool>, std::string> optional_bool_arg(const quorlin::JsonValue& args,
                                                                  std::string_view command, std::string_view key) {
  const quorlin::JsonValue* value = lookup_optional(args, key);
  if (value == nullptr) return std::optional<bool>{};
  auto flag = quorlin::read_json_bool(*value);
  if (!flag) return std::unexpected(invalid_args(key, command, flag.error().message()));
  return *flag;
}

void dispatch_call(const App& app, CommandCall call) {
  bool handled = false;
  try {
    handled = invoke_handler(app, call);
  } catch (const std::exception& e) {
    answer(call.respond, std::unexpected(std::string(e.what())));
    return;
  }
  if (!handled) answer(call.respond, std::unexpected(command_not_found_text(call.name)));
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void emit_open_file_log(AppHandle& app, std::string_view line) {
  std::fprintf(stderr, "[tarnwick:open] %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  (void)app.emit("open-file-log", json_string(line));
}

bool invoke_handler(const App& app, CommandCall& call) {
  using Async = void (*)(App, CommandCall&);
  static constexpr std::pair<std::string_view, Async> kAsync[] = {
      {"select_folder_dialog", select_folder_dialog}, {"add_folder", add_folder},
      {"remove_folder", remove_folder},               {"reindex_folders", reindex_folders},
      {"search_documents", search_documents},
  };
  if (call.name == "open_file") return open_file(*app, call), true;
  if (call.name == "list_folders") return list_folders(*app, call), true;
  if (call.name == "cancel_work") return cancel_work(*app, call), true;
  for (const auto& [name, body] : kAsync) {
    if (call.name == name) {
      spawn_command(app, call, body);
      return true;
    }
  }
  return false;
}

}  // namespace tarnwick
