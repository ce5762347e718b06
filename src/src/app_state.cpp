#include "tarnwick/core/app_state.h"

#include <cstdio>

#include "quorlin/common/panic.h"

namespace tarnwick {

std::expected<void, std::string> emit_work_started(AppHandle& app) { return app.emit("work-started", "true"); }

std::shared_ptr<AppState> app_state(AppHandle& app) {
  auto state = app.states().get<AppState>();
  QUORLIN_ASSERT_MSG(state != nullptr, "the application state is not registered: setup has not run");
  return state;
}

void check_index_after_failure(AppState& state, const OpenedIndex& index) {
  {
    auto flag = state.needs_reindex.lock();
    if (!flag || **flag) return;
  }
  const FilesCheck check = index.check_files();
  if (check.verdict != FilesCheck::Verdict::Damaged) return;
  std::fprintf(stderr, "[tarnwick] the index is damaged and is rebuilt at the next re-index: %s\n", check.text.c_str());
  if (auto flag = state.needs_reindex.lock()) **flag = true;
}

}  // namespace tarnwick
