// Bodies of registration.h's functions: header code, so each library that
// registers callbacks carries its own copy.
#pragma once

#include <string>
#include <utility>

#include "zanto/bridge/napi_chores.h"

#pragma GCC visibility push(default)

namespace zanto {

inline void throwLastNapiError(napi_env env) {
  // The error info is fetched before the pending query, since each Node-API call replaces the last
  // error info.
  const napi_extended_error_info* error = nullptr;
  napi_get_last_error_info(env, &error);
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  // A pending exception is left as the one JavaScript sees. error is null if the info query
  // failed.
  if (!pending && error != nullptr) {
    napi_throw_error(env, nullptr, error->error_message != nullptr ? error->error_message : "empty error message");
  }
}

inline bool readNamedFunction(napi_env env, napi_callback_info info, std::string& name, napi_ref& ref) {
  // argc starts at the buffer's capacity, and napi_get_cb_info replaces it with the real count, so
  // a third argument makes it 3 and is refused.
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    throwLastNapiError(env);
    return false;
  }
  if (argc != 2) {
    napi_throw_type_error(env, nullptr, "Wrong number of arguments");
    return false;
  }
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, argv[0], &type) != napi_ok) return false;
  if (type != napi_string) {
    napi_throw_type_error(env, nullptr, "Wrong arguments");
    return false;
  }
  // text moves into name only on success, so name keeps the caller's value on every failure.
  std::string text;
  (void)zanto::readUtf8(env, argv[0], text);  // a string by now; one that cannot be read gives an empty name
  if (napi_typeof(env, argv[1], &type) != napi_ok) return false;
  if (type != napi_function) {
    napi_throw_type_error(env, nullptr, "Wrong arguments");
    return false;
  }
  // The reference is made last, so no earlier failure leaves one behind.
  if (napi_create_reference(env, argv[1], 1, &ref) != napi_ok) {
    throwLastNapiError(env);
    return false;
  }
  name = std::move(text);
  return true;
}

}  // namespace zanto

#pragma GCC visibility pop
