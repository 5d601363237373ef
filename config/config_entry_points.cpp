// Configuration entry points: each forwards to its ConfigManager callback.
#include <string>

#include "config_manager.h"
#include "zanto/bridge/dispatch.h"

using zanto::callJsCallback;

namespace {
std::string ownCopy(const char* text) { return zanto::textOrEmpty(text); }
}  // namespace

extern "C" {
void setSMSMasterState(int state) { callJsCallback<ConfigManager>("setSMSMasterState", state); }
void setSimQuickAntiphishing(int state) { callJsCallback<ConfigManager>("setSimQuickAntiphishing", state); }
void setSimQuickPwdChangeUrl(const char* url) { callJsCallback<ConfigManager>("setSimQuickPwdChangeUrl", url); }
void setDefaultLoginMethod() { callJsCallback<ConfigManager>("setDefaultLoginMethod"); }
void clearLoginMethod() { callJsCallback<ConfigManager>("clearLoginMethod"); }
void setPasswordState(int state) { callJsCallback<ConfigManager>("setPasswordState", state); }
void setSimQuickState(int state) { callJsCallback<ConfigManager>("setSimQuickState", state); }
void setSimshieldState(int state) { callJsCallback<ConfigManager>("setSimshieldState", state); }
void setCertState(int state) { callJsCallback<ConfigManager>("setCertState", state); }
void setQrcodeState(int state) { callJsCallback<ConfigManager>("setQrcodeState", state); }
void setMobileTokenState(int state) { callJsCallback<ConfigManager>("setMobileTokenState", state); }
void setMobileTokenType(int type) { callJsCallback<ConfigManager>("setMobileTokenType", type); }
void setMobileTokenAppId(const char* appId) { callJsCallback<ConfigManager>("setMobileTokenAppId", ownCopy(appId)); }
void setMobileTokenAppKey(const char* appKey) { callJsCallback<ConfigManager>("setMobileTokenAppKey", ownCopy(appKey)); }
void setQyweixinState(int state) { callJsCallback<ConfigManager>("setQyweixinState", state); }
void setSimshieldWaitTime(int waitTime) { callJsCallback<ConfigManager>("setSimshieldWaitTime", waitTime); }
void setSimshieldInterval(int interval) { callJsCallback<ConfigManager>("setSimshieldInterval", interval); }
void setVerifyCode(int first, int second) { callJsCallback<ConfigManager>("setGlobalConfigVerifyCode", first, second); }
void setPwdResetBySms(int state) { callJsCallback<ConfigManager>("setPwdResetBySms", state); }
void setPortalcustomCopyRightInfo(const char* info) {
  callJsCallback<ConfigManager>("setPortalcustomCopyRightInfo", info);
}
}
