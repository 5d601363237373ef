// Host stand-in for the platform log (HiLog) header: same types, values and
// entry point, so bridge code compiles unchanged for the device.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  LOG_APP = 0,
} LogType;

typedef enum {
  LOG_DEBUG = 3,
  LOG_INFO = 4,
  LOG_WARN = 5,
  LOG_ERROR = 6,
  LOG_FATAL = 7,
} LogLevel;

// Any thread. Formats `fmt` (printf conversions, optionally written as
// %{public}d or %{private}s; private arguments print as "<private>") and
// writes one line. A format with a conversion the stand-in does not format
// (wide characters or texts, %m, argument positions, a width or precision
// of five digits or more) is written as it stands, taking no argument.
// Returns the number of text bytes written, -1 on a null fmt or tag. The
// host stand-in formats a line only while it echoes or captures (see
// <hilog/capture.h>); otherwise it returns 0 and reads no argument.
#if defined(__clang__)
#define HILOG_FORMAT_CHECK __attribute__((__format__(os_log, 5, 6)))
#else
#define HILOG_FORMAT_CHECK
#endif
int OH_LOG_Print(LogType type, LogLevel level, unsigned int domain, const char* tag, const char* fmt,
                 ...) HILOG_FORMAT_CHECK;

#ifdef __cplusplus
}
#endif
