// UserManager: user state, SSO ticket requests and integration sync.
#pragma once

#include "zanto/bridge/entry_points.h"
#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

#pragma GCC visibility push(default)

class UserManager : public INapi, public Singleton<UserManager> {
 public:
  UserManager();  // out of line, in libzanto_user: see Singleton
  int mainThreadId = 0;
};

#pragma GCC visibility pop
