// AuthManager: authentication responses and states handed to the front end.
#pragma once

#include <mutex>

#include "zanto/bridge/entry_points.h"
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

#pragma GCC visibility pop
