// Device kit stand-in for libhitrace_ndk.z.so: the trace functions for
// linking only. Each may be called from any thread, records nothing and
// never fails.
#include <hitrace/trace.h>

void OH_HiTrace_StartTrace(const char*) {}
void OH_HiTrace_FinishTrace(void) {}
void OH_HiTrace_StartAsyncTrace(const char*, int32_t) {}
void OH_HiTrace_FinishAsyncTrace(const char*, int32_t) {}
void OH_HiTrace_CountTrace(const char*, int64_t) {}
