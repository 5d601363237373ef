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
void setSMSMasterState(int state) { dispatchToJs<ConfigManager>("setSMSMasterState", state); }
void setSimQuickAntiphishing(int state) { dispatchToJs<ConfigManager>("setSimQuickAntiphishing", state); }
void setSimQuickPwdChangeUrl(const char* url) { dispatchToJs<ConfigManager>("setSimQuickPwdChangeUrl", url); }
void setDefaultLoginMethod() { dispatchToJs<ConfigManager>("setDefaultLoginMethod"); }
void clearLoginMethod() { dispatchToJs<ConfigManager>("clearLoginMethod"); }
void setPasswordState(int state) { dispatchToJs<ConfigManager>("setPasswordState", state); }
void setSimQuickState(int state) { dispatchToJs<ConfigManager>("setSimQuickState", state); }
void setSimshieldState(int state) { dispatchToJs<ConfigManager>("setSimshieldState", state); }
void setCertState(int state) { dispatchToJs<ConfigManager>("setCertState", state); }
void setQrcodeState(int state) { dispatchToJs<ConfigManager>("setQrcodeState", state); }
void setMobileTokenState(int state) { dispatchToJs<ConfigManager>("setMobileTokenState", state); }
void setMobileTokenType(int type) { dispatchToJs<ConfigManager>("setMobileTokenType", type); }
void setMobileTokenAppId(const char* appId) { dispatchToJs<ConfigManager>("setMobileTokenAppId", ownCopy(appId)); }
void setMobileTokenAppKey(const char* appKey) { dispatchToJs<ConfigManager>("setMobileTokenAppKey", ownCopy(appKey)); }
void setQyweixinState(int state) { dispatchToJs<ConfigManager>("setQyweixinState", state); }
void setSimshieldWaitTime(int waitTime) { dispatchToJs<ConfigManager>("setSimshieldWaitTime", waitTime); }
void setSimshieldInterval(int interval) { dispatchToJs<ConfigManager>("setSimshieldInterval", interval); }
void setVerifyCode(int first, int second) { dispatchToJs<ConfigManager>("setGlobalConfigVerifyCode", first, second); }
void setPwdResetBySms(int state) { dispatchToJs<ConfigManager>("setPwdResetBySms", state); }
void setPortalcustomCopyRightInfo(const char* info) {
  dispatchToJs<ConfigManager>("setPortalcustomCopyRightInfo", info);
}
}
