// Host stand-in for the platform log. Formats HiLog's format dialect,
// echoes one line per call to stderr and keeps lines for tests on request.
// A line that is neither echoed nor kept is not formatted at all: benchmarks
// and quiet tests pay the sink's lock, not the translation.

#include "hilog/capture.h"
#include "hilog/log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zanto/bridge/process.h"

namespace {

struct LogSink {
  // The innermost lock of the process: callers print while holding theirs.
  // Made when this library is loaded, before theirs (see ForkSafeMutex).
  zanto::ForkSafeMutex mutex;
  bool capturing ZANTO_GUARDED_BY(mutex) = false;
  bool echo ZANTO_GUARDED_BY(mutex) = true;
  std::vector<hilog_standin::Line> lines ZANTO_GUARDED_BY(mutex);
};

LogSink& sink() {
  // Never destroyed: engine threads may still log while the process exits.
  static zanto::NeverDestroyed<LogSink> instance;
  return instance.get();
}

[[maybe_unused]] LogSink& sinkMadeAtLoad = sink();

char levelLetter(int level) {
  switch (level) {
    case LOG_DEBUG:
      return 'D';
    case LOG_INFO:
      return 'I';
    case LOG_WARN:
      return 'W';
    case LOG_ERROR:
      return 'E';
    case LOG_FATAL:
      return 'F';
    default:
      return '?';
  }
}

// One printf conversion as written in the format, without its privacy tag.
struct Conversion {
  std::string directive;  // "%", flags, width, precision (length and letter kept apart)
  std::string length;
  char letter = 0;
  bool isPrivate = false;
  bool starWidth = false;
  bool starPrecision = false;
};

// Parses the conversion starting at fmt[pos] == '%'. Returns the index just
// past it, or `pos` when the text there is no complete conversion that this
// stand-in formats.
size_t parseConversion(const char* fmt, size_t pos, Conversion& out) {
  size_t i = pos + 1;
  if (fmt[i] == '{') {
    const char* close = std::strchr(fmt + i, '}');
    if (close == nullptr) return pos;
    std::string tag(fmt + i + 1, close);
    out.isPrivate = (tag == "private");
    i = static_cast<size_t>(close - fmt) + 1;
  }
  out.directive = "%";
  while (fmt[i] != '\0' && std::strchr("-+ #0'", fmt[i]) != nullptr) out.directive += fmt[i++];
  // Widths and precisions of more than four digits are not known: a line is
  // never padded to megabytes.
  constexpr size_t kMaxFieldDigits = 4;
  auto digits = [&] {
    size_t start = i;
    while (fmt[i] >= '0' && fmt[i] <= '9') out.directive += fmt[i++];
    return i - start <= kMaxFieldDigits;
  };
  if (fmt[i] == '*') {
    out.starWidth = true;
    out.directive += fmt[i++];
  } else if (!digits()) {
    return pos;
  }
  if (fmt[i] == '.') {
    out.directive += fmt[i++];
    if (fmt[i] == '*') {
      out.starPrecision = true;
      out.directive += fmt[i++];
    } else if (!digits()) {
      return pos;
    }
  }
  while (fmt[i] != '\0' && std::strchr("hljztLq", fmt[i]) != nullptr) out.length += fmt[i++];
  if (fmt[i] == '\0' || std::strchr("diouxXeEfFgGaAcspn", fmt[i]) == nullptr) return pos;
  out.letter = fmt[i++];
  // The lengths each letter is formatted with (appendConversion); any other
  // pairing (%lc, %ls wide characters and texts among them) is not known.
  const std::string& length = out.length;
  bool known = false;
  if (std::strchr("diouxXn", out.letter) != nullptr) {
    for (const char* integer : {"", "hh", "h", "l", "ll", "q", "L", "j", "z", "t"}) known |= length == integer;
  } else if (std::strchr("eEfFgGaA", out.letter) != nullptr) {
    known = length.empty() || length == "l" || length == "L";
  } else {
    known = length.empty();
  }
  return known ? i : pos;
}

// Whether every '%' of fmt begins "%%" or a conversion this stand-in
// formats. Only then are the arguments taken: a conversion skipped as text
// would leave every later one reading the argument meant for another.
bool everyConversionKnown(const char* fmt) {
  for (size_t i = 0; fmt[i] != '\0'; ++i) {
    if (fmt[i] != '%') continue;
    if (fmt[i + 1] == '%') {
      ++i;
      continue;
    }
    Conversion c;
    size_t next = parseConversion(fmt, i, c);
    if (next == i) return false;
    i = next - 1;
  }
  return true;
}

template <typename... T>
void appendFormatted(std::string& out, const std::string& directive, T... values) {
  char small[128];
  int n = std::snprintf(small, sizeof small, directive.c_str(), values...);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), directive.c_str(), values...);
  out.append(big.data(), static_cast<size_t>(n));
}

// Where a conversion's arguments come from: the caller's va_list, or
// sample values (for tests that drive the parser with any format).
class VaListArguments {
 public:
  explicit VaListArguments(va_list& args) : args_(args) {}
  template <typename T>
  T next() {
    return va_arg(args_, T);
  }

 private:
  va_list& args_;
};

class SampleArguments {
 public:
  template <typename T>
  T next() {
    if constexpr (std::is_same_v<T, const char*>) {
      return "text";
    } else if constexpr (std::is_pointer_v<T>) {
      return nullptr;
    } else {
      return static_cast<T>(42);
    }
  }
};

