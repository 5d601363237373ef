// Fuzzes the log writer's formatting, splitting and chunking: any bytes as a
// message and as a morvex_log buffer. Checks that one HiLog line is mirrored
// per line of the (cut) message.
#include <hilog/capture.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zanto/log/quenra_log.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  hilog_standin::setStderrEcho(false);
  hilog_standin::startCapture();
  char dir[] = "/tmp/zanto-fuzz-log-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  std::string path = std::string(dir) + "/engine.log";
  std::memcpy(quenraloginfo, path.c_str(), path.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  std::string message(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  quenra_log("%s", message.c_str());
  const size_t logged = std::min(std::strlen(message.c_str()), static_cast<size_t>(8191));
  const size_t expectedLines = static_cast<size_t>(std::count(message.c_str(), message.c_str() + logged, '\n')) + 1;
  if (hilog_standin::takeCaptured().size() != expectedLines) std::abort();

  morvex_log("fuzz", reinterpret_cast<const char*>(data), static_cast<int64_t>(size));
  hilog_standin::takeCaptured();
  return 0;
}
