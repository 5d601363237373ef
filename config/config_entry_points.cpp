// Configuration entry points: each forwards to its ConfigManager callback.
#include <string>

#include "config_manager.h"
#include "zanto/bridge/dispatch.h"

using zanto::dispatchToJs;

// Defined here, out of line, rather than in the header.
ConfigManager::ConfigManager() = default;

namespace {
// Returns a std::string holding its own bytes, so the value handed on does not point into the
// caller's buffer; what a null text becomes is up to textOrEmpty.
std::string ownCopy(const char* text) { return zanto::textOrEmpty(text); }
}  // namespace

extern "C" {
// Each entry point passes its arguments, in order, to dispatchToJs with the callback of its own
// name and returns nothing, so the caller never sees whether delivery worked.
void setSMSMasterState(int state) { dispatchToJs(zanto::callbackOf::setSMSMasterState, state); }
void setSimQuickAntiphishing(int state) { dispatchToJs(zanto::callbackOf::setSimQuickAntiphishing, state); }
// The url goes on as the caller's raw pointer, unlike appId and appKey, which are copied first
// through ownCopy.
void setSimQuickPwdChangeUrl(const char* url) { dispatchToJs(zanto::callbackOf::setSimQuickPwdChangeUrl, url); }
// No arguments: the callback is dispatched alone.
void setDefaultLoginMethod() { dispatchToJs(zanto::callbackOf::setDefaultLoginMethod); }
void clearLoginMethod() { dispatchToJs(zanto::callbackOf::clearLoginMethod); }
void setPasswordState(int state) { dispatchToJs(zanto::callbackOf::setPasswordState, state); }
void setSimQuickState(int state) { dispatchToJs(zanto::callbackOf::setSimQuickState, state); }
void setSimshieldState(int state) { dispatchToJs(zanto::callbackOf::setSimshieldState, state); }
void setCertState(int state) { dispatchToJs(zanto::callbackOf::setCertState, state); }
void setQrcodeState(int state) { dispatchToJs(zanto::callbackOf::setQrcodeState, state); }
void setMobileTokenState(int state) { dispatchToJs(zanto::callbackOf::setMobileTokenState, state); }
void setMobileTokenType(int type) { dispatchToJs(zanto::callbackOf::setMobileTokenType, type); }
void setMobileTokenAppId(const char* appId) { dispatchToJs(zanto::callbackOf::setMobileTokenAppId, ownCopy(appId)); }
void setMobileTokenAppKey(const char* appKey) {
  dispatchToJs(zanto::callbackOf::setMobileTokenAppKey, ownCopy(appKey));
}
void setQyweixinState(int state) { dispatchToJs(zanto::callbackOf::setQyweixinState, state); }
void setSimshieldWaitTime(int waitTime) { dispatchToJs(zanto::callbackOf::setSimshieldWaitTime, waitTime); }
void setSimshieldInterval(int interval) { dispatchToJs(zanto::callbackOf::setSimshieldInterval, interval); }
// Both codes travel in one call, first before second.
void setVerifyCode(int first, int second) { dispatchToJs(zanto::callbackOf::setVerifyCode, first, second); }
void setPwdResetBySms(int state) { dispatchToJs(zanto::callbackOf::setPwdResetBySms, state); }
// The info text, like the url, is passed on as the caller's pointer.
void setPortalcustomCopyRightInfo(const char* info) {
  dispatchToJs(zanto::callbackOf::setPortalcustomCopyRightInfo, info);
}
}
