// UserManager: user state, SSO ticket requests and integration sync.
#pragma once

#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

#pragma GCC visibility push(default)

class UserManager : public INapi, public Singleton<UserManager> {
 public:
  UserManager();  // out of line, in libzanto_user: see Singleton
  int mainThreadId = 0;
};

// Entry points for the engine: any thread, never fail, return nothing.
// Texts are copied; a null text is empty.
extern "C" {
void userNotifyGetSsoTicket(const char* first, const char* second, int value);  // "notifyGetSsoTicket"
void notify_user_state(int state);                                              // "notifyUserState"
void syncIntergationToTop(const char* data);                                    // "syncIntergationToTop"
}

#pragma GCC visibility pop
