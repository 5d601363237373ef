// ConfigManager: login-method and portal settings handed to the front end.
#pragma once

#include "zanto/bridge/entry_points.h"
#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

#pragma GCC visibility push(default)

class ConfigManager : public INapi, public Singleton<ConfigManager> {
 public:
  ConfigManager();  // out of line, in libzanto_config: see Singleton
  int mainThreadId = 0;
};

#pragma GCC visibility pop
