// What a skipped test means. A test skips (GTEST_SKIP) when something it
// needs is not on this machine: a peer program, a Python module, a mount.
// Under CI=true the machine must have everything the tests use, so there the
// same GTEST_SKIP reports a fatal failure instead, with its reason, and the
// test is named among the failed. Every test source is compiled with this
// header in front (tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

/// True under CI (CI=true, as CI services set it).
inline bool tests_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

#undef GTEST_SKIP
#define GTEST_SKIP()                                                                          \
  return GTEST_MESSAGE_(tests_under_ci() ? "Under CI=true a test that cannot run here fails; it would have skipped:" \
                                         : "",                                                \
                        tests_under_ci() ? ::testing::TestPartResult::kFatalFailure             \
                                         : ::testing::TestPartResult::kSkip)
