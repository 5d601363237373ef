// Device kit stand-in for libhilog_ndk.z.so: OH_LOG_Print for linking only.
#include <hilog/log.h>

// Any thread. Writes nothing; returns -1, the entry point's failure value.
int OH_LOG_Print(LogType, LogLevel, unsigned int, const char*, const char*, ...) { return -1; }
