// The dispatcher's JS-thread side: callJsCallBack and deepCopyNapiValue.
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "vorn_call_trace.h"
#include "vorn_log.h"
#include "vorn_napi.h"
#include "zanto/bridge/napi_chores.h"
#include "zanto/bridge/trace.h"

namespace {

// Tells the worker that the call has finished (unless the instance is being
// destroyed). The producer may free the call's context from this moment on.
void tellWorker() {
  VornNapi::Access access;
  if (access) VornNapi::getInstance().completionSemaphore.release();
}

// Ends one call exactly once, on every path: releases its thread-safe
// function (when there is one) and tells the worker. end() does it at once;
// otherwise the scope's end does, silently.
class CallEnd {
 public:
  explicit CallEnd(const VornThreadSafeContext* call) : call_(call), tsfn_(call != nullptr ? call->tsfn : nullptr) {}
  CallEnd(const CallEnd&) = delete;
  CallEnd& operator=(const CallEnd&) = delete;
  ~CallEnd() { end(nullptr); }

  // `name`: log the release under this call name (a call that ran); null: no line.
  void end(const char* name) {
    if (ended_) return;
    ended_ = true;
    if (tsfn_ != nullptr) {
      napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
      if (name != nullptr) VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: [主线程] 释放线程安全函数 name=%{public}s", name);
    }
    vorn_trace::callEnded(call_);  // before the producer may free the context
    tellWorker();
  }

 private:
  const VornThreadSafeContext* const call_;
  const napi_threadsafe_function tsfn_;
  bool ended_ = false;
};

// The call's name, for the log lines that follow tellWorker().
std::string nameOf(const VornThreadSafeContext& call) noexcept {
  try {
    return call.name;
  } catch (...) {
    return {};  // out of memory: the lines go without the name
  }
}

// Logs whether the callback's result confirms that it has finished.
void checkResult(napi_env env, napi_value result, const char* name) {
  if (result == nullptr) {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: [主线程] JS方法返回值为空 name=%{public}s", name);
    return;
  }
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, result, &type);
  if (status != napi_ok) {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: [主线程] 获取JS方法返回值类型失败 name=%{public}s, status=%{public}d", name,
                  status);
    return;
  }
  if (type == napi_number) {
    double number = 0;
    if (napi_get_value_double(env, result, &number) == napi_ok && number == 1.0) {
      VORN_NAPI_LOG(LOG_INFO, "VornNapi: [主线程] JS方法执行完毕，返回值确认(数字1) name=%{public}s", name);
      return;
    }
  } else if (type == napi_boolean) {
    bool flag = false;
    if (napi_get_value_bool(env, result, &flag) == napi_ok && flag) {
      VORN_NAPI_LOG(LOG_INFO, "VornNapi: [主线程] JS方法执行完毕，返回值确认(布尔true) name=%{public}s", name);
      return;
    }
  }
  VORN_NAPI_LOG(LOG_ERROR, "VornNapi: [主线程] JS方法返回值异常，可能未执行完毕 name=%{public}s, returnType=%{public}d",
                name, type);
}

// An argument whose conversion failed is a null handle, which must never
// reach the engine: each becomes undefined, with a warning. False (and
// logged) when even undefined cannot be had; the call must then be dropped.
[[nodiscard]] bool replaceFailedArguments(napi_env env, std::vector<napi_value>& argv, const char* name) {
  const zanto::ArgumentFill fill =
      zanto::fillMissingArguments(env, argv.data(), argv.size(), zanto::PendingException::keep, [name](size_t i) {
        VORN_NAPI_LOG(LOG_WARN, "VornNapi: [主线程] 参数[%{public}zu]转换失败, 以undefined传入 name=%{public}s", i,
                      name);
      });
  if (!fill) {
    VORN_NAPI_LOG(LOG_ERROR,
                  "VornNapi: [主线程] 参数[%{public}zu]转换失败且无法以undefined代替, 放弃调用 name=%{public}s, "
                  "status=%{public}d",
                  fill.failedAt, name, fill.status);
  }
  return fill.ok;
}

}  // namespace

