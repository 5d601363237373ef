// A registrar the tests can make faulty: it references any value (a
// non-function too), can store a nameless record, and reads back what the
// managers hold. The front end's own module is integrator_kit/frontend.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "addon_util.h"
#include "managers.h"
#include "zanto/bridge/process.h"
#include "zanto/log/log_helper.h"
#include "zanto/log/quenra_log.h"
#include "zanto/napi/napi_helper.h"

namespace host {

namespace {

ManagerSlot managerArg(napi_env env, napi_value value) {
  ManagerSlot slot = findManager(stringOf(env, value));
  if (slot.registry == nullptr) throwError(env, "unknown manager");
  return slot;
}

// register(manager, callbackName, value[, {nullName}]): references any value
// (a non-function too, as a faulty registrar would) and adds the record.
napi_value registerCallback(napi_env env, napi_callback_info info) {
  Args<4> args(env, info);
  ManagerSlot slot = managerArg(env, args[0]);
  if (slot.registry == nullptr) return nullptr;
  std::string name = stringOf(env, args[1]);
  bool nullName = false;
  if (args[3] != nullptr) {
    napi_value flag;
    if (napi_get_named_property(env, args[3], "nullName", &flag) == napi_ok) napi_get_value_bool(env, flag, &nullName);
  }
  napi_ref ref = nullptr;
  if (napi_create_reference(env, args[2], 1, &ref) != napi_ok) return throwError(env, "cannot reference value");
  JsFunction record(nullName ? nullptr : zanto::copyRecordName(name.c_str()), env, ref);
  slot.registry->addJsFunction(name, &record);
  return nullptr;
}

// setMainThreadId(manager, id): the registrar's last duty.
napi_value setMainThreadId(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  ManagerSlot slot = managerArg(env, args[0]);
  if (slot.registry == nullptr) return nullptr;
  int32_t id = 0;
  napi_get_value_int32(env, args[1], &id);
  *slot.mainThreadId = id;
  return nullptr;
}

// A record made on one thread and registered from another: stashRecord (on
// the env's JS thread) references the value, addStashedRecord (on any JS
// thread) adds the record to a manager with no Node-API call of its own.
struct StashedRecord {
  std::mutex mutex;
  std::string name;
  napi_env env = nullptr;
  napi_ref ref = nullptr;
};

StashedRecord& stashed() {
  static StashedRecord record;
  return record;
}

// stashRecord(callbackName, value): references value in this env for addStashedRecord.
napi_value stashRecord(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  napi_ref ref = nullptr;
  if (napi_create_reference(env, args[1], 1, &ref) != napi_ok) return throwError(env, "cannot reference value");
  std::lock_guard<std::mutex> lock(stashed().mutex);
  stashed().name = stringOf(env, args[0]);
  stashed().env = env;
  stashed().ref = ref;
  return nullptr;
}

// addStashedRecord(manager): adds the stashed record to manager from this thread.
napi_value addStashedRecord(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  ManagerSlot slot = managerArg(env, args[0]);
  if (slot.registry == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(stashed().mutex);
  if (stashed().ref == nullptr) return throwError(env, "nothing stashed");
  JsFunction record(zanto::copyRecordName(stashed().name.c_str()), stashed().env, stashed().ref);
  slot.registry->addJsFunction(stashed().name, &record);
  stashed().ref = nullptr;
  return nullptr;
}

napi_value hasFunction(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  ManagerSlot slot = managerArg(env, args[0]);
  if (slot.registry == nullptr) return nullptr;
  return booleanOf(env, slot.registry->hasFunction(stringOf(env, args[1])));
}

napi_value mainThreadIdOf(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  ManagerSlot slot = managerArg(env, args[0]);
  return slot.registry == nullptr ? nullptr : numberOf(env, *slot.mainThreadId);
}

// registeredFunction(manager, name): the value the manager holds under name, or undefined.
napi_value registeredFunction(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  ManagerSlot slot = managerArg(env, args[0]);
  if (slot.registry == nullptr) return nullptr;
  JsFunction record = slot.registry->getFunction(stringOf(env, args[1]));
  napi_value value = nullptr;
  if (record.funcRef == nullptr || napi_get_reference_value(env, record.funcRef, &value) != napi_ok)
    return undefinedOf(env);
  return value;
}

napi_value jsThreadId(napi_env env, napi_callback_info /*info*/) { return numberOf(env, zanto::currentThreadId()); }

// napiHelperFunction(name): the function NapiHelper holds under name, or undefined.
napi_value napiHelperFunction(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto& registry = NapiHelper::GetInstance()->registry;
  auto it = registry.find(stringOf(env, args[0]));
  if (it == registry.end()) return undefinedOf(env);
  napi_value fn = nullptr;
  napi_get_reference_value(env, it->second.funcRef, &fn);
  return fn;
}

napi_value napiHelperNames(napi_env env, napi_callback_info /*info*/) {
  return arrayOf(env, NapiHelper::GetInstance()->registry,
                 [env](const auto& entry) { return textOf(env, entry.first); });
}

// setLogPath(path): fills quenraloginfo, as the front end does (cut at 511 bytes).
napi_value setLogPath(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  std::string path = stringOf(env, args[0]);
  std::memset(quenraloginfo, 0, sizeof quenraloginfo);
  std::memcpy(quenraloginfo, path.data(), std::min(path.size(), sizeof quenraloginfo - 1));
  return nullptr;
}

}  // namespace

void registerFrontend(napi_env env, napi_value exports) {
  exportFunction(env, exports, "register", registerCallback);
  exportFunction(env, exports, "setMainThreadId", setMainThreadId);
  exportFunction(env, exports, "stashRecord", stashRecord);
  exportFunction(env, exports, "addStashedRecord", addStashedRecord);
  exportFunction(env, exports, "hasFunction", hasFunction);
  exportFunction(env, exports, "jsThreadId", jsThreadId);
  exportFunction(env, exports, "mainThreadIdOf", mainThreadIdOf);
  exportFunction(env, exports, "registeredFunction", registeredFunction);
  exportFunction(env, exports, "registerLogFunction", LogHelper::registerLogFunction);
  exportFunction(env, exports, "registerFunction", NapiHelper::registerFunction);
  exportFunction(env, exports, "Add", NapiHelper::Add);
  exportFunction(env, exports, "napiHelperFunction", napiHelperFunction);
  exportFunction(env, exports, "napiHelperNames", napiHelperNames);
  exportFunction(env, exports, "setLogPath", setLogPath);
}

}  // namespace host
