// quenra_log and morvex_log: the log file writer's C entry points.
#include "quenra_log.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "log_file.h"
#include "zanto/bridge/bridge_log.h"
#include "zanto/bridge/process.h"

extern "C" {
char quenraloginfo[512] = {};
}
static_assert(sizeof quenraloginfo == zanto::log::kPathBufferBytes);

namespace {

void readyWriterInChild();

struct LogWriter {
  // One call at a time: no torn line, no append during a rotation. Held
  // while the platform log prints, so made after it (its library is loaded,
  // and readied, before this one).
  zanto::ForkSafeMutex mutex{readyWriterInChild};
  zanto::log::LogFile file ZANTO_GUARDED_BY(mutex);
  zanto::log::TimeStamps stamps ZANTO_GUARDED_BY(mutex);
  zanto::log::PathReader path ZANTO_GUARDED_BY(mutex);
  std::string lines ZANTO_GUARDED_BY(mutex);  // reused under the mutex
};

LogWriter& writer() {
  // Never destroyed: engine threads may still log while the process exits.
  static zanto::NeverDestroyed<LogWriter> instance;
  return instance.get();
}

// In a child of fork, with the writer's lock still held.
void readyWriterInChild() ZANTO_NO_THREAD_SAFETY_ANALYSIS { writer().stamps.forked(); }

// Made and readied when the library is loaded, before any thread can fork: a
// first call that did either lazily could be caught half way by a fork.
// NOLINTNEXTLINE(cert-err58-cpp): made at load on purpose; a failure that early ends the process
[[maybe_unused]] const bool readiedAtLoad = [] {
  LogWriter& w = writer();
  // A child forked before the process's first line has a zone offset too.
  zanto::MutexLock lock(w.mutex);
  char stamp[zanto::log::kStampBytes];
  w.stamps.make(time(nullptr), stamp);
  return true;
}();

// Writes the lines of `message`, which it cuts up in place, to the path
// `pathRead` found if it still holds (PathReader).
void writeMessage(char* message, const zanto::log::PathRead& pathRead) {
  const int pid = zanto::currentProcessId();
  const int tid = zanto::currentThreadId();

  LogWriter& w = writer();
  zanto::MutexLock lock(w.mutex);
  // Under the lock: the stamps share the zone offset a forked child goes on
  // with, and no writer is inside the C library's time-zone code at a fork.
  char stamp[zanto::log::kStampBytes];
  struct timeval now {};
  gettimeofday(&now, nullptr);
  w.stamps.make(now.tv_sec, stamp);
  const bool toFile = w.file.prepare(w.path.read(quenraloginfo, pathRead));  // read anew each call
  const zanto::log::LineHead head(stamp, pid, tid);
  w.lines.clear();
  // Every newline ends a line; the text after the last one is a line too.
  for (char* line = message; line != nullptr;) {
    char* newline = std::strchr(line, '\n');
    if (newline != nullptr) *newline = '\0';
    if (toFile) zanto::log::appendLogLine(w.lines, head, line);
    QUENRA_HILOG(LOG_INFO, "%{public}s\n", line);
    line = newline != nullptr ? newline + 1 : nullptr;
  }
  if (toFile) w.file.append(w.lines);
}

}  // namespace

extern "C" void quenra_log(const char* format, ...) {
  if (format == nullptr) return;
  // The path's first read, the formatting between it and the second.
  zanto::log::PathRead pathRead;
  pathRead.take(quenraloginfo);
  char message[zanto::log::kMessageBytes];
  va_list args;
  va_start(args, format);
  // The analyser loses track of va_start when it meets this file a second time
  // in one run (a second compile command): `args` is started just above.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): false positive, see above
  int length = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (length < 0) message[0] = '\0';
  writeMessage(message, pathRead);
}

extern "C" void morvex_log(const char* tag, const char* data, int64_t length) {
  constexpr int64_t kChunk = 1024;
  char chunk[2048];
  if (length < 1 || data == nullptr) return;
  if (tag == nullptr) tag = "";
  for (int64_t offset = 0; offset < length; offset += kChunk) {
    std::memset(chunk, 0, sizeof chunk);
    std::memcpy(chunk, data + offset, static_cast<size_t>(length - offset < kChunk ? length - offset : kChunk));
    if (offset == 0) {
      quenra_log("%s:%s", tag, chunk);
    } else {
      quenra_log("%s", chunk);
    }
  }
}
