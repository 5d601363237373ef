// Host stand-in for the platform trace header: same entry points, so bridge
// code compiles unchanged for the device. The libraries reference these
// functions weakly and call them only when the process has the trace
// library; they never link it. The host's library (libhitrace_ndk.z.so)
// writes the events to the file ZANTO_HITRACE_OUT names when it loads, in
// the systrace text format; unset, it records nothing.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Any thread. Begins a span on the calling thread, named `name` (null counts
// as empty). Never fails: an event that cannot be recorded is dropped.
void OH_HiTrace_StartTrace(const char* name);

// Any thread. Ends the calling thread's innermost span. Never fails: an
// event that cannot be recorded is dropped.
void OH_HiTrace_FinishTrace(void);

// Any thread. Begins a span that may end on another thread, paired with its
// end by `name` (null counts as empty) and `taskId`. Never fails: an event
// that cannot be recorded is dropped.
void OH_HiTrace_StartAsyncTrace(const char* name, int32_t taskId);

// Any thread. Ends the span begun with the same `name` and `taskId`. Never
// fails: an event that cannot be recorded is dropped.
void OH_HiTrace_FinishAsyncTrace(const char* name, int32_t taskId);

// Any thread. Records `count` as the value of the counter `name` (null
// counts as empty). Never fails: an event that cannot be recorded is
// dropped.
void OH_HiTrace_CountTrace(const char* name, int64_t count);

#ifdef __cplusplus
}
#endif
