// The terminate handler installed programs carry: what an exception nothing
// caught says reaches standard error, and the process ends by abort (where
// the door's own handler puts the line and the record right).
#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <stdexcept>

namespace __gnu_cxx {
void __verbose_terminate_handler();
}

namespace {

[[noreturn]] void terminate_inside(void (*thrower)()) {
  try {
    thrower();
  } catch (...) {
    __gnu_cxx::__verbose_terminate_handler();
  }
  std::abort();
}

TEST(TerminateHandlerTest, SaysWhatWasThrownAndEndsByAbort) {
  struct Case {
    const char* what;
    void (*thrower)();
    const char* said;
  };
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("drop file vanished"); },
       "terminate called after throwing an exception\n  what\\(\\):  drop file vanished"},
      {"anything else", [] { throw 42; }, "terminate called after throwing an exception\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(terminate_inside(c.thrower), testing::KilledBySignal(SIGABRT), c.said);
  }
  EXPECT_EXIT(__gnu_cxx::__verbose_terminate_handler(), testing::KilledBySignal(SIGABRT),
              "terminate called without an active exception");
}

}  // namespace
