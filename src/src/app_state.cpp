#include "tarnwick/core/app_state.h"

#include "quorlin/common/panic.h"

namespace tarnwick {

std::expected<void, std::string> emit_work_started(AppHandle& app) { return app.emit("work-started", "true"); }

std::shared_ptr<AppState> app_state(AppHandle& app) {
  auto state = app.states().get<AppState>();
  QUORLIN_ASSERT_MSG(state != nullptr, "the application state is not registered: setup has not run");
  return state;
}

}  // namespace tarnwick
