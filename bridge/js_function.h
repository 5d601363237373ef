// JsFunction: the record naming one JavaScript function registered by name,
// and the bridge's rules for the texts it copies. The bodies of the two call
// forms come with the dispatch rule (dispatch.h includes js_function-inl.h):
// code that calls a record itself includes js_function-inl.h.
#pragma once

#include <cstring>

#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

// {funcRef, env, name}; the empty record {null, null, null} stands for a name
// that is not registered. The record owns `name` (a new[] array) and never
// owns the reference: copies share `funcRef`, and nothing releases it.
class JsFunction {
 public:
  napi_ref funcRef;
  napi_env env;
  char* name;

  // Any thread. Adopts `name` (null or a new[] array); stores the three values. Never fails.
  JsFunction(char* name, napi_env env, napi_ref funcRef);
  // Any thread. Same reference and env, own copy of name; throws std::bad_alloc when out of memory.
  JsFunction(const JsFunction& other);
  // Any thread. Frees name; the reference stays alive.
  ~JsFunction();
  JsFunction& operator=(const JsFunction&) = delete;

  // JS thread of `env` only (js_function-inl.h). Direct form: calls the function at once with the
  // global object as `this`; the result is dropped. Does nothing for the empty
  // record, nor while an exception is pending; a callback's exception is
  // cleared, never left pending, unless the engine stops the env with it
  // (process.exit() in a worker's callback), which is left as it is.
  template <typename R, typename... Args>
  R invoke(Args... args);

  // Any thread (js_function-inl.h). Thread-safe form: hands the call to the JS thread through a
  // thread-safe function made for this one call, then waits 100 ms. Calls of
  // one argument signature are serialised by its lane, `globalCallMutex`. Failures
  // are logged (tag "JsFunction") and return at once, without the wait.
  template <typename R, typename... Args>
  R invokeThreadSafe2(Args... args);
};

namespace zanto {

// Any thread. A null text counts as the empty text everywhere in the bridge.
inline const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Any thread. A new[] copy of `name` for a record to own (null for null); the
// name ends at its first NUL byte. Throws std::bad_alloc when out of memory.
inline char* copyRecordName(const char* name) {
  if (name == nullptr) return nullptr;
  const size_t size = std::strlen(name) + 1;
  char* copy = new char[size];
  std::memcpy(copy, name, size);
  return copy;
}

}  // namespace zanto

// Every library compiles its own inline copies of the special members.
// libzanto_napi defines ZANTO_JS_FUNCTION_OUT_OF_LINE in the one file that
// emits them out of line, so that it exports them to code built without this
// header.
#ifdef ZANTO_JS_FUNCTION_OUT_OF_LINE
#define ZANTO_JS_FUNCTION_SPECIAL_MEMBER
#else
#define ZANTO_JS_FUNCTION_SPECIAL_MEMBER inline
#endif

ZANTO_JS_FUNCTION_SPECIAL_MEMBER JsFunction::JsFunction(char* recordName, napi_env recordEnv, napi_ref recordRef)
    : funcRef(recordRef), env(recordEnv), name(recordName) {}

ZANTO_JS_FUNCTION_SPECIAL_MEMBER JsFunction::JsFunction(const JsFunction& other)
    : funcRef(other.funcRef), env(other.env), name(zanto::copyRecordName(other.name)) {}

ZANTO_JS_FUNCTION_SPECIAL_MEMBER JsFunction::~JsFunction() { delete[] name; }

#undef ZANTO_JS_FUNCTION_SPECIAL_MEMBER

#pragma GCC visibility pop
