// The one exception type of the engine: a broken internal invariant.
//
// Errors a caller may meet are values (`Result<T>`, see error.h). A `Panic` is
// thrown only when the program itself is wrong: a precondition violated by a
// caller, an impossible state. It stops the current thread's work; every
// thread top (workers, the indexing job, command tasks) catches it.
// QUORLIN_ASSERT is on in every build type.
#pragma once

#include <exception>
#include <string>

namespace quorlin {

class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Throws a Panic carrying `message`, which is its exact text.
[[noreturn]] void panic(std::string message);

}  // namespace quorlin

// Stops the thread with "assertion failed: <condition text>".
#define QUORLIN_ASSERT(cond)                                        \
  do {                                                              \
    if (!(cond)) [[unlikely]]                                       \
      ::quorlin::panic("assertion failed: " #cond);                 \
  } while (0)

// Stops the thread with the given message (a std::string or text literal).
#define QUORLIN_ASSERT_MSG(cond, msg)                               \
  do {                                                              \
    if (!(cond)) [[unlikely]]                                       \
      ::quorlin::panic(msg);                                        \
  } while (0)
