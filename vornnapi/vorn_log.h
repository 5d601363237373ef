// HiLog lines of the dispatcher: application log, domain 0xD000000.
#pragma once

#include <hilog/log.h>

#pragma GCC visibility push(default)

#define VORN_LOG_DOMAIN 0xD000000

// Any thread. `fmt` must be a literal so that the compiler checks it.
#define VORN_LOG(level, tag, fmt, ...) OH_LOG_Print(LOG_APP, level, VORN_LOG_DOMAIN, tag, fmt, ##__VA_ARGS__)
#define VORN_NAPI_LOG(level, fmt, ...) VORN_LOG(level, "VornNapi", fmt, ##__VA_ARGS__)

#pragma GCC visibility pop
