// The out-of-line special members of JsFunction.
#include "js_function.h"

// Each JsFunction owns its name: it is adopted on construction, duplicated through copyRecordName
// on copy, and freed with delete[] on destruction.
JsFunction::JsFunction(char* name, napi_env env, napi_ref funcRef) : funcRef(funcRef), env(env), name(name) {}

JsFunction::JsFunction(const JsFunction& other)
    : funcRef(other.funcRef), env(other.env), name(zanto::copyRecordName(other.name)) {}

JsFunction::~JsFunction() { delete[] name; }
