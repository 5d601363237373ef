#include "napi_value_converter.h"

#include <cstring>
#include <memory>

napi_valuetype NapiValueConverter::GetNapiValueType(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  return type;
}

namespace {

// The one conversion routine behind every ToCppValue instantiation. `read`
// is a lambda, never a Node-API function's address: taking one would bind it
// at load time, and a process without Node-API could not load the library.
template <typename T>
bool readAs(napi_env env, napi_value value, T& out, napi_valuetype expected, const char* mismatchMessage,
            napi_status (*read)(napi_env, napi_value, T*)) {
  if (NapiValueConverter::GetNapiValueType(env, value) != expected) {
    napi_throw_type_error(env, nullptr, mismatchMessage);
    return false;
  }
  read(env, value, &out);
  return true;
}

napi_status readString(napi_env env, napi_value value, std::string* out) {
  size_t length = 0;
  napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  auto buffer = std::make_unique<char[]>(length + 1);
  buffer[0] = '\0';
  napi_status status = napi_get_value_string_utf8(env, value, buffer.get(), length + 1, &length);
  out->assign(buffer.get());  // up to the first NUL byte
  return status;
}

}  // namespace

template <>
bool NapiValueConverter::ToCppValue<int>(napi_env env, napi_value value, int& out) {
  return readAs<int>(env, value, out, napi_number, "Expected number",
                     [](napi_env e, napi_value v, int* o) { return napi_get_value_int32(e, v, o); });
}

template <>
bool NapiValueConverter::ToCppValue<bool>(napi_env env, napi_value value, bool& out) {
  return readAs<bool>(env, value, out, napi_boolean, "Expected boolean",
                      [](napi_env e, napi_value v, bool* o) { return napi_get_value_bool(e, v, o); });
}

template <>
bool NapiValueConverter::ToCppValue<double>(napi_env env, napi_value value, double& out) {
  return readAs<double>(env, value, out, napi_number, "Expected number",
                        [](napi_env e, napi_value v, double* o) { return napi_get_value_double(e, v, o); });
}

template <>
bool NapiValueConverter::ToCppValue<std::string>(napi_env env, napi_value value, std::string& out) {
  return readAs<std::string>(env, value, out, napi_string, "Expected string", readString);
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, int value) {
  napi_value result = nullptr;
  napi_create_int32(env, value, &result);
  return result;
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, long value) {
  napi_value result = nullptr;
  napi_create_int64(env, value, &result);
  return result;
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, double value) {
  napi_value result = nullptr;
  napi_create_double(env, value, &result);
  return result;
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, const char* value) {
  value = zanto::textOrEmpty(value);
  napi_value result = nullptr;
  napi_create_string_utf8(env, value, std::strlen(value), &result);
  return result;
}

napi_value NapiValueConverter::ToNapiValue(napi_env env, std::string value) {
  return ToNapiValue(env, value.c_str());
}
