// A front end's native module built against the installed package.
//   registerVpnCallback(name, fn)  registers fn with Singleton<VpnManger>
//   setMtu(mtu)                    the engine's entry point, called on the JS thread
// Built with ZANTO_REGISTER_ONLY it has no setMtu: it reaches libzanto_tunnel
// through the manager's header code alone, as a front end does, and the
// engine (stand-in) makes the call.
#include <unistd.h>
#include <zanto/tunnel/tunnel_managers.h>

#include <cstring>
#include <iterator>

namespace {

napi_value registerVpnCallback(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  size_t length = 0;
  char name[64] = {};
  napi_get_value_string_utf8(env, argv[0], name, sizeof name, &length);
  napi_ref ref = nullptr;
  napi_create_reference(env, argv[1], 1, &ref);
  char* ownName = new char[length + 1];
  std::memcpy(ownName, name, length + 1);
  JsFunction record(ownName, env, ref);
  VpnManger* manager = Singleton<VpnManger>::GetInstance();
  manager->addJsFunction(name, &record);
  manager->mainThreadId = static_cast<int>(gettid());  // calls on this thread go straight to JS
  return nullptr;
}

#ifndef ZANTO_REGISTER_ONLY
napi_value callSetMtu(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  int mtu = 0;
  napi_get_value_int32(env, argv[0], &mtu);
  setMtu(mtu);
  return nullptr;
}
#endif

napi_value init(napi_env env, napi_value exports) {
  const napi_property_descriptor properties[] = {
      {"registerVpnCallback", nullptr, registerVpnCallback, nullptr, nullptr, nullptr, napi_default, nullptr},
#ifndef ZANTO_REGISTER_ONLY
      {"setMtu", nullptr, callSetMtu, nullptr, nullptr, nullptr, napi_default, nullptr},
#endif
  };
  napi_define_properties(env, exports, std::size(properties), properties);
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
