// NapiValueConverter: native values <-> JavaScript values. Stateless.
#pragma once

#include <string>

#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

// Every member runs on the JS thread of the env it is given.
class NapiValueConverter {
 public:
  // The value's JavaScript type; the Node-API status is not examined.
  static napi_valuetype GetNapiValueType(napi_env env, napi_value value);

  // Converts `value` into `out` when its type matches (number for int and
  // double, boolean, string). On a mismatch leaves `out` unchanged, throws a
  // JavaScript TypeError ("Expected number" / "Expected boolean" /
  // "Expected string") and returns false. Instantiated for int, bool, double
  // and std::string only.
  template <typename T>
  static bool ToCppValue(napi_env env, napi_value value, T& out);

  // The JavaScript value of a native one (number, boolean or string). Node-API
  // statuses are not examined. A null text gives the empty string; texts end
  // at their first NUL byte.
  static napi_value ToNapiValue(napi_env env, int value);
  static napi_value ToNapiValue(napi_env env, long value);
  static napi_value ToNapiValue(napi_env env, double value);
  static napi_value ToNapiValue(napi_env env, bool value);
  static napi_value ToNapiValue(napi_env env, const char* value);
  static napi_value ToNapiValue(napi_env env, std::string value);
};

template <>
bool NapiValueConverter::ToCppValue<int>(napi_env env, napi_value value, int& out);
template <>
bool NapiValueConverter::ToCppValue<bool>(napi_env env, napi_value value, bool& out);
template <>
bool NapiValueConverter::ToCppValue<double>(napi_env env, napi_value value, double& out);
template <>
bool NapiValueConverter::ToCppValue<std::string>(napi_env env, napi_value value, std::string& out);

#pragma GCC visibility pop
