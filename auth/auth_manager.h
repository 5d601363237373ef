// AuthManager: authentication responses and states handed to the front end.
#pragma once

#include <mutex>

#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

#pragma GCC visibility push(default)

class AuthManager : public INapi, public Singleton<AuthManager> {
 public:
  AuthManager();  // out of line, in libzanto_auth: see Singleton
  int mainThreadId = 0;
};

// A mutex for outside code; nothing in the bridge locks it.
extern std::mutex mtx;

// Entry points for the engine: any thread, never fail, return nothing.
// Texts are copied; a null text is empty.
// C++ linkage on purpose: the engine declares it with exactly these types.
void notifyAuthResponse(int code, long value, const char* first, const char* second);  // "authResponseParse"
extern "C" {
void localStateCodeParse(int code);                                   // "localStateCodeParse"
void updateStateFromControllerToJs(int state, const char* detail);    // "updateStateFromController"
}

#pragma GCC visibility pop
