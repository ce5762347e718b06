// What a test can see of this process's threads from the outside.
#pragma once

#include <string_view>

namespace quorlin {

// The threads of this process named `name`, as the system keeps a name: its
// first 15 bytes.
int threads_named(std::string_view name);

}  // namespace quorlin
