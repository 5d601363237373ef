// The out-of-line special members of JsFunction.
#include "js_function.h"

#include <cstring>

JsFunction::JsFunction(char* name, napi_env env, napi_ref funcRef) : funcRef(funcRef), env(env), name(name) {}

JsFunction::JsFunction(const JsFunction& other) : funcRef(other.funcRef), env(other.env), name(nullptr) {
  if (other.name != nullptr) {
    name = new char[std::strlen(other.name) + 1];
    std::strcpy(name, other.name);
  }
}

JsFunction::~JsFunction() { delete[] name; }
