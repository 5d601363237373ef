// Small Node-API helpers for the host addon (JS thread only).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine_entry.h"
#include "zanto/platform_napi.h"

namespace host {

// Milliseconds on a monotonic clock shared by the addon and its engine threads.
inline double monotonicMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

inline napi_value throwError(napi_env env, const std::string& message) {
  napi_throw_error(env, nullptr, message.c_str());
  return nullptr;
}

inline std::string stringOf(napi_env env, napi_value value) { return zanto::engine::textOf(env, value); }

inline napi_value numberOf(napi_env env, double value) {
  napi_value result;
  napi_create_double(env, value, &result);
  return result;
}

inline napi_value textOf(napi_env env, const std::string& text) {
  napi_value result;
  napi_create_string_utf8(env, text.data(), text.size(), &result);
  return result;
}

inline napi_value booleanOf(napi_env env, bool value) {
  napi_value result;
  napi_get_boolean(env, value, &result);
  return result;
}

inline void setProperty(napi_env env, napi_value object, const char* key, napi_value value) {
  napi_set_named_property(env, object, key, value);
}

inline napi_value undefinedOf(napi_env env) {
  napi_value result;
  napi_get_undefined(env, &result);
  return result;
}

// An array of valueOf(item) for each of `items`, in order.
template <typename Items, typename ValueOf>
napi_value arrayOf(napi_env env, const Items& items, ValueOf valueOf) {
  napi_value array;
  napi_create_array(env, &array);
  uint32_t i = 0;
  for (const auto& item : items) napi_set_element(env, array, i++, valueOf(item));
  return array;
}

// Arguments of a callback, up to N.
template <size_t N>
struct Args {
  size_t count = N;
  napi_value values[N] = {};
  Args(napi_env env, napi_callback_info info) { napi_get_cb_info(env, info, &count, values, nullptr, nullptr); }
  napi_value operator[](size_t i) const { return i < count ? values[i] : nullptr; }
};

// Feature registration: each feature file adds its functions to `exports`.
void registerFrontend(napi_env env, napi_value exports);
void registerEngine(napi_env env, napi_value exports);
void registerConverter(napi_env env, napi_value exports);
void registerBench(napi_env env, napi_value exports);
void registerDispatcher(napi_env env, napi_value exports);
void registerProbes(napi_env env, napi_value exports);

inline void exportFunction(napi_env env, napi_value exports, const char* name, napi_callback cb) {
  napi_value fn;
  napi_create_function(env, name, NAPI_AUTO_LENGTH, cb, nullptr, &fn);
  napi_set_named_property(env, exports, name, fn);
}

}  // namespace host