// Consumes the conversion's argument(s) and appends its text.
template <typename Arguments>
void appendConversion(std::string& out, const Conversion& c, Arguments& args) {
  // Starred widths and precisions are bounded like written ones.
  int width = c.starWidth ? std::clamp(args.template next<int>(), -9999, 9999) : 0;
  int precision = c.starPrecision ? std::clamp(args.template next<int>(), -1, 9999) : 0;
  // The length given to snprintf always matches the argument taken, whatever
  // the format said: a mismatch must never read past an argument.
  auto emit = [&](const char* length, auto value) {
    if (c.isPrivate) {
      out += "<private>";
      return;
    }
    const std::string directive = c.directive + length + c.letter;
    if (c.starWidth && c.starPrecision) {
      appendFormatted(out, directive, width, precision, value);
    } else if (c.starWidth) {
      appendFormatted(out, directive, width, value);
    } else if (c.starPrecision) {
      appendFormatted(out, directive, precision, value);
    } else {
      appendFormatted(out, directive, value);
    }
  };
  const std::string& len = c.length;
  switch (c.letter) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      if (len == "ll" || len == "q" || len == "L")
        emit("ll", args.template next<long long>());
      else if (len == "l")
        emit("l", args.template next<long>());
      else if (len == "j")
        emit("j", args.template next<intmax_t>());
      else if (len == "z")
        emit("z", args.template next<size_t>());
      else if (len == "t")
        emit("t", args.template next<ptrdiff_t>());
      else if (len == "hh")
        emit("hh", args.template next<int>());  // promoted to int
      else if (len == "h")
        emit("h", args.template next<int>());
      else
        emit("", args.template next<int>());
      break;
    case 'c':
      emit("", args.template next<int>());
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (len == "L")
        emit("L", args.template next<long double>());
      else
        emit("", args.template next<double>());
      break;
    case 's': {
      const char* text = args.template next<const char*>();
      emit("", text != nullptr ? text : "(null)");
      break;
    }
    case 'p':
      emit("", args.template next<void*>());
      break;
    case 'n':
      (void)args.template next<void*>();  // never written through
      break;
    default:
      break;
  }
}

// fmt with its conversions formatted, or, when one of them is not known,
// fmt as written with no argument taken.
template <typename Arguments>
std::string formatHiLog(const char* fmt, Arguments& args) {
  if (!everyConversionKnown(fmt)) return fmt;
  std::string out;
  for (size_t i = 0; fmt[i] != '\0';) {
    if (fmt[i] != '%') {
      out += fmt[i++];
      continue;
    }
    if (fmt[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    Conversion c;
    i = parseConversion(fmt, i, c);  // known to be a conversion
    appendConversion(out, c, args);
  }
  return out;
}

// Whether a line printed now goes anywhere. Read under the sink's lock: a
// print that starts after startCapture() returned sees it, so capture gets
// every line from then on.
bool lineWanted() {
  LogSink& s = sink();
  zanto::MutexLock lock(s.mutex);
  return s.capturing || s.echo;
}

void emitLine(int level, unsigned int domain, const char* tag, const char* format, const std::string& text) {
  LogSink& s = sink();
  zanto::MutexLock lock(s.mutex);
  if (s.capturing) s.lines.push_back({level, domain, tag, text, format});
  if (!s.echo) return;
  std::string line;
  char head[48];
  std::snprintf(head, sizeof head, "%c 0x%X/", levelLetter(level), domain);
  line += head;
  line += tag;
  line += ": ";
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\n') --end;  // one line per call
  line.append(text, 0, end);
  line += '\n';
  // One write keeps lines of concurrent callers apart.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace

extern "C" int OH_LOG_Print(LogType /*type*/, LogLevel level, unsigned int domain, const char* tag, const char* fmt,
                            ...) {
  if (fmt == nullptr || tag == nullptr) return -1;
  if (!lineWanted()) return 0;  // its arguments are not even read
  va_list args;
  va_start(args, fmt);
  VaListArguments source(args);
  std::string text = formatHiLog(fmt, source);
  va_end(args);
  emitLine(level, domain, tag, fmt, text);
  return static_cast<int>(text.size());
}

namespace hilog_standin {

void startCapture() {
  LogSink& s = sink();
  zanto::MutexLock lock(s.mutex);
  s.lines.clear();
  s.capturing = true;
}

std::vector<Line> stopCapture() {
  LogSink& s = sink();
  zanto::MutexLock lock(s.mutex);
  s.capturing = false;
  return std::exchange(s.lines, {});
}

std::vector<Line> takeCaptured() {
  LogSink& s = sink();
  zanto::MutexLock lock(s.mutex);
  return std::exchange(s.lines, {});
}

void setStderrEcho(bool enabled) {
  LogSink& s = sink();
  zanto::MutexLock lock(s.mutex);
  s.echo = enabled;
}

std::string formatForTest(const char* fmt, ...) {
  if (fmt == nullptr) return {};
  va_list args;
  va_start(args, fmt);
  VaListArguments source(args);
  std::string text = formatHiLog(fmt, source);
  va_end(args);
  return text;
}

std::string formatWithSampleArguments(const char* fmt) {
  if (fmt == nullptr) return {};
  SampleArguments source;
  return formatHiLog(fmt, source);
}

}  // namespace hilog_standin
