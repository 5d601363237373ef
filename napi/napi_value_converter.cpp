/*
 * Every ToCppValue specialization goes through readAs, which has zanto::readValue check the type
 * first and turns only a type failure into a thrown TypeError. Each ToNapiValue makes its value
 * with one Node-API call and returns whatever that call left in result. The std::string overloads
 * go through the text paths, so texts stop at their first NUL.
 */
#include "napi_value_converter.h"

#include <cstring>

#include "zanto/bridge/js_function.h"
#include "zanto/bridge/js_thread_runner.h"
#include "zanto/bridge/napi_chores.h"

napi_valuetype NapiValueConverter::GetNapiValueType(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  return type;
}

namespace {

// The one conversion routine behind every ToCppValue instantiation: the
// type is checked first (zanto::readValue), whatever the engine's readers
// accept. Only a failed check throws; a failed read leaves `out` as the read
// did and still counts as converted.
template <typename T>
[[nodiscard]] bool readAs(napi_env env, napi_value value, T& out, const char* mismatchMessage) {
  // mayUse also passes for an env with no runner, so this check only catches a call from the wrong
  // thread of an env that has one.
  ZANTO_DCHECK_THREAD(zanto::JsThreadRunner::mayUse(env));
  // Preset to type: if readValue fails without naming a step, the failure counts as a mismatch and
  // throws.
  zanto::ReadStep failed = zanto::ReadStep::type;
  if (zanto::readValue(env, value, out, &failed) != napi_ok && failed == zanto::ReadStep::type) {
    napi_throw_type_error(env, nullptr, mismatchMessage);
    return false;
  }
  // A read that fails after the type check passed also reaches here and reports success.
  return true;
}

}  // namespace

template <>
bool NapiValueConverter::ToCppValue<int>(napi_env env, napi_value value, int& out) {
  return readAs(env, value, out, "Expected number");
}

template <>
bool NapiValueConverter::ToCppValue<bool>(napi_env env, napi_value value, bool& out) {
  return readAs(env, value, out, "Expected boolean");
}

template <>
bool NapiValueConverter::ToCppValue<double>(napi_env env, napi_value value, double& out) {
  return readAs(env, value, out, "Expected number");
}

template <>
bool NapiValueConverter::ToCppValue<std::string>(napi_env env, napi_value value, std::string& out) {
  // The string is read into a local, so a mismatch returns before out is touched.
  std::string text;
  if (!readAs(env, value, text, "Expected string")) return false;
  out.assign(text.c_str());  // up to the first NUL byte; empty when the text could not be read
  return true;
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, int value) {
  ZANTO_DCHECK_THREAD(zanto::JsThreadRunner::mayUse(env));
  napi_value result = nullptr;
  napi_create_int32(env, value, &result);
  return result;
}

// long goes through int64, so its full C++ range is accepted, but values beyond 2^53 lose
// precision as JavaScript numbers.
napi_value NapiValueConverter::ToNapiValue(napi_env env, long value) {
  ZANTO_DCHECK_THREAD(zanto::JsThreadRunner::mayUse(env));
  napi_value result = nullptr;
  napi_create_int64(env, value, &result);
  return result;
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, double value) {
  ZANTO_DCHECK_THREAD(zanto::JsThreadRunner::mayUse(env));
  napi_value result = nullptr;
  napi_create_double(env, value, &result);
  return result;
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, bool value) {
  ZANTO_DCHECK_THREAD(zanto::JsThreadRunner::mayUse(env));
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, const char* value) {
  ZANTO_DCHECK_THREAD(zanto::JsThreadRunner::mayUse(env));
  value = zanto::textOrEmpty(value);
  napi_value result = nullptr;
  napi_create_string_utf8(env, value, std::strlen(value), &result);
  return result;
}

// value lives in this frame, so its c_str() stays valid for the whole inner call.
napi_value NapiValueConverter::ToNapiValue(napi_env env, std::string value) { return ToNapiValue(env, value.c_str()); }
