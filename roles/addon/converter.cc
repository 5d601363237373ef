// NapiValueConverter seen from JavaScript.
#include "addon_util.h"
#include "zanto/napi/napi_value_converter.h"

namespace host {

namespace {

// Runs ToCppValue on `out`, which starts at the caller's sentinel, so a returned `out` still equal
// to the sentinel shows the converter left it alone. A thrown exception is taken and returned as
// `error` instead of reaching JS.
template <typename T>
napi_value convertToCpp(napi_env env, napi_value value, T out, napi_value (*toJs)(napi_env, const T&)) {
  bool ok = NapiValueConverter::ToCppValue<T>(env, value, out);
  napi_value error = nullptr;
  bool pending = false;
  // Node-API calls that make values fail while an exception is pending, so it is cleared before
  // the result object is built.
  napi_is_exception_pending(env, &pending);
  if (pending) napi_get_and_clear_last_exception(env, &error);
  napi_value result;
  napi_create_object(env, &result);
  setProperty(env, result, "ok", booleanOf(env, ok));
  setProperty(env, result, "out", toJs(env, out));
  setProperty(env, result, "error", error != nullptr ? error : undefinedOf(env));
  return result;
}

// toCpp(kind, value) -> {ok, out, error}: `out` starts at a sentinel (int 12345,
// bool true, double -1.5, string "unchanged"); `error` is the exception thrown.
napi_value toCpp(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  // `kind` picks T and its sentinel. For example, toCpp("bool", x) returns out true whenever the
  // converter did not write false.
  std::string kind = stringOf(env, args[0]);
  if (kind == "int")
    return convertToCpp<int>(env, args[1], 12345, [](napi_env e, const int& v) { return numberOf(e, v); });
  if (kind == "double")
    return convertToCpp<double>(env, args[1], -1.5, [](napi_env e, const double& v) { return numberOf(e, v); });
  if (kind == "bool")
    return convertToCpp<bool>(env, args[1], true, [](napi_env e, const bool& v) { return booleanOf(e, v); });
  if (kind == "string")
    return convertToCpp<std::string>(env, args[1], "unchanged",
                                     [](napi_env e, const std::string& v) { return textOf(e, v); });
  // Any other kind throws a JS error; the null return lets that error reach the caller.
  return throwError(env, "unknown kind");
}

// toJs(kind, value): ToNapiValue of the native value of `kind` made from
// `value`. Kinds: int, long (number or BigInt), double, bool, text, nullText,
// string (a std::string; "\0" in `value` stays inside it).
napi_value toJs(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  std::string kind = stringOf(env, args[0]);
  if (kind == "int") {
    int32_t v = 0;
    // The status is not checked.
    napi_get_value_int32(env, args[1], &v);
    return NapiValueConverter::ToNapiValue(env, static_cast<int>(v));
  }
  if (kind == "long") {
    int64_t v = 0;
    bool lossless = false;
    // A BigInt is read first; any other value falls back to a number read. `lossless` is ignored,
    // so a BigInt outside int64 arrives truncated.
    if (napi_get_value_bigint_int64(env, args[1], &v, &lossless) != napi_ok) napi_get_value_int64(env, args[1], &v);
    return NapiValueConverter::ToNapiValue(env, static_cast<long>(v));
  }
  if (kind == "double") {
    double v = 0;
    napi_get_value_double(env, args[1], &v);
    return NapiValueConverter::ToNapiValue(env, v);
  }
  if (kind == "bool") {
    bool v = false;
    napi_get_value_bool(env, args[1], &v);
    return NapiValueConverter::ToNapiValue(env, v);
  }
  // The temporary string lives until the end of this full expression, so the pointer stays valid
  // for the call.
  if (kind == "text") return NapiValueConverter::ToNapiValue(env, stringOf(env, args[1]).c_str());
  if (kind == "nullText") return NapiValueConverter::ToNapiValue(env, static_cast<const char*>(nullptr));
  // Passing the std::string itself keeps its length, so embedded "\0" bytes are not cut off.
  if (kind == "string") return NapiValueConverter::ToNapiValue(env, stringOf(env, args[1]));
  return throwError(env, "unknown kind");
}

napi_value valueType(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  // The napi_valuetype enum value is returned as a plain number.
  return numberOf(env, NapiValueConverter::GetNapiValueType(env, args[0]));
}

}  // namespace

void registerConverter(napi_env env, napi_value exports) {
  exportFunction(env, exports, "toCpp", toCpp);
  exportFunction(env, exports, "toJs", toJs);
  exportFunction(env, exports, "valueType", valueType);
}

}  // namespace host
