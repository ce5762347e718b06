/*
 * Reports a fatal error by throwing a Panic that carries the message.
 */
#include "quorlin/common/panic.h"

namespace quorlin {

void panic(std::string message) { throw Panic(std::move(message)); }

}  // namespace quorlin
