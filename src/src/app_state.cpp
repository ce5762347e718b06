/*
 * Keeps AppState's shared needs_reindex flag in step with the opened index. A damage verdict from
 * the file check, a listing under the rebuild mark, or a run cut short sets it; it is cleared only
 * once a listing newer than the last noted one checks sound. Each setter first calls note_listing,
 * which gives clear_mark_once_healed its baseline.
 */
#include "tarnwick/core/app_state.h"

#include <cstdio>
#include <optional>

#include "quorlin/common/panic.h"

namespace tarnwick {

std::expected<void, std::string> emit_work_started(AppHandle& app) { return app.emit("work-started", "true"); }

std::shared_ptr<AppState> app_state(AppHandle& app) {
  auto state = app.states().get<AppState>();
  QUORLIN_ASSERT_MSG(state != nullptr, "the application state is not registered: setup has not run");
  return state;
}

namespace {

// The needs_reindex flag, or none when its lock is poisoned.
std::optional<bool> marked(AppState& state) {
  auto flag = state.needs_reindex.lock();
  if (!flag) return std::nullopt;
  return **flag;
}

void set_marked(AppState& state, bool value) {
  // A poisoned lock leaves the flag unchanged, with no report.
  if (auto flag = state.needs_reindex.lock()) **flag = value;
}

}  // namespace

void check_index_after_failure(AppState& state, OpenedIndex& index) {
  // A flag already set, or unreadable, skips the costly file check.
  if (marked(state).value_or(true)) return;
  const FilesCheck check = index.check_files();
  if (check.verdict != FilesCheck::Verdict::Damaged) return;
  std::fprintf(stderr, "[tarnwick] the index is damaged and is rebuilt at the next re-index: %s\n", check.text.c_str());
  index.note_listing();
  set_marked(state, true);
}

std::optional<std::string> note_unfinished_listing(AppState& state, OpenedIndex& index) {
  const bool rebuilding = index.listing_being_rebuilt();
  if (!rebuilding && !index.listing_cut_short()) return std::nullopt;
  index.note_listing();
  set_marked(state, true);
  // A run cut short marks the flag but still lets the call go on; only a rebuild returns the
  // refusal text.
  if (!rebuilding) return std::nullopt;
  return std::string(kIndexRebuildingText);
}

void clear_mark_once_healed(AppState& state, OpenedIndex& index) {
  // An unreadable flag counts as unmarked, so it is never cleared.
  if (!marked(state).value_or(false) || !index.listing_is_newer()) return;
  const FilesCheck check = index.check_files();
  // Noted even when the check is not sound, so the same listing is not checked again until a newer
  // one appears.
  index.note_listing();
  if (check.verdict == FilesCheck::Verdict::Sound) set_marked(state, false);
}

}  // namespace tarnwick
