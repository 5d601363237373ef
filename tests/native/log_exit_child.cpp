// Helper process for the log manager's exit test: two threads read the debug
// paths (and log) in a loop while main returns, and an exit handler that runs
// after the log manager's destructor reads the strongSwan path once more.
// Exits with 0 when every read gave the path that was set or an empty text,
// with kWrongRead when one did not; a sanitizer report ends it otherwise.
#include <hilog/capture.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "zanto/log/log_helper.h"

namespace {

// Plain arrays, never destroyed: the readers keep using them during exit.
// Long enough that a std::string copy of them lives on the heap.
constexpr char kStrongswanPath[] = "/data/storage/el2/base/files/strongswan/charon-debug-of-the-exit-test.log";
constexpr char kLogicPath[] = "/data/storage/el2/base/files/logic/logic-debug-of-the-exit-test.log";

constexpr int kReaders = 2;
constexpr int kReadsBeforeReturn = 2000;  // main returns while the readers are well under way
constexpr int kWrongRead = 3;

std::atomic<int> reads{0};

void expectPathOrEmpty(const char* got, const char* path) {
  if (got == nullptr || (got[0] != '\0' && std::strcmp(got, path) != 0)) _exit(kWrongRead);
}

// Calling a member of the instance once it is destroyed is the caller's own
// undefined behaviour, which UBSan's vptr check reports at the call; what is
// checked here is that the members then read nothing destroyed.
__attribute__((no_sanitize("vptr"))) void readUntilTheProcessEnds(LogHelper* helper) {
  for (;;) {
    char* copy = get_strongswan_debug_path();
    expectPathOrEmpty(copy, kStrongswanPath);
    std::free(copy);
    expectPathOrEmpty(helper->getStrongswanDebugPath().c_str(), kStrongswanPath);
    expectPathOrEmpty(helper->getLogicDebugPath().c_str(), kLogicPath);
    LogHelper::info("exit", "read %d", reads.fetch_add(1));
  }
}

// Runs after the log manager's destructor: an engine thread calling in that
// late must get a new empty text, not a copy of a destroyed one.
void readAfterTheLogManagerIsGone() {
  char* copy = get_strongswan_debug_path();
  if (copy == nullptr || copy[0] != '\0') _exit(kWrongRead);
  std::free(copy);
}

}  // namespace

int main() {
  hilog_standin::setStderrEcho(false);
  // Registered before the log manager exists, so it runs after its destructor.
  std::atexit(readAfterTheLogManagerIsGone);
  LogHelper* helper = Singleton<LogHelper>::GetInstance();
  helper->setStrongswanDebugPath(kStrongswanPath);
  helper->setLogicDebugPath(kLogicPath);
  for (int i = 0; i < kReaders; ++i) std::thread(readUntilTheProcessEnds, helper).detach();
  while (reads.load() < kReadsBeforeReturn) std::this_thread::yield();
  return 0;
}
