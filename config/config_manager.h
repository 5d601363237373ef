// ConfigManager: login-method and portal settings handed to the front end.
#pragma once

#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

#pragma GCC visibility push(default)

class ConfigManager : public INapi, public Singleton<ConfigManager> {
 public:
  ConfigManager();  // out of line, in libzanto_config: see Singleton
  int mainThreadId = 0;
};

// Entry points for the engine: any thread, never fail, return nothing. Each
// looks up the callback of its own name, except setVerifyCode, which looks
// up "setGlobalConfigVerifyCode". Texts are copied; a null text is empty.
extern "C" {
void setSMSMasterState(int state);
void setSimQuickAntiphishing(int state);
void setSimQuickPwdChangeUrl(const char* url);
void setDefaultLoginMethod();
void clearLoginMethod();
void setPasswordState(int state);
void setSimQuickState(int state);
void setSimshieldState(int state);
void setCertState(int state);
void setQrcodeState(int state);
void setMobileTokenState(int state);
void setMobileTokenType(int type);
void setMobileTokenAppId(const char* appId);    // passed on as a std::string copy
void setMobileTokenAppKey(const char* appKey);  // passed on as a std::string copy
void setQyweixinState(int state);
void setSimshieldWaitTime(int waitTime);
void setSimshieldInterval(int interval);
void setVerifyCode(int first, int second);
void setPwdResetBySms(int state);
void setPortalcustomCopyRightInfo(const char* info);
}

#pragma GCC visibility pop
