/*
 * Turns Node-API values into EngineArg values. A Buffer is checked first, then the value's typeof
 * decides which fields are set.
 */
#include "engine_entry.h"

namespace zanto::engine {

std::string textOf(napi_env env, napi_value value) {
  size_t length = 0;
  // The first call, with no buffer, only measures the UTF-8 length. A failure, such as on a
  // non-string, gives an empty text.
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return {};
  // Room for the terminator Node-API writes; resize then drops it from the string.
  std::string text(length + 1, '\0');
  napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
  text.resize(length);
  return text;
}

EngineArg argOf(napi_env env, napi_value value) {
  EngineArg arg;
  bool isBuffer = false;
  // Checked before typeof, so a Buffer's bytes, including NULs or invalid UTF-8, are copied as
  // they are. A Buffer with null data gives an empty, non-null text.
  if (napi_is_buffer(env, value, &isBuffer) == napi_ok && isBuffer) {  // raw bytes, e.g. invalid UTF-8
    void* data = nullptr;
    size_t length = 0;
    if (napi_get_buffer_info(env, value, &data, &length) == napi_ok && data != nullptr) {
      arg.text.assign(static_cast<const char*>(data), length);
    }
    return arg;
  }
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) type = napi_undefined;
  switch (type) {
    case napi_number: {
      double number = 0;
      napi_get_value_double(env, value, &number);
      // Truncates toward zero, and flag follows the original number: 0.5 gives integer 0 but flag
      // true.
      arg.integer = static_cast<int64_t>(number);
      arg.flag = number != 0;
      break;
    }
    case napi_bigint: {
      bool lossless = false;
      napi_get_value_bigint_int64(env, value, &arg.integer, &lossless);
      arg.flag = arg.integer != 0;
      break;
    }
    case napi_boolean:
      napi_get_value_bool(env, value, &arg.flag);
      arg.integer = arg.flag ? 1 : 0;
      break;
    case napi_string:
      arg.text = textOf(env, value);
      break;
    default:
      // Undefined, null, objects and any unreadable value give a null text with integer 0 and flag
      // false.
      arg.isNullText = true;
      break;
  }
  return arg;
}

}  // namespace zanto::engine
