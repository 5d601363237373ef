// Host stand-in for the platform trace library. When ZANTO_HITRACE_OUT names
// a file (read once, when the library loads), every event is appended to it
// as a line of the systrace/ftrace text format, the one device captures are
// written in and trace viewers open:
//
//   <comm>-<tid> [000] ...1 <sec>.<usec>: tracing_mark_write: B|<pid>|<name>
//
// with E|<pid>, S|<pid>|<name>|<taskId>, F|<pid>|<name>|<taskId> and
// C|<pid>|<name>|<count> as the other payloads. Otherwise it records nothing
// and each function returns at once.

#include "hitrace/standin.h"
#include "hitrace/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zanto/bridge/process.h"

namespace {

constexpr const char* kOutputVariable = "ZANTO_HITRACE_OUT";
// Events wait in memory until they pass this many bytes, then go to the file
// in one write.
constexpr size_t kFlushThreshold = size_t{64} * 1024;
// Longer names are cut (at a character's start), so that a line always fits
// the buffer.
constexpr size_t kMaxNameBytes = 1024;
// The line around the name: comm, ids, time stamp, event, phase, count.
constexpr size_t kMaxHeadBytes = 160;
constexpr size_t kMaxTailBytes = 32;
constexpr size_t kMaxLineBytes = kMaxHeadBytes + 1 + kMaxNameBytes + kMaxTailBytes + 1;
constexpr size_t kBufferBytes = kFlushThreshold + kMaxLineBytes;
// Viewers drop async and counter lines with an empty name (and name empty
// spans themselves): an empty or null name is written as this.
constexpr const char kEmptyName[] = "[empty]";
// A thread whose name cannot be read, as the kernel writes it.
constexpr const char kUnknownComm[] = "<...>";

constexpr const char kFileHeader[] =
    "# tracer: nop\n"
    "#\n"
    "#           TASK-PID     CPU#  ||||    TIMESTAMP  FUNCTION\n"
    "#              | |         |   ||||       |         |\n";

// Set while the library loads, before any caller can reach it (the dynamic
// loader orders the load before every call), and never changed after.
std::atomic<bool> recording{false};
int outputFd = -1;
const char* outputPath = "";

struct Buffer {
  zanto::Mutex mutex;
  size_t used ZANTO_GUARDED_BY(mutex) = 0;
  uint64_t dropped ZANTO_GUARDED_BY(mutex) = 0;  // events lost to failed writes
  int firstWriteError ZANTO_GUARDED_BY(mutex) = 0;
  bool writeThrough ZANTO_GUARDED_BY(mutex) = false;  // each event written at once (after the exit flush)
  char text[kBufferBytes] ZANTO_GUARDED_BY(mutex);    // whole lines, `used` bytes of them
};

Buffer& buffer() noexcept {
  // Never destroyed: threads may still record while the process exits.
  static zanto::NeverDestroyed<Buffer> instance;
  return instance.get();
}

[[maybe_unused]] Buffer& bufferMadeAtLoad = buffer();

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vdprintf(STDERR_FILENO, format, args);  // one write for a line this short
  va_end(args);
}

// The text of an error, whichever strerror_r the C library declares: GNU's
// returns the text, XSI's fills the buffer.
[[maybe_unused]] const char* strerrorResult(const char* gnuText, const char* /*buffer*/) { return gnuText; }
[[maybe_unused]] const char* strerrorResult(int xsiResult, const char* buffer) {
  return xsiResult == 0 ? buffer : "unknown error";
}
const char* errorText(int error, char (&buffer)[128]) {
  return strerrorResult(strerror_r(error, buffer, sizeof buffer), buffer);
}

