/*
 * Backs NapiHelper with a function-local static singleton holding a name-to-JsFunction registry.
 * registerFunction fills that registry through zanto::registerNamedFunction, and Add sums two
 * JavaScript numbers.
 */
#include "napi_helper.h"

#include <cmath>

#include "registration.h"
#include "zanto/bridge/inapi.h"
#include "zanto/bridge/napi_chores.h"

NapiHelper* NapiHelper::GetInstance() {
  static NapiHelper instance;
  return &instance;
}

NapiHelper::NapiHelper() { registry.max_load_factor(1.0f); }

NapiHelper::~NapiHelper() = default;

void NapiHelper::addJsFunction(std::string name, JsFunction* fn) { zanto::storeRecord(registry, name, fn); }

// The lambdas reach the singleton through GetInstance because a static callback has no this. The
// first lambda checks for a name already held, and the second stores the record.
napi_value NapiHelper::registerFunction(napi_env env, napi_callback_info info) {
  // A refused registration has thrown its JavaScript error already.
  (void)zanto::registerNamedFunction(
      env, info, [](const std::string& name) { return GetInstance()->registry.count(name) != 0; },
      [](const std::string& name, JsFunction* record) { GetInstance()->addJsFunction(name, record); });
  return nullptr;
}

napi_value NapiHelper::Add(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  // A missing or non-number argument stays NaN, whatever the engine's reader
  // would make of it.
  double a = NAN;
  double b = NAN;
  // For example, Add(2) leaves argc at 1, so b stays NaN and the sum returned is NaN.
  if (argc > 0) (void)zanto::readValue(env, argv[0], a);
  if (argc > 1) (void)zanto::readValue(env, argv[1], b);
  napi_value sum = nullptr;
  napi_create_double(env, a + b, &sum);
  return sum;
}
