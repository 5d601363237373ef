// HiLog lines of the call forms: application log, domain 0x3200, tag "JsFunction".
#pragma once

#include <hilog/log.h>

#define ZANTO_JSFUNCTION_DOMAIN 0x3200
#define ZANTO_JSFUNCTION_TAG "JsFunction"

// Any thread. `fmt` must be a literal so that the compiler checks it.
#define JSFUNCTION_LOG(level, fmt, ...) \
  OH_LOG_Print(LOG_APP, level, ZANTO_JSFUNCTION_DOMAIN, ZANTO_JSFUNCTION_TAG, fmt, ##__VA_ARGS__)
