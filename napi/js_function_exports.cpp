// JsFunction's special members, emitted out of line here so that
// libzanto_napi exports them to code built without the bridge's headers.
#define ZANTO_JS_FUNCTION_OUT_OF_LINE
#include "zanto/bridge/js_function.h"
