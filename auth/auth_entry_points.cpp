// Authentication entry points: each forwards to its AuthManager callback.
#include "auth_manager.h"
#include "zanto/bridge/dispatch.h"

using zanto::dispatchToJs;

AuthManager::AuthManager() = default;

std::mutex mtx;

// Hands all four arguments, unchanged, to dispatchToJs under the callback of the same name; unlike
// the two entry points below, it keeps C++ linkage.
void notifyAuthResponse(int code, long value, const char* first, const char* second) {
  dispatchToJs(zanto::callbackOf::notifyAuthResponse, code, value, first, second);
}

extern "C" {
// These two have C linkage, so their symbols are found under their plain names.
void localStateCodeParse(int code) { dispatchToJs(zanto::callbackOf::localStateCodeParse, code); }
void updateStateFromControllerToJs(int state, const char* detail) {
  dispatchToJs(zanto::callbackOf::updateStateFromControllerToJs, state, detail);
}
}
