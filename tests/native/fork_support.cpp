// The sanitizers' settings for test programs whose children are forked while
// other threads run (fork_support.h).
#include <unistd.h>

namespace {

const pid_t testProcess = getpid();

}  // namespace

// Leak checking (sanitizer builds) is off in the children: memory the
// parent's other threads held at the fork is unreachable there by design.
extern "C" int __lsan_is_turned_off() { return getpid() != testProcess ? 1 : 0; }
// ThreadSanitizer makes every exiting process sleep a second by default (to
// catch races at exit); the children's exits are timed here.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }
