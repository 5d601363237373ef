// SPA seed entry point: forwards to its SpaManager callback.
#include "spa_manager.h"
#include "zanto/bridge/dispatch.h"

SpaManager::SpaManager() = default;

extern "C" void updateRequestSeed(char* seed) { zanto::dispatchToJs(zanto::callbackOf::updateRequestSeed, seed); }
