// Helpers shared by the recording and columnar writer tests.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "quorlin/common/panic.h"

namespace quorlin::testing {

// Expects `action` to stop the thread with exactly `text`.
inline void expect_panic(const std::function<void()>& action, const std::string& text) {
  try {
    action();
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), text);
  }
}

}  // namespace quorlin::testing
