// Host stand-in for the platform log. Formats HiLog's format dialect,
// echoes one line per call to stderr and keeps lines for tests on request.

#include "hilog/capture.h"
#include "hilog/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct LogSink {
  std::mutex mutex;
  bool capturing = false;
  bool echo = true;
  std::vector<hilog_standin::Line> lines;
};

LogSink& sink() {
  // Never destroyed: engine threads may still log while the process exits.
  static LogSink* const instance = new LogSink;
  return *instance;
}

char levelLetter(int level) {
  switch (level) {
    case LOG_DEBUG: return 'D';
    case LOG_INFO: return 'I';
    case LOG_WARN: return 'W';
    case LOG_ERROR: return 'E';
    case LOG_FATAL: return 'F';
    default: return '?';
  }
}

// One printf conversion as written in the format, without its privacy tag.
struct Conversion {
  std::string spec;  // "%", flags, width, precision, length, conversion letter
  std::string length;
  char letter = 0;
  bool isPrivate = false;
  bool starWidth = false;
  bool starPrecision = false;
};

// Parses the conversion starting at fmt[pos] == '%'. Returns the index just
// past it, or `pos` when the text there is no complete conversion.
size_t parseConversion(const char* fmt, size_t pos, Conversion& out) {
  size_t i = pos + 1;
  if (fmt[i] == '{') {
    const char* close = std::strchr(fmt + i, '}');
    if (close == nullptr) return pos;
    std::string tag(fmt + i + 1, close);
    out.isPrivate = (tag == "private");
    i = static_cast<size_t>(close - fmt) + 1;
  }
  out.spec = "%";
  while (std::strchr("-+ #0'", fmt[i]) != nullptr && fmt[i] != '\0') out.spec += fmt[i++];
  if (fmt[i] == '*') {
    out.starWidth = true;
    out.spec += fmt[i++];
  } else {
    while (fmt[i] >= '0' && fmt[i] <= '9') out.spec += fmt[i++];
  }
  if (fmt[i] == '.') {
    out.spec += fmt[i++];
    if (fmt[i] == '*') {
      out.starPrecision = true;
      out.spec += fmt[i++];
    } else {
      while (fmt[i] >= '0' && fmt[i] <= '9') out.spec += fmt[i++];
    }
  }
  while (fmt[i] != '\0' && std::strchr("hljztLq", fmt[i]) != nullptr) out.length += fmt[i++];
  out.spec += out.length;
  if (fmt[i] == '\0' || std::strchr("diouxXeEfFgGaAcspn", fmt[i]) == nullptr) return pos;
  out.letter = fmt[i++];
  out.spec += out.letter;
  return i;
}

template <typename... T>
void appendFormatted(std::string& out, const std::string& spec, T... values) {
  char small[128];
  int n = std::snprintf(small, sizeof small, spec.c_str(), values...);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), values...);
  out.append(big.data(), static_cast<size_t>(n));
}

// Consumes the conversion's argument(s) and appends its text.
void appendConversion(std::string& out, const Conversion& c, va_list& args) {
  int width = c.starWidth ? va_arg(args, int) : 0;
  int precision = c.starPrecision ? va_arg(args, int) : 0;
  auto emit = [&](auto value) {
    if (c.isPrivate) {
      out += "<private>";
    } else if (c.starWidth && c.starPrecision) {
      appendFormatted(out, c.spec, width, precision, value);
    } else if (c.starWidth) {
      appendFormatted(out, c.spec, width, value);
    } else if (c.starPrecision) {
      appendFormatted(out, c.spec, precision, value);
    } else {
      appendFormatted(out, c.spec, value);
    }
  };
  const std::string& len = c.length;
  switch (c.letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      if (len == "ll" || len == "q") emit(va_arg(args, long long));
      else if (len == "l") emit(va_arg(args, long));
      else if (len == "j") emit(va_arg(args, intmax_t));
      else if (len == "z") emit(va_arg(args, size_t));
      else if (len == "t") emit(va_arg(args, ptrdiff_t));
      else emit(va_arg(args, int));  // hh and h arrive promoted to int
      break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      if (len == "L") emit(va_arg(args, long double));
      else emit(va_arg(args, double));
      break;
    case 's': {
      const char* text = va_arg(args, const char*);
      emit(text != nullptr ? text : "(null)");
      break;
    }
    case 'p':
      emit(va_arg(args, void*));
      break;
    case 'n':
      (void)va_arg(args, void*);  // never written through
      break;
    default:
      break;
  }
}

std::string formatHiLog(const char* fmt, va_list& args) {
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
    size_t next = parseConversion(fmt, i, c);
    if (next == i) {  // not a conversion: keep the text as written
      out += fmt[i++];
      continue;
    }
    appendConversion(out, c, args);
    i = next;
  }
  return out;
}

void emitLine(int level, unsigned int domain, const char* tag, const std::string& text) {
  LogSink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.capturing) s.lines.push_back({level, domain, tag, text});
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

extern "C" int OH_LOG_Print(LogType /*type*/, LogLevel level, unsigned int domain, const char* tag,
                            const char* fmt, ...) {
  if (fmt == nullptr || tag == nullptr) return -1;
  va_list args;
  va_start(args, fmt);
  std::string text = formatHiLog(fmt, args);
  va_end(args);
  emitLine(level, domain, tag, text);
  return static_cast<int>(text.size());
}

namespace hilog_standin {

void startCapture() {
  LogSink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.lines.clear();
  s.capturing = true;
}

std::vector<Line> stopCapture() {
  LogSink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.capturing = false;
  return std::exchange(s.lines, {});
}

std::vector<Line> takeCaptured() {
  LogSink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::exchange(s.lines, {});
}

void setStderrEcho(bool enabled) {
  LogSink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.echo = enabled;
}

std::string formatForTest(const char* fmt, ...) {
  if (fmt == nullptr) return {};
  va_list args;
  va_start(args, fmt);
  std::string text = formatHiLog(fmt, args);
  va_end(args);
  return text;
}

}  // namespace hilog_standin
