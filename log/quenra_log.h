// The engine's log file: C entry points of libzanto_log.
#pragma once

#include <stdint.h>

#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

// Path of the log file, filled by outside code (at most 511 bytes and a NUL;
// bytes past the 511th are never read). Read afresh by every call, twice
// (before and after formatting): the path is taken when both reads agree (a
// new one when a third read 0.1 ms later still finds it), else the call
// writes to the last path so taken, so that a change written meanwhile
// (there is no lock) is not taken half made. While it is empty, lines reach
// HiLog only.
extern char quenraloginfo[512];

// Any thread. printf-style: formats at most 8,191 bytes, splits them at every
// newline and appends each line as "[%b %e %T][pid][tid] text" to the log
// file, mirroring it to HiLog (tag "quenra_log"). Rotates the file to its
// last 5 MiB once it has reached 10 MiB. Reports no failure (a write cut
// short leaves the file at a line start); a null format logs nothing.
void quenra_log(const char* format, ...) __attribute__((__format__(__printf__, 1, 2)));

// Any thread. Logs `length` bytes of `data` through quenra_log in chunks of
// 1,024 bytes, the first one after "tag:". A length below 1 or null data
// logs nothing; a null tag counts as empty.
void morvex_log(const char* tag, const char* data, int64_t length);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
