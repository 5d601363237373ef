// The host addon: plays the front end's native module (registration into the
// managers, NapiHelper's callbacks, HiLog capture) and the engine (entry
// points called from native threads or from the JS thread).
#include "addon_util.h"

NAPI_MODULE_INIT() {
  host::registerFrontend(env, exports);
  host::registerEngine(env, exports);
  host::registerConverter(env, exports);
  host::registerBench(env, exports);
  host::registerDispatcher(env, exports);
  host::registerProbes(env, exports);
  return exports;
}
