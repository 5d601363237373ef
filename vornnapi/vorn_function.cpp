/*
 * Implements a record of a registered JavaScript function that never owns its Node-API reference,
 * and conversions between C++ primitives and Node-API values. VornFunction's constructors,
 * assignments and destructor only pass the napi_ref, env and name around. Copies share the
 * reference when an env is set, moves hand it over and blank the source, and cleanup merely
 * forgets it, so no path here deletes the reference. The converters wrap single Node-API or
 * zanto::readValue calls and turn a failed status into a logged error line plus a null or false
 * result.
 */
#include "vorn_function.h"

#include <utility>

#include "vorn_log.h"
#include "zanto/bridge/napi_chores.h"

#define VORN_FUNCTION_LOG(fmt, ...) VORN_LOG(LOG_DEBUG, "VornFunction", fmt, ##__VA_ARGS__)
// Casts the status to int so that it matches the %{public}d conversion used in every converter
// message.
#define VORN_CONVERTER_LOG(fmt, status) VORN_LOG(LOG_ERROR, "VornNapiValueConverter", fmt, static_cast<int>(status))

namespace {

// A copy keeps the reference only together with an environment.
napi_ref copiedReference(napi_ref ref, napi_env env) { return ref != nullptr && env != nullptr ? ref : nullptr; }

}  // namespace

VornFunction::VornFunction() { VORN_FUNCTION_LOG("VornFunction: 默认构造函数"); }

VornFunction::VornFunction(napi_env functionEnv, napi_ref ref, const std::string& functionName)
    : funcRef(ref), env(functionEnv), name(functionName) {
  VORN_FUNCTION_LOG("VornFunction: 构造函数 name=%{public}s", name.c_str());
}

VornFunction::~VornFunction() noexcept {
  VORN_FUNCTION_LOG("VornFunction: 析构函数 name=%{public}s", name.c_str());
  cleanup();
}

VornFunction::VornFunction(const VornFunction& other) {
  VORN_FUNCTION_LOG("VornFunction: 复制构造函数 name=%{public}s", other.name.c_str());
  env = other.env;
  name = other.name;
  // Copying from a record that has a reference but a null env gives a null reference, so the
  // copy's isValid() is false even though the source's handle was set.
  funcRef = copiedReference(other.funcRef, env);
}

VornFunction& VornFunction::operator=(const VornFunction& other) {
  // Without this check, cleanup() would null funcRef on this same object before it is read back
  // through other, and the record would lose its reference.
  if (&other == this) return *this;
  VORN_FUNCTION_LOG("VornFunction: 赋值操作符 name=%{public}s", other.name.c_str());
  cleanup();
  env = other.env;
  name = other.name;
  funcRef = copiedReference(other.funcRef, env);
  return *this;
}

VornFunction::VornFunction(VornFunction&& other) noexcept
    : funcRef(other.funcRef), env(other.env), name(std::move(other.name)) {
  VORN_FUNCTION_LOG("VornFunction: 移动构造函数 name=%{public}s", name.c_str());
  // Blanking the source makes it read as an empty record, with isValid() false, while this record
  // keeps the handle.
  other.name.clear();
  other.funcRef = nullptr;
  other.env = nullptr;
}

VornFunction& VornFunction::operator=(VornFunction&& other) noexcept {
  // The source's fields are cleared at the end, so on a self-move they would wipe this record.
  if (&other == this) return *this;
  VORN_FUNCTION_LOG("VornFunction: 移动赋值操作符 name=%{public}s", other.name.c_str());
  cleanup();
  funcRef = other.funcRef;
  env = other.env;
  name = std::move(other.name);
  other.name.clear();
  other.funcRef = nullptr;
  other.env = nullptr;
  return *this;
}

void VornFunction::cleanup() {
  // Only nulls the handle and makes no Node-API call. A record with a reference but a null env
  // keeps the reference.
  if (funcRef != nullptr && env != nullptr) funcRef = nullptr;
}

// All three parts must be set. A record with a reference and an env but an empty name is invalid,
// so registerJsFunction refuses it.
bool VornFunction::isValid() const { return funcRef != nullptr && env != nullptr && !name.empty(); }

bool VornFunction::isEmpty() const { return !isValid(); }

napi_value VornNapiValueConverter::ToNapiValue(napi_env env, int value) {
  napi_value result = nullptr;
  napi_status status = napi_create_int32(env, value, &result);
  if (status != napi_ok) {
    VORN_CONVERTER_LOG("创建int32失败, status=%{public}d", status);
    return nullptr;
  }
  return result;
}

napi_value VornNapiValueConverter::ToNapiValue(napi_env env, double value) {
  napi_value result = nullptr;
  napi_status status = napi_create_double(env, value, &result);
  if (status != napi_ok) {
    VORN_CONVERTER_LOG("创建double失败, status=%{public}d", status);
    return nullptr;
  }
  return result;
}

napi_value VornNapiValueConverter::ToNapiValue(napi_env env, bool value) {
  napi_value result = nullptr;
  // napi_get_boolean hands back the engine's existing true or false value rather than creating a
  // new one.
  napi_status status = napi_get_boolean(env, value, &result);
  if (status != napi_ok) {
    VORN_CONVERTER_LOG("创建boolean失败, status=%{public}d", status);
    return nullptr;
  }
  return result;
}

napi_value VornNapiValueConverter::ToNapiValue(napi_env env, const std::string& value) {
  napi_value result = nullptr;
  // Passes the size explicitly, so an embedded NUL byte does not cut the string short.
  napi_status status = napi_create_string_utf8(env, value.data(), value.size(), &result);
  if (status != napi_ok) {
    VORN_CONVERTER_LOG("创建string失败, status=%{public}d", status);
    return nullptr;
  }
  return result;
}

// The reads check the type first (zanto::readValue): some engines' readers
// accept other types (a string or boolean read as a number).
bool VornNapiValueConverter::ToCppValue(napi_env env, napi_value value, int& out) {
  const napi_status status = zanto::readValue(env, value, out);
  if (status != napi_ok) {
    VORN_CONVERTER_LOG("获取int32失败, status=%{public}d", status);
    return false;
  }
  return true;
}

bool VornNapiValueConverter::ToCppValue(napi_env env, napi_value value, double& out) {
  const napi_status status = zanto::readValue(env, value, out);
  if (status != napi_ok) {
    VORN_CONVERTER_LOG("获取double失败, status=%{public}d", status);
    return false;
  }
  return true;
}

bool VornNapiValueConverter::ToCppValue(napi_env env, napi_value value, bool& out) {
  const napi_status status = zanto::readValue(env, value, out);
  if (status != napi_ok) {
    VORN_CONVERTER_LOG("获取boolean失败, status=%{public}d", status);
    return false;
  }
  return true;
}

// A failed type check counts as a failed length, as the lines say.
bool VornNapiValueConverter::ToCppValue(napi_env env, napi_value value, std::string& out) {
  // Starts at type, so if readValue fails without setting a step, the failure is reported with the
  // length message.
  zanto::ReadStep failed = zanto::ReadStep::type;
  const napi_status status = zanto::readValue(env, value, out, &failed);
  if (status == napi_ok) return true;
  if (failed == zanto::ReadStep::value) {
    VORN_CONVERTER_LOG("获取string内容失败, status=%{public}d", status);
  } else {
    VORN_CONVERTER_LOG("获取string长度失败, status=%{public}d", status);
  }
  return false;
}