void VornNapi::callJsCallBack(napi_env env, napi_value js_cb, void* /*context*/, void* data) {
  auto* call = static_cast<VornThreadSafeContext*>(data);
  CallEnd callEnd(call);
  if (call == nullptr) return;
  // Taken now: once the worker is told, the producer may free the context.
  const std::string callName = nameOf(*call);
  const char* name = callName.c_str();
  const size_t argc = call->argc;

  VORN_NAPI_LOG(LOG_INFO, "VornNapi: [主线程] 开始执行JS回调 name=%{public}s", name);
  napi_value global = nullptr;
  // A null env is being torn down with this call still queued: no Node-API
  // call that needs an env can be made. It fails as Node-API fails a null env.
  napi_status status = env == nullptr ? napi_invalid_arg : napi_get_global(env, &global);
  if (status != napi_ok) {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 获取全局对象失败, status=%{public}d", status);
    callEnd.end(nullptr);
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: [主线程] 通知工作线程执行完毕(错误) name=%{public}s", name);
    return;
  }
  VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: [主线程] 获取全局对象成功 name=%{public}s", name);
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: [主线程] 开始延迟转换参数 name=%{public}s, 参数数量=%{public}zu", name, argc);
  std::vector<napi_value> argv;
  try {
    argv.assign(argc, nullptr);
  } catch (const std::exception& e) {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: [主线程] 参数转换异常 name=%{public}s, error=%{public}s", name, e.what());
    return;
  }
  if (!call->argConverter) {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: [主线程] 参数转换函数为空 name=%{public}s", name);
    return;
  }
  try {
    call->argConverter(env, argv.data());
  } catch (const std::exception& e) {
    // A converter must not throw; if one does, the call is dropped, not the process.
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: [主线程] 参数转换异常 name=%{public}s, error=%{public}s", name, e.what());
    return;
  }
  if (!replaceFailedArguments(env, argv, name)) {
    return;
  }
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: [主线程] 延迟转换完成 name=%{public}s", name);
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: [主线程] 调用JS方法 name=%{public}s, 参数数量=%{public}zu", name, argc);
  napi_value result = nullptr;
  zanto::trace::Span calling("vorn callback %s", name);
  status = napi_call_function(env, global, js_cb, argc, argv.data(), &result);
  calling.finish();
  if (status != napi_ok) {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: [主线程] JS方法调用失败 name=%{public}s, status=%{public}d", name, status);
    // A callback that threw leaves its exception pending; engines that treat
    // a pending exception as uncaught would end the process for it.
    zanto::clearPendingException(env);
  } else {
    VORN_NAPI_LOG(LOG_INFO, "VornNapi: [主线程] JS方法调用成功 name=%{public}s", name);
    checkResult(env, result, name);
  }
  callEnd.end(name);
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: [主线程] 通知工作线程执行完毕 name=%{public}s", name);
}

