// SPA seed entry point: forwards to its SpaManager callback.
#include "zanto/bridge/dispatch.h"
#include "spa_manager.h"

SpaManager::SpaManager() = default;

extern "C" void updateRequestSeed(char* seed) { zanto::dispatchToJs<SpaManager>(zanto::callbackOf::updateRequestSeed, seed); }
