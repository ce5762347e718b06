// The scripts the shell puts into its page before the page's own scripts
// run: window.__TARNWICK__ with `core.invoke(command, args) -> Promise` and
// `event.listen(name, handler) -> Promise<unlisten>`, and the opener's link
// handling. The host settles calls and delivers events through
// window.__TARNWICK_IPC__ (settle(id, ok, value), emit(name, payload)).
//
// Messages to the host go through the message handler "tarnwick" as JSON
// text: {"key","id","cmd","args"} for a command, {"key","open_url"} for a
// link the opener should open.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::string_view kBridgeHandlerName = "tarnwick";

// The bridge script carrying `invoke_key` (Z85 text, no quote or backslash).
std::string bridge_script(std::string_view invoke_key);

}  // namespace tarnwick
