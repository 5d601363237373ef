// Authentication entry points: each forwards to its AuthManager callback.
#include "auth_manager.h"
#include "zanto/bridge/dispatch.h"

using zanto::callJsCallback;

std::mutex mtx;

void notifyAuthResponse(int code, long value, const char* first, const char* second) {
  callJsCallback<AuthManager>("authResponseParse", code, value, first, second);
}

extern "C" {
void localStateCodeParse(int code) { callJsCallback<AuthManager>("localStateCodeParse", code); }
void updateStateFromControllerToJs(int state, const char* detail) {
  callJsCallback<AuthManager>("updateStateFromController", state, detail);
}
}
