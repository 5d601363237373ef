// User entry points: each forwards to its UserManager callback.
#include <string>

#include "user_manager.h"
#include "zanto/bridge/dispatch.h"

using zanto::dispatchToJs;

UserManager::UserManager() = default;

extern "C" {
void userNotifyGetSsoTicket(const char* first, const char* second, int value) {
  // Own copies: the caller's texts are read only during this call.
  const std::string firstCopy = zanto::textOrEmpty(first);
  const std::string secondCopy = zanto::textOrEmpty(second);
  dispatchToJs(zanto::callbackOf::userNotifyGetSsoTicket, firstCopy.c_str(), secondCopy.c_str(), value);
}
void notify_user_state(int state) { dispatchToJs(zanto::callbackOf::notify_user_state, state); }
void syncIntergationToTop(const char* data) { dispatchToJs(zanto::callbackOf::syncIntergationToTop, data); }
}