namespace {

// A string is read into four bytes per unit of its reported length (plus the
// terminator), so that the read is never cut short.
constexpr size_t kStringBufferBytesPerUnit = 4;

// How deepCopyNapiValue handles one type of value. Both functions log as
// they go and return napi_ok or the status of the Node-API call that failed.
struct CopyRule {
  napi_valuetype type;
  // Creates a new value equal to `source` in *target.
  napi_status (*copy)(napi_env env, napi_value source, size_t i, napi_value* target);
  // Reads a copy back and logs what it holds.
  napi_status (*verify)(napi_env env, napi_value copy, size_t i);
};

// The supported types, one row each: how a value is copied and how its copy
// is read back, with every line each of them logs. A type without a row is
// refused (copyValue, verifyCopy).
constexpr CopyRule kCopyRules[] = {
    {.type = napi_string,
     .copy = [](napi_env env, napi_value source, size_t i, napi_value* target) -> napi_status {
       VORN_NAPI_LOG(LOG_INFO, "VornNapi: 开始深拷贝字符串参数[%{public}zu]", i);
       size_t length = 0;
       napi_status status = zanto::utf8Length(env, source, length);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 获取字符串长度失败, index=%{public}zu, status=%{public}d", i, status);
         return status;
       }
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 字符串长度=%{public}zu, index=%{public}zu", length, i);
       if (length == 0) {
         VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 字符串长度为0, index=%{public}zu", i);
         status = napi_create_string_utf8(env, "", NAPI_AUTO_LENGTH, target);
         if (status != napi_ok) {
           VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 创建空字符串napi_value失败, index=%{public}zu, status=%{public}d", i,
                         status);
         }
         return status;
       }
       const size_t bufferSize = kStringBufferBytesPerUnit * length + 1;
       auto buffer = std::make_unique<char[]>(bufferSize);  // zero-filled
       size_t copied = 0;
       status = zanto::readUtf8(env, source, buffer.get(), bufferSize, copied);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR,
                       "VornNapi: 获取字符串内容失败, index=%{public}zu, status=%{public}d, bufferSize=%{public}zu, "
                       "actualLength=%{public}zu",
                       i, status, bufferSize, copied);
         return status;
       }
       VORN_NAPI_LOG(LOG_DEBUG,
                     "VornNapi: 字符串内容获取成功, index=%{public}zu, actualLength=%{public}zu, content=%{public}s", i,
                     copied, buffer.get());
       napi_value created = nullptr;
       status = napi_create_string_utf8(env, buffer.get(), NAPI_AUTO_LENGTH, &created);
       buffer.reset();
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 创建字符串napi_value失败, index=%{public}zu, status=%{public}d", i,
                       status);
         return status;
       }
       *target = created;
       VORN_NAPI_LOG(LOG_INFO, "VornNapi: 字符串深拷贝成功, index=%{public}zu", i);
       return napi_ok;
     },
     .verify = [](napi_env env, napi_value copy, size_t i) -> napi_status {
       size_t length = 0;
       napi_status status = zanto::utf8Length(env, copy, length);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 深拷贝后验证失败, 参数[%{public}zu]获取字符串长度失败, status=%{public}d",
                       i, status);
         return status;
       }
       if (length == 0) {
         VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 深拷贝后验证成功, 参数[%{public}zu] = 字符串, 长度=0", i);
         return napi_ok;
       }
       auto buffer = std::make_unique<char[]>(length + 1);
       size_t copied = 0;
       status = zanto::readUtf8(env, copy, buffer.get(), length + 1, copied);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 深拷贝后验证失败, 参数[%{public}zu]获取字符串内容失败, status=%{public}d",
                       i, status);
         return napi_ok;  // the copy itself stands; only its read-back failed
       }
       VORN_NAPI_LOG(LOG_DEBUG,
                     "VornNapi: 深拷贝后验证成功, 参数[%{public}zu] = 字符串, 长度=%{public}zu, 内容=%{public}s", i,
                     copied, buffer.get());
       return napi_ok;
     }},

    {.type = napi_number,
     .copy = [](napi_env env, napi_value source, size_t i, napi_value* target) -> napi_status {
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 深拷贝数字参数[%{public}zu]", i);
       double number = 0;
       napi_status status = napi_get_value_double(env, source, &number);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 获取数字值失败, index=%{public}zu, status=%{public}d", i, status);
         return status;
       }
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 数字值=%{public}f, index=%{public}zu", number, i);
       status = napi_create_double(env, number, target);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 创建数字napi_value失败, index=%{public}zu, status=%{public}d", i, status);
       }
       return status;
     },
     .verify = [](napi_env env, napi_value copy, size_t i) -> napi_status {
       double number = 0;
       napi_status status = napi_get_value_double(env, copy, &number);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 深拷贝后验证失败, 参数[%{public}zu]获取数字值失败, status=%{public}d", i,
                       status);
         return status;
       }
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 深拷贝后验证成功, 参数[%{public}zu] = 数字, 值=%{public}f", i, number);
       return napi_ok;
     }},

    {.type = napi_boolean,
     .copy = [](napi_env env, napi_value source, size_t i, napi_value* target) -> napi_status {
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 深拷贝布尔值参数[%{public}zu]", i);
       bool flag = false;
       napi_status status = napi_get_value_bool(env, source, &flag);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 获取布尔值失败, index=%{public}zu, status=%{public}d", i, status);
         return status;
       }
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 布尔值=%{public}s, index=%{public}zu", flag ? "true" : "false", i);
       status = napi_get_boolean(env, flag, target);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 创建布尔值napi_value失败, index=%{public}zu, status=%{public}d", i,
                       status);
       }
       return status;
     },
     .verify = [](napi_env env, napi_value copy, size_t i) -> napi_status {
       bool flag = false;
       napi_status status = napi_get_value_bool(env, copy, &flag);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 深拷贝后验证失败, 参数[%{public}zu]获取布尔值失败, status=%{public}d", i,
                       status);
         return status;
       }
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 深拷贝后验证成功, 参数[%{public}zu] = 布尔值, 值=%{public}s", i,
                     flag ? "true" : "false");
       return napi_ok;
     }},

    {.type = napi_undefined,
     .copy = [](napi_env env, napi_value /*source*/, size_t i, napi_value* target) -> napi_status {
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 参数[%{public}zu] = undefined类型", i);
       napi_status status = napi_get_undefined(env, target);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 创建undefined napi_value失败, index=%{public}zu, status=%{public}d", i,
                       status);
       }
       return status;
     },
     .verify = [](napi_env /*env*/, napi_value /*copy*/, size_t i) -> napi_status {
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 深拷贝后验证成功, 参数[%{public}zu] = undefined", i);
       return napi_ok;
     }},

    {.type = napi_null,
     .copy = [](napi_env env, napi_value /*source*/, size_t i, napi_value* target) -> napi_status {
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 参数[%{public}zu] = null类型", i);
       napi_status status = napi_get_null(env, target);
       if (status != napi_ok) {
         VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 创建null napi_value失败, index=%{public}zu, status=%{public}d", i, status);
       }
       return status;
     },
     .verify = [](napi_env /*env*/, napi_value /*copy*/, size_t i) -> napi_status {
       VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 深拷贝后验证成功, 参数[%{public}zu] = null", i);
       return napi_ok;
     }},
};