// Writes the buffered lines in one append and empties the buffer. On a
// failed write the lines not written are dropped and counted.
bool writeBuffered(Buffer& b) ZANTO_REQUIRES(b.mutex) {
  size_t done = 0;
  bool written = true;
  while (done < b.used) {
    const ssize_t n = ::write(outputFd, b.text + done, b.used - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (b.firstWriteError == 0) b.firstWriteError = n < 0 ? errno : EIO;
    for (size_t i = done; i < b.used; ++i) b.dropped += b.text[i] == '\n' ? 1 : 0;
    written = false;
    break;
  }
  b.used = 0;
  return written;
}

// Copies `name` as one field: newlines and '|' would end the line or the
// field, and become spaces; an empty name is written as kEmptyName.
size_t copyName(char* out, const char* name) {
  if (name == nullptr || name[0] == '\0') name = kEmptyName;
  size_t length = ::strnlen(name, kMaxNameBytes + 1);
  if (length > kMaxNameBytes) {
    length = kMaxNameBytes;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    out[i] = (c == '\n' || c == '\r' || c == '|') ? ' ' : c;
  }
  return length;
}

// The calling thread's name, as fits in one line.
void readComm(char (&comm)[16]) {
  if (pthread_getname_np(pthread_self(), comm, sizeof comm) != 0 || comm[0] == '\0') {
    std::memcpy(comm, kUnknownComm, sizeof kUnknownComm);
    return;
  }
  for (char& c : comm) {
    if (c == '\n' || c == '\r') c = ' ';
  }
}

enum class Field { kNone, kName, kNameAndValue };

void recordEvent(char phase, Field field, const char* name, int64_t value) noexcept {
  try {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char comm[16];
    readComm(comm);
    char head[kMaxHeadBytes];
    const int headLength =
        std::snprintf(head, sizeof head, "%16s-%-7d [000] ...1 %5lld.%06ld: tracing_mark_write: %c|%d", comm,
                      zanto::currentThreadId(), static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, phase,
                      zanto::currentProcessId());
    char tail[kMaxTailBytes];
    int tailLength = 0;
    if (field == Field::kNameAndValue) tailLength = std::snprintf(tail, sizeof tail, "|%" PRId64, value);
    if (headLength < 0 || static_cast<size_t>(headLength) >= sizeof head || tailLength < 0 ||
        static_cast<size_t>(tailLength) >= sizeof tail) {
      return;  // cannot happen with these fields
    }

    Buffer& b = buffer();
    zanto::MutexLock lock(b.mutex);
    if (b.used + kMaxLineBytes > kBufferBytes) writeBuffered(b);
    char* out = b.text + b.used;
    std::memcpy(out, head, static_cast<size_t>(headLength));
    out += headLength;
    if (field != Field::kNone) {
      *out++ = '|';
      out += copyName(out, name);
    }
    std::memcpy(out, tail, static_cast<size_t>(tailLength));
    out += tailLength;
    *out++ = '\n';
    b.used = static_cast<size_t>(out - b.text);
    if (b.used >= kFlushThreshold || b.writeThrough) writeBuffered(b);
  } catch (...) {
    // Only the lock can throw (a broken mutex): the event is lost.
  }
}

// At exit, quick_exit (or when the library is unloaded): the buffered events
// go to the file, and any later one is written at once.
void flushAtExit() {
  uint64_t dropped = 0;
  int error = 0;
  try {
    Buffer& b = buffer();
    zanto::MutexLock lock(b.mutex);
    writeBuffered(b);
    b.writeThrough = true;
    dropped = b.dropped;
    error = b.firstWriteError;
  } catch (...) {
    return;
  }
  if (dropped > 0) {
    char text[128];
    say("hitrace stand-in: dropped %" PRIu64 " events: cannot write %s: %s\n", dropped, outputPath,
        errorText(error, text));
  }
}

// In a child of fork: the parent's buffered events are the parent's to
// write, and the lock may have been held by a thread the child does not
// have; the child makes itself a new one. The lock is not taken around fork
// (as a ForkSafeMutex is): fork's handlers would have to take it after every
// lock held while tracing, which only a library the others link (and so load
// first) could count on.
void renewBufferInChild() ZANTO_NO_THREAD_SAFETY_ANALYSIS {
  Buffer& b = buffer();
  new (&b.mutex) zanto::Mutex();
  b.used = 0;
  b.dropped = 0;
  b.firstWriteError = 0;
}

bool startRecording() noexcept {
  const char* path = std::getenv(kOutputVariable);
  if (path == nullptr || path[0] == '\0') return false;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    char text[128];
    say("hitrace stand-in: cannot open %s: %s\n", path, errorText(errno, text));
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size == 0) {
    // A failed header shows as the events' failure, when they are written.
    ssize_t ignored = ::write(fd, kFileHeader, sizeof kFileHeader - 1);
    (void)ignored;
  }
  const char* kept = ::strdup(path);  // for the exit message; never freed
  outputPath = kept != nullptr ? kept : "";
  outputFd = fd;
  // Without these hooks events would be lost at exit or written twice. Some
  // engines end the process with quick_exit (Bun), which runs the
  // at_quick_exit handlers and not the atexit ones; flushing twice is harmless.
  if (pthread_atfork(nullptr, nullptr, renewBufferInChild) != 0 || std::atexit(flushAtExit) != 0 ||
      std::at_quick_exit(flushAtExit) != 0) {
    say("hitrace stand-in: cannot watch fork and exit; recording nothing\n");
    ::close(fd);
    return false;
  }
  recording.store(true, std::memory_order_relaxed);
  return true;
}

[[maybe_unused]] const bool recordingAtLoad = startRecording();

bool isRecording() { return recording.load(std::memory_order_relaxed); }

}  // namespace

extern "C" void OH_HiTrace_StartTrace(const char* name) {
  if (!isRecording()) return;
  recordEvent('B', Field::kName, name, 0);
}

extern "C" void OH_HiTrace_FinishTrace(void) {
  if (!isRecording()) return;
  recordEvent('E', Field::kNone, nullptr, 0);
}

extern "C" void OH_HiTrace_StartAsyncTrace(const char* name, int32_t taskId) {
  if (!isRecording()) return;
  recordEvent('S', Field::kNameAndValue, name, taskId);
}

extern "C" void OH_HiTrace_FinishAsyncTrace(const char* name, int32_t taskId) {
  if (!isRecording()) return;
  recordEvent('F', Field::kNameAndValue, name, taskId);
}

extern "C" void OH_HiTrace_CountTrace(const char* name, int64_t count) {
  if (!isRecording()) return;
  recordEvent('C', Field::kNameAndValue, name, count);
}

namespace hitrace_standin {

bool flush() noexcept {
  if (!isRecording()) return true;
  try {
    Buffer& b = buffer();
    zanto::MutexLock lock(b.mutex);
    return writeBuffered(b);
  } catch (...) {
    return false;
  }
}

}  // namespace hitrace_standin
