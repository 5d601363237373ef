// Configuration entry points: each forwards to its ConfigManager callback.
#include <string>

#include "config_manager.h"
#include "zanto/bridge/dispatch.h"

using zanto::dispatchToJs;

ConfigManager::ConfigManager() = default;

namespace {
std::string ownCopy(const char* text) { return zanto::textOrEmpty(text); }
}  // namespace

extern "C" {
void setSMSMasterState(int state) { dispatchToJs<ConfigManager>(zanto::callbackOf::setSMSMasterState, state); }
void setSimQuickAntiphishing(int state) {
  dispatchToJs<ConfigManager>(zanto::callbackOf::setSimQuickAntiphishing, state);
}
void setSimQuickPwdChangeUrl(const char* url) {
  dispatchToJs<ConfigManager>(zanto::callbackOf::setSimQuickPwdChangeUrl, url);
}
void setDefaultLoginMethod() { dispatchToJs<ConfigManager>(zanto::callbackOf::setDefaultLoginMethod); }
void clearLoginMethod() { dispatchToJs<ConfigManager>(zanto::callbackOf::clearLoginMethod); }
void setPasswordState(int state) { dispatchToJs<ConfigManager>(zanto::callbackOf::setPasswordState, state); }
void setSimQuickState(int state) { dispatchToJs<ConfigManager>(zanto::callbackOf::setSimQuickState, state); }
void setSimshieldState(int state) { dispatchToJs<ConfigManager>(zanto::callbackOf::setSimshieldState, state); }
void setCertState(int state) { dispatchToJs<ConfigManager>(zanto::callbackOf::setCertState, state); }
void setQrcodeState(int state) { dispatchToJs<ConfigManager>(zanto::callbackOf::setQrcodeState, state); }
void setMobileTokenState(int state) { dispatchToJs<ConfigManager>(zanto::callbackOf::setMobileTokenState, state); }
void setMobileTokenType(int type) { dispatchToJs<ConfigManager>(zanto::callbackOf::setMobileTokenType, type); }
void setMobileTokenAppId(const char* appId) {
  dispatchToJs<ConfigManager>(zanto::callbackOf::setMobileTokenAppId, ownCopy(appId));
}
void setMobileTokenAppKey(const char* appKey) {
  dispatchToJs<ConfigManager>(zanto::callbackOf::setMobileTokenAppKey, ownCopy(appKey));
}
void setQyweixinState(int state) { dispatchToJs<ConfigManager>(zanto::callbackOf::setQyweixinState, state); }
void setSimshieldWaitTime(int waitTime) {
  dispatchToJs<ConfigManager>(zanto::callbackOf::setSimshieldWaitTime, waitTime);
}
void setSimshieldInterval(int interval) {
  dispatchToJs<ConfigManager>(zanto::callbackOf::setSimshieldInterval, interval);
}
void setVerifyCode(int first, int second) {
  dispatchToJs<ConfigManager>(zanto::callbackOf::setVerifyCode, first, second);
}
void setPwdResetBySms(int state) { dispatchToJs<ConfigManager>(zanto::callbackOf::setPwdResetBySms, state); }
void setPortalcustomCopyRightInfo(const char* info) {
  dispatchToJs<ConfigManager>(zanto::callbackOf::setPortalcustomCopyRightInfo, info);
}
}
