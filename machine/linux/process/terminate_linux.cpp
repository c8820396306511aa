// What an exception nothing caught leaves on standard error before the door
// ends by abort (whose handler puts the line and the record right): its
// what(), as the C++ runtime's own handler says it, but without the runtime's
// name demangler (40 KB of code every door would map). Installed programs
// link this in place of the runtime's handler.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  static bool once = false;
  if (!once) {
    once = true;
    if (std::exception_ptr thrown = std::current_exception()) {
      try {
        std::rethrow_exception(thrown);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "terminate called after throwing an exception\n  what():  %s\n", e.what());
      } catch (...) {
        std::fputs("terminate called after throwing an exception\n", stderr);
      }
    } else {
      std::fputs("terminate called without an active exception\n", stderr);
    }
  }
  std::abort();
}

}  // namespace __gnu_cxx
