// HiLog lines of the bridge, all in the application log under one domain:
//   tag "JsFunction"   the call forms
//   tag "quenra_log"   the log file's mirror, its errors, and the notes some
//                      entry points add around their calls
#pragma once

#include <hilog/log.h>

#pragma GCC visibility push(default)

#define ZANTO_BRIDGE_LOG_DOMAIN 0x3200

// Any thread. `fmt` must be a literal so that the compiler checks it.
#define JSFUNCTION_LOG(level, fmt, ...) \
  OH_LOG_Print(LOG_APP, level, ZANTO_BRIDGE_LOG_DOMAIN, "JsFunction", fmt, ##__VA_ARGS__)
#define QUENRA_HILOG(level, fmt, ...) \
  OH_LOG_Print(LOG_APP, level, ZANTO_BRIDGE_LOG_DOMAIN, "quenra_log", fmt, ##__VA_ARGS__)

#pragma GCC visibility pop