// The row for `type`; null for a type that is not supported.
const CopyRule* copyRuleFor(napi_valuetype type) {
  for (const CopyRule& rule : kCopyRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

// Copies one value of the given type; logs as it goes. Returns napi_ok or the failure.
[[nodiscard]] napi_status copyValue(napi_env env, napi_value source, napi_valuetype type, size_t i,
                                    napi_value* target) {
  const CopyRule* rule = copyRuleFor(type);
  if (rule == nullptr) {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 不支持的参数类型, index=%{public}zu, type=%{public}d", i, type);
    return napi_invalid_arg;
  }
  return rule->copy(env, source, i, target);
}

// Reads one copy back and logs it. Returns napi_ok or the failure.
[[nodiscard]] napi_status verifyCopy(napi_env env, napi_value copy, size_t i) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, copy, &type);
  if (status != napi_ok) {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 深拷贝后验证失败, 参数[%{public}zu]获取类型失败, status=%{public}d", i, status);
    return status;
  }
  const CopyRule* rule = copyRuleFor(type);
  if (rule == nullptr) {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 深拷贝后验证失败, 参数[%{public}zu] = 不支持的类型, type=%{public}d", i, type);
    return napi_invalid_arg;
  }
  return rule->verify(env, copy, i);
}

}  // namespace

napi_status VornNapi::deepCopyNapiValue(napi_env env, napi_value* source, size_t argc, napi_value* target) {
  if (argc > 0 && (source == nullptr || target == nullptr)) return napi_invalid_arg;
  for (size_t i = 0; i < argc; ++i) target[i] = nullptr;
  for (size_t i = 0; i < argc; ++i) {
    if (source[i] == nullptr) {
      VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 源参数[%{public}zu]为null", i);
      return napi_invalid_arg;
    }
    napi_valuetype type = napi_undefined;
    napi_status status = napi_typeof(env, source[i], &type);
    if (status != napi_ok) {
      VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 获取参数类型失败, index=%{public}zu, status=%{public}d", i, status);
      for (size_t k = 0; k < i; ++k) target[k] = nullptr;
      return status;
    }
    status = copyValue(env, source[i], type, i, &target[i]);
    if (status != napi_ok) return status;
  }
  VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 参数深拷贝成功, 参数数量=%{public}zu", argc);
  for (size_t i = 0; i < argc; ++i) {
    napi_status status = verifyCopy(env, target[i], i);
    if (status != napi_ok) return status;
  }
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 深拷贝后所有参数验证成功, 参数数量=%{public}zu", argc);
  return napi_ok;
}
