#include "tarnwick/core/router.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/json_reader.h"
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

std::expected<bool, std::string> is_marked(AppState& state) {
  auto flag = state.needs_reindex.lock();
  if (!flag) return std::unexpected(std::string(kPoisonedLockText));
  return **flag;
}

// Before a run: an index marked for a re-index (found damaged, or not
// opened at start) is healed first: opened afresh and checked, and rebuilt
// empty only when its files are still damaged, since another process may
// have rebuilt it meanwhile; the run then writes every file of the folders
// again. With `verify`, an unmarked index has its files checked against
// their checksums first, so that the user's re-index also heals damage no
// search has met; that check holds the engine lock alone, so that a run
// waiting behind it still announces itself and notes a cancel before it
// waits for work_lock. An error of the system met by that check is the
// answer, and marks nothing.
std::expected<void, std::string> prepare_index_for_run(AppState& state, bool verify) {
  if (!state.heal_index) return {};
  auto first = is_marked(state);
  if (!first) return std::unexpected(std::move(first).error());
  if (!*first) {
    if (!verify) return {};
    auto engine = state.engine.lock();
    if (!engine) return std::unexpected(std::string(kPoisonedLockText));
    if (**engine == nullptr) return {};
    FilesCheck check = (**engine)->check_files();
    if (check.verdict == FilesCheck::Verdict::Sound) return {};
    if (check.verdict == FilesCheck::Verdict::Unchecked) return std::unexpected(std::move(check.text));
    std::fprintf(stderr, "[tarnwick] the index is damaged: %s\n", check.text.c_str());
    if (auto flag = state.needs_reindex.lock()) **flag = true;
  }
  auto work = state.work_lock.lock();
  if (!work) return std::unexpected(std::string(kPoisonedLockText));
  auto engine = state.engine.lock();
  if (!engine) return std::unexpected(std::string(kPoisonedLockText));
  auto again = is_marked(state);
  if (!again) return std::unexpected(std::move(again).error());
  if (!*again) return {};
  // The old index is kept until a healed one replaces it: a failure leaves
  // searches on it, and the mark for the next run.
  auto healed = state.heal_index();
  if (!healed) return std::unexpected(std::move(healed).error());
  **engine = std::move(*healed);
  return {};
}

// Hands one indexing run to the blocking pool; the call is answered with its
// summary. `verify` checks the index files first (prepare_index_for_run).
// The run makes the command's folder `change` once it holds the index's
// writer, and reverses it when it then fails: a command refused or failed
// at any point has changed nothing.
void run_index_job_and_answer(const App& app, CommandCall& call, bool verify, FolderChange change = {}) {
  app->runtime().spawn_blocking<IndexSummary>(
      "run_index_job",
      [app, verify, change = std::move(change)]() mutable -> std::expected<IndexSummary, std::string> {
        if (auto ready = prepare_index_for_run(*app_state(*app), verify); !ready)
          return std::unexpected(std::move(ready).error());
        return app->services().run_index_job(app, std::move(change));
      },
      [respond = std::move(call.respond)](std::expected<IndexSummary, std::string> result) mutable {
        if (result) return answer(respond, index_summary_json(*result));
        answer(respond, std::unexpected(std::move(result).error()));
      });
}

// ---- inline commands ----

// Logs a refusal of open_file and gives it as the answer's error.
std::unexpected<std::string> refuse_open(AppHandle& app, std::string text) {
  emit_open_file_log(app, "error: " + text);
  return std::unexpected(std::move(text));
}

// Refuses the path with "File not found: ".
void refuse_missing_file(AppHandle& app, Responder& respond, const std::string& path) {
  answer(respond, refuse_open(app, "File not found: " + path));
}

// Whether `path`, or a folder on its way down from the registered folder it
// lies in, is now a link: the index holds no file reached through a link (the
// job does not follow them), so such a path leads somewhere the index never
// read. Among the registered folders, as registered or resolved, the
// outermost that holds the path counts, so that an inner registered folder
// replaced by a link is looked at too; with none, every component is.
std::expected<bool, std::string> reached_through_link(AppState& state, const std::string& path) {
  auto folders = read_folders(state);
  if (!folders) return std::unexpected(std::move(folders).error());
  std::string outer = "/";
  size_t outer_depth = 0;
  for (const std::string& folder : *folders) {
    for (const std::optional<std::string>& root : {std::optional<std::string>(folder), canonical_path(folder)}) {
      if (!root || !root_contains(*root, path)) continue;
      const size_t depth = path_components(*root).size();
      if (outer_depth == 0 || depth < outer_depth) {
        outer = *root;
        outer_depth = depth;
      }
    }
  }
  return link_below_root(outer, path);
}

// The last steps of open_file, on the blocking pool: the index lookup waits
// for the engine lock, which an indexing run holds for its whole length, and
// the main thread must not wait that long.
std::expected<std::string, std::string> open_indexed_file(const App& app, const std::string& path) {
  std::shared_ptr<AppState> state = app_state(*app);
  std::expected<bool, std::string> indexed = std::unexpected(std::string(kIndexNotOpenText));
  {
    auto engine = state->engine.lock();
    if (!engine) return std::unexpected(std::string(kPoisonedLockText));
    if (**engine) {
      indexed = (**engine)->holds_listed_file(state->fields.file_path, state->fields.root, path);
      if (!indexed) {
        check_index_after_failure(*state, ***engine);
      } else if (auto refused = note_unfinished_listing(*state, ***engine)) {
        // A file not written yet would be refused as not indexed.
        indexed = std::unexpected(std::move(*refused));
      }
    }
  }
  if (!indexed) {
    emit_open_file_log(*app, "error: " + indexed.error());
    return std::unexpected(std::move(indexed).error());
  }
  if (!*indexed) return refuse_open(*app, "File is not in the index: " + path);
  auto linked = reached_through_link(*state, path);
  if (!linked) return refuse_open(*app, std::move(linked).error());
  if (*linked) return refuse_open(*app, "File is not in the index: " + path);
  // Tested again: the file may have changed since the facts were logged.
  if (!is_regular_file(path)) return refuse_open(*app, "File not found: " + path);
  auto opened = app->open_path(path);
  if (!opened) {
    emit_open_file_log(*app, "opener error: " + opened.error());
    return std::unexpected(std::move(opened).error());
  }
  std::string text = "opener returned Ok for " + path;
  emit_open_file_log(*app, text);
  return json_string(text);
}

void open_file(const App& app, CommandCall& call) {
  auto path = text_arg(call.args, "open_file", "path");
  if (!path) return answer(call.respond, std::unexpected(path.error()));
  emit_open_file_log(*app, "invoke received path=" + *path);
  // The index holds absolute paths only; a relative one would be resolved
  // against this process's folder, and a NUL would cut the path short.
  if (holds_nul(*path) || !std::filesystem::path(*path).is_absolute())
    return refuse_missing_file(*app, call.respond, *path);
  const bool exists = path_exists(*path);
  const bool is_file = is_regular_file(*path);
  std::optional<std::string> canonical = canonical_path(*path);
  emit_open_file_log(*app, fmt::format("exists={} is_file={} canonical={}", exists, is_file,
                                       quorlin::debug_optional_text(canonical)));
  if (!is_file) return refuse_missing_file(*app, call.respond, *path);
  app->runtime().spawn_blocking<std::string>(
      "open_file", [app, path = std::move(*path)] { return open_indexed_file(app, path); },
      [respond = std::move(call.respond)](std::expected<std::string, std::string> result) mutable {
        answer(respond, std::move(result));
      });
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

// Same text, or both resolve to the same canonical path.
bool same_folder(const std::string& entry, const std::string& path, const std::optional<std::string>& path_canonical) {
  if (entry == path) return true;
  if (!path_canonical) return false;
  auto entry_canonical = canonical_path(entry);
  return entry_canonical && *entry_canonical == *path_canonical;
}

void add_folder(App app, CommandCall& call) {
  auto path = text_arg(call.args, "add_folder", "path");
  if (!path) return answer(call.respond, std::unexpected(path.error()));
  if (!is_existing_directory(*path)) return answer(call.respond, std::unexpected("Folder not found: " + *path));
  // A folder already registered, under any text, is not added again: a
  // second entry would be one that an undo or a removal could mistake.
  auto added = std::make_shared<bool>(false);
  FolderChange change{
      .apply =
          [path = *path, path_canonical = canonical_path(*path), added](std::vector<std::string>& folders) {
            if (std::ranges::any_of(folders, [&](const std::string& entry) {
                  return same_folder(entry, path, path_canonical);
                }))
              return;
            folders.push_back(path);
            *added = true;
          },
      .undo =
          [path = *path, added](std::vector<std::string>& folders) {
            if (!*added) return;
            auto last = std::find(folders.rbegin(), folders.rend(), path);
            if (last != folders.rend()) folders.erase(std::next(last).base());
          },
      .not_taken_back = "the folder stays on the list: remove it to undo the add",
  };
  run_index_job_and_answer(app, call, false, std::move(change));
}

void remove_folder(App app, CommandCall& call) {
  auto path = text_arg(call.args, "remove_folder", "path");
  if (!path) return answer(call.respond, std::unexpected(path.error()));
  // The system would see only the part before the NUL.
  if (holds_nul(*path)) return answer(call.respond, std::unexpected("Folder not found: " + *path));
  // The entries removed, with their places, for the undo.
  auto removed = std::make_shared<std::vector<std::pair<size_t, std::string>>>();
  FolderChange change{
      .apply =
          [path = *path, path_canonical = canonical_path(*path), removed](std::vector<std::string>& folders) {
            std::vector<std::string> kept;
            for (size_t i = 0; i < folders.size(); ++i) {
              if (same_folder(folders[i], path, path_canonical)) {
                removed->emplace_back(i, folders[i]);
              } else {
                kept.push_back(folders[i]);
              }
            }
            folders = std::move(kept);
          },
      // Each entry back at its place: no other command can have registered
      // it meanwhile, since changes are made under the index's writer.
      .undo =
          [removed](std::vector<std::string>& folders) {
            for (const auto& [place, entry] : *removed)
              folders.insert(folders.begin() + static_cast<std::ptrdiff_t>(std::min(place, folders.size())), entry);
          },
      .not_taken_back = "the folder stays off the list: add it again to keep it",
  };
  run_index_job_and_answer(app, call, false, std::move(change));
}

void reindex_folders(App app, CommandCall& call) { run_index_job_and_answer(app, call, true); }

// Runs on the host's thread, like the inline commands, up to the hand-over:
// the generation is taken in the order the calls arrive, so that the last
// one sent is the one no other supersedes. Taken in a task, two calls
// could take theirs in the other order on two workers.
void search_documents(const App& app, CommandCall& call) {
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
        if (result) return answer(respond, search_hits_json(*result));
        answer(respond, std::unexpected(std::move(result).error()));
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

namespace {

std::optional<uint32_t> hex4(std::string_view text, size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

bool is_lead_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trail_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<quorlin::JsonValue> read_request_despite_lone_surrogates(std::string_view text) {
  std::string mended;
  mended.reserve(text.size());
  bool replaced = false;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string || c != '\\' || i + 1 >= text.size()) {
      if (c == '"') in_string = !in_string;
      mended += c;
      continue;
    }
    if (text[i + 1] != 'u') {  // a two-character escape, copied whole
      mended.append(text.substr(i, 2));
      ++i;
      continue;
    }
    const std::optional<uint32_t> unit = hex4(text, i + 2);
    const bool pair = unit && is_lead_surrogate(*unit) && text.substr(i + 6, 2) == "\\u" &&
                      hex4(text, i + 8).transform(is_trail_surrogate).value_or(false);
    if (unit && !pair && (is_lead_surrogate(*unit) || is_trail_surrogate(*unit))) {
      mended += "\\ufffd";
      replaced = true;
    } else {
      mended.append(text.substr(i, pair ? 12 : 6));
      i += pair ? 6 : 0;
    }
    i += 5;
  }
  if (!replaced) return std::nullopt;
  auto value = quorlin::parse_json(mended);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string unreadable_request_text(std::string_view command, std::string_view reason) {
  return fmt::format("invalid request for command `{}`: {}", command, reason);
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
  };
  if (call.name == "open_file") return open_file(app, call), true;
  if (call.name == "search_documents") return search_documents(app, call), true;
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
